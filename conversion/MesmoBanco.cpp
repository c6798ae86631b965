#include "MesmoBanco.h"

#include "Errors.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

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

// The host of a connection string: "host:path", "host/port:path", "inet://host[:port]/path".
QString Servidor(const QString& nome)
{
    QString resto = nome;
    if (const qsizetype esquema = resto.indexOf(QStringLiteral("://")); esquema >= 0) {
        resto = resto.mid(esquema + 3);
        QString host = resto.section(u'/', 0, 0);
        if (host.startsWith(u'['))
            return host.section(u']', 0, 0).mid(1);
        return host.section(u':', 0, 0);
    }
    QString host = resto.section(u':', 0, 0);
    return host.section(u'/', 0, 0);
}

bool EhEstaMaquina(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0)
        return true;
    return host.startsWith(QStringLiteral("127.")) || host == u"::1";
}

// Every identity of one name: its file on disk and, for a server's database, the engine's own.
QStringList Identidades(const QString& nome, bool consultaServidores, const QStringList& parametrosConexao)
{
    if (nome.isEmpty())
        return {};
    if (!EhConexaoServidor(nome)) {
        const QString arquivo = IdentidadeArquivo(nome);
        return arquivo.isEmpty() ? QStringList{} : QStringList{arquivo};
    }
    if (!consultaServidores)
        return {};
    try {
        TIBDatabase banco;
        TIBTransaction transacao;
        banco.SetDefaultTransaction(&transacao);
        if (!parametrosConexao.isEmpty())
            banco.SetParams(parametrosConexao);
        banco.SetDatabaseName(nome);
        banco.Open();
        TIBQuery consulta;
        consulta.SetDatabase(&banco);
        consulta.SQL().SetText(QStringLiteral("SELECT MON$DATABASE_NAME, MON$CREATION_DATE FROM MON$DATABASE"));
        consulta.Open();
        const QString arquivo = consulta.Fields(0).AsString().trimmed();
        QStringList identidades{QStringLiteral("banco:") + arquivo + u'|' + consulta.Fields(1).AsString()};
        consulta.Close();
        if (EhEstaMaquina(Servidor(nome)))
            if (const QString local = IdentidadeArquivo(arquivo); !local.isEmpty())
                identidades << local;
        return identidades;
    } catch (const std::exception&) {
        return {};  // unreachable: the run reports it when it gets there
    }
}

} // namespace

bool EhConexaoServidor(const QString& nome)
{
    if (nome.contains(QStringLiteral("://")) || nome.startsWith(QStringLiteral("\\\\")))
        return true;
    // "host:path" and "host/port:path" (port a number or a service name); a local path may hold a
    // colon after a folder ("/dados/a:b.fdb").
    static const QRegularExpression servidor(QStringLiteral("^[^/:]+(/[A-Za-z0-9_]+)?:"));
    return !nome.startsWith(u'.') && servidor.match(nome).hasMatch();
}

QString PapelBanco(int indice)
{
    return indice == 0 ? QStringLiteral("origem") : QStringLiteral("Filial 0%1").arg(indice - 1);
}

QString ConflitoDeBancos(const QString& origem, const std::array<QString, 4>& filiais, bool consultaServidores,
                         const QStringList& parametrosConexao, int envolvendo)
{
    const std::array<QString, 5> nomes = {origem, filiais[0], filiais[1], filiais[2], filiais[3]};
    std::array<QStringList, 5> identidades;
    for (size_t i = 0; i < nomes.size(); ++i)
        identidades[i] = Identidades(nomes[i], consultaServidores, parametrosConexao);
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
