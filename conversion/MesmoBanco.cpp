#include "MesmoBanco.h"

#include "DatabaseName.h"
#include "Errors.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"

#include <QFile>
#include <QFileInfo>

#include <future>

#include <sys/stat.h>

namespace {

// The identity of a local file, or the empty text when there is none.
QString IdentidadeArquivo(const QString& caminho)
{
    struct stat info {};
    if (caminho.isEmpty() || ::stat(QFile::encodeName(caminho).constData(), &info) != 0)
        return {};
    return QStringLiteral("arquivo:%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
}

// Every identity of one name: its file on disk and, for a server's database, the engine's own.
QStringList Identidades(const QString& nome, bool consultaServidores, const QStringList& parametrosConexao)
{
    const TDatabaseName lido = ParseDatabaseName(nome);
    if (lido.IsLocalFile()) {
        const QString arquivo = IdentidadeArquivo(lido.path);
        return arquivo.isEmpty() ? QStringList{} : QStringList{arquivo};
    }
    if (!lido.IsServer())
        return {};  // the engine opens no such name: the run fails it on its own
    QStringList identidades;
    // A server of this machine opens the file its path names (unless the path is an alias): known by
    // its identity on disk without connecting, also while the server cannot open it because another
    // program holds it.
    if (const QString local = IdentidadeArquivo(lido.FileOnThisMachine()); !local.isEmpty())
        identidades << local;
    if (!consultaServidores)
        return identidades;
    try {
        TIBDatabase banco;
        TIBTransaction transacao;
        transacao.SetReadOnly(true);  // one look at MON$DATABASE, rolled back as the connection goes
        transacao.SetIsolation(TIBTransaction::TIsolation::ReadCommitted);
        transacao.SetAutoStart(false);
        banco.SetDefaultTransaction(&transacao);
        if (!parametrosConexao.isEmpty())
            banco.SetParams(parametrosConexao);
        banco.SetDatabaseName(nome);
        banco.Open();
        transacao.StartTransaction();
        TIBQuery consulta;
        consulta.SetDatabase(&banco);
        consulta.SQL().SetText(QStringLiteral("SELECT MON$DATABASE_NAME, MON$CREATION_DATE FROM MON$DATABASE"));
        consulta.Open();
        const QString arquivo = consulta.Fields(0).AsString().trimmed();
        identidades << QStringLiteral("banco:") + arquivo + u'|' + consulta.Fields(1).AsString();
        consulta.Close();
        if (lido.IsThisMachine())
            if (const QString local = IdentidadeArquivo(arquivo); !local.isEmpty() && !identidades.contains(local))
                identidades << local;
    } catch (const std::exception&) {
        // unreachable: the run reports it when it gets there
    }
    return identidades;
}

} // namespace

QString PapelBanco(int indice)
{
    return indice == 0 ? QStringLiteral("origem") : QStringLiteral("Filial 0%1").arg(indice - 1);
}

namespace {

using TIdentidades = std::array<QStringList, 5>;

TIdentidades IdentidadesDosBancos(const std::array<QString, 5>& nomes, bool consultaServidores, const QStringList& parametrosConexao)
{
    // Asked side by side: across a slow link each server's answer costs some round trips, and the five
    // waits then overlap instead of adding up.
    std::array<std::future<QStringList>, 5> pedidos;
    for (size_t i = 0; i < nomes.size(); ++i)
        pedidos[i] = std::async(std::launch::async, Identidades, std::cref(nomes[i]), consultaServidores, std::cref(parametrosConexao));
    TIdentidades identidades;
    for (size_t i = 0; i < nomes.size(); ++i)
        identidades[i] = pedidos[i].get();
    return identidades;
}

QString PrimeiroConflito(const std::array<QString, 5>& nomes, const TIdentidades& identidades, int envolvendo)
{
    for (size_t a = 0; a < nomes.size(); ++a) {
        for (size_t b = a + 1; b < nomes.size(); ++b) {
            if (envolvendo >= 0 && int(a) != envolvendo && int(b) != envolvendo)
                continue;
            bool mesmo = false;
            for (const QString& identidade : identidades[a])
                mesmo = mesmo || identidades[b].contains(identidade);
            if (!mesmo)
                continue;
            const QString primeiro = a == 0 ? QStringLiteral("A origem") : QStringLiteral("A ") + PapelBanco(int(a));
            return QStringLiteral("%1 e a %2 são o mesmo banco de dados (%3 e %4).")
                .arg(primeiro, PapelBanco(int(b)), nomes[a], nomes[b]);
        }
    }
    return {};
}

// A name of a local file not there yet, by its absolute path with the folder's links resolved: two
// spellings of one new file meet here.
QString IdentidadeNova(const QString& caminho)
{
    const QFileInfo info(caminho);
    if (caminho.isEmpty() || info.exists() || info.isSymLink())
        return {};
    const QString pasta = QFileInfo(info.absolutePath()).canonicalFilePath();
    return pasta.isEmpty() ? QString() : QStringLiteral("novo:") + pasta + u'/' + info.fileName();
}

} // namespace

bool PareceBancoDeDados(const QString& caminho)
{
    QFile arquivo(caminho);
    if (!QFileInfo(caminho).isFile() || !arquivo.open(QIODevice::ReadOnly))
        return false;
    const QByteArray cabecalho = arquivo.read(20);
    if (cabecalho.size() < 20)
        return false;
    const auto u16 = [&](int em) { return quint16(quint8(cabecalho[em]) | quint8(cabecalho[em + 1]) << 8); };
    // The header page: its type (1), the page size, the on-disk structure's major version (with the
    // flag Firebird sets on its own versions); little-endian, as the engine writes it here.
    const quint16 pagina = u16(16);
    const int versao = u16(18) & 0x7FFF;
    return quint8(cabecalho[0]) == 1 && pagina >= 1024 && pagina <= 32768 && (pagina & (pagina - 1)) == 0 && versao >= 8 && versao <= 20;
}

QString ConflitoDeBancos(const QString& origem, const std::array<QString, 4>& filiais, bool consultaServidores,
                         const QStringList& parametrosConexao, int envolvendo)
{
    const std::array<QString, 5> nomes = {origem, filiais[0], filiais[1], filiais[2], filiais[3]};
    return PrimeiroConflito(nomes, IdentidadesDosBancos(nomes, consultaServidores, parametrosConexao), envolvendo);
}

QString ConflitoDeBancos(const QString& origem, const std::array<QString, 4>& filiais, const std::vector<TArquivoGravado>& gravados,
                         const QStringList& parametrosConexao)
{
    const std::array<QString, 5> nomes = {origem, filiais[0], filiais[1], filiais[2], filiais[3]};
    TIdentidades identidades = IdentidadesDosBancos(nomes, true, parametrosConexao);
    if (QString conflito = PrimeiroConflito(nomes, identidades, -1); !conflito.isEmpty())
        return conflito;
    for (size_t i = 0; i < nomes.size(); ++i)
        if (ParseDatabaseName(nomes[i]).IsLocalFile())
            if (const QString nova = IdentidadeNova(nomes[i]); !nova.isEmpty())
                identidades[i] << nova;
    const QString fim = QStringLiteral(": o Velmora não grava sobre um banco de dados.");
    for (const TArquivoGravado& gravado : gravados) {
        if (gravado.caminho.isEmpty())
            continue;
        QString papel = gravado.papel;
        papel[0] = papel[0].toUpper();
        // Followed through links: a link to a database is that database.
        const QString identidade = IdentidadeArquivo(gravado.caminho);
        const QString nova = IdentidadeNova(gravado.caminho);
        for (size_t i = 0; i < nomes.size(); ++i)
            if ((!identidade.isEmpty() && identidades[i].contains(identidade)) || (!nova.isEmpty() && identidades[i].contains(nova)))
                return QStringLiteral("%1 (%2) é a %3 (%4)").arg(papel, gravado.caminho, PapelBanco(int(i)), nomes[i]) + fim;
        if (PareceBancoDeDados(gravado.caminho))
            return QStringLiteral("%1 (%2) é um banco de dados").arg(papel, gravado.caminho) + fim;
    }
    return {};
}
