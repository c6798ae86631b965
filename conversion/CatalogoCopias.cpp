// The database of a branch's copies and its catalogue: one entry per complete copy, listed,
// chosen, registered after its separation and removed, through one connection, local or behind a
// server.
#include "CatalogoCopias.h"

#include "DatabaseName.h"
#include "IBQuery.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace copias {

// Doubles every quote so the text can stand inside a quoted SQL literal: D'Oeste becomes
// 'D''Oeste'. It serves values only; table names go into the statements bare.
QString Literal(const QString& texto)
{
    QString t = texto;
    return u'\'' + t.replace(u'\'', QStringLiteral("''")) + u'\'';
}

// Only prepares the connection: nothing is attached until the caller opens banco.
TConexaoCopias::TConexaoCopias(const QString& nome, const QStringList& login)
{
    // Stays empty for a name that goes through a server, which is how GravaNoDisco knows there is
    // no file of its own to sync.
    if (const TDatabaseName n = ParseDatabaseName(nome); !n.IsServer())
        arquivoLocal_ = n.FileOnThisMachine();
    banco.SetDatabaseName(nome);
    // No lc_ctype: text comes and goes as the stored bytes. The copies are written and read once,
    // in order: a small cache does (the engine's default would add tens of MB per branch).
    banco.SetParams(login + QStringList{QStringLiteral("num_buffers=256")});
    banco.SetDefaultTransaction(&transacao);
}

// Call it last and after Confirma, since it closes the connection.
void TConexaoCopias::GravaNoDisco()
{
    // Detached first: the engine has handed the system every page it wrote, and no descriptor of
    // ours is opened or closed beside the engine's own.
    banco.Close();
    if (arquivoLocal_.isEmpty())
        return;
    const QByteArray caminho = QFile::encodeName(arquivoLocal_);
    // A read-only descriptor is enough: fsync flushes the file's pages whoever wrote them.
    const int fd = ::open(caminho.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // Kept before close, which may overwrite errno and so spoil the message.
        const int erro = errno;
        if (fd >= 0)
            ::close(fd);
        throw ECopiaImpossivel(QStringLiteral("a cópia não pôde ser gravada no disco em %1: %2")
                                   .arg(arquivoLocal_, QString::fromLocal8Bit(std::strerror(erro))));
    }
    ::close(fd);
}

void TConexaoCopias::Executa(const QString& sql)
{
    TIBQuery q;
    q.SetDatabase(&banco);
    q.SQL().SetText(sql);
    q.ExecSQL();
}

// Ends the work that calls to Executa have gathered in the shared transaction; with none active it
// does nothing.
void TConexaoCopias::Confirma()
{
    if (transacao.InTransaction())
        transacao.Commit();
}

bool TemCatalogo(TConexaoCopias& c)
{
    TIBQuery q;
    q.SetDatabase(&c.banco);
    q.SQL().SetText(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ") + Literal(kTabelaCopias));
    // COUNT gives one row even when nothing matches, so the field is read without testing Eof.
    q.Open();
    return q.Fields(0).AsInteger() > 0;
}

// The two tables are tied by ID alone, with no foreign key, so whoever deletes a copy must delete
// from both. DEPOIS and MARCA accept NULL because they are filled in only by RegistraSeparacao.
void CriaCatalogo(TConexaoCopias& c)
{
    c.Executa(QStringLiteral("CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40) NOT NULL, FILIAL VARCHAR(2), "
                             "CRIADA VARCHAR(19) NOT NULL)")
                  .arg(kTabelaCopias));
    c.Executa(QStringLiteral("CREATE TABLE %1 (ID INTEGER NOT NULL, ORDEM INTEGER NOT NULL, TABELA VARCHAR(31) NOT NULL, "
                             "COPIA VARCHAR(31) NOT NULL, LINHAS INTEGER NOT NULL, BYTES DOUBLE PRECISION NOT NULL, DEPOIS INTEGER, "
                             "MARCA VARCHAR(80))")
                  .arg(kTabelaConteudo));
    // The engine lets new tables be used for data only after the commit that creates them.
    c.Confirma();
}

namespace {

// A catalogue made before the tables' marks were kept lacks their column.
bool TemMarcas(TConexaoCopias& c)
{
    TIBQuery q;
    q.SetDatabase(&c.banco);
    q.SQL().SetText(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = %1 AND RDB$FIELD_NAME = 'MARCA'")
                        .arg(Literal(kTabelaConteudo)));
    q.Open();
    return q.Fields(0).AsInteger() > 0;
}

} // namespace

// May be called on any catalogue, old or new: the column is looked for first, as adding it twice
// would be an error. The commit makes it usable by the caller's next statement.
void AcrescentaMarcas(TConexaoCopias& c)
{
    if (TemMarcas(c))
        return;
    c.Executa(QStringLiteral("ALTER TABLE %1 ADD MARCA VARCHAR(80)").arg(kTabelaConteudo));
    c.Confirma();
}

// Finds user tables whose name starts with C and contains $ but which no catalogue row names in
// COPIA. The content table must exist already. The names are trimmed because the system table pads
// them with blanks, which would otherwise end up in the result.
QStringList TabelasOrfas(TConexaoCopias& c)
{
    TIBQuery q;
    q.SetDatabase(&c.banco);
    q.SQL().SetText(QStringLiteral("SELECT TRIM(R.RDB$RELATION_NAME) FROM RDB$RELATIONS R WHERE R.RDB$RELATION_NAME STARTING WITH 'C' "
                                   "AND R.RDB$SYSTEM_FLAG = 0 AND R.RDB$RELATION_NAME CONTAINING '$' AND NOT EXISTS "
                                   "(SELECT 1 FROM %1 T WHERE T.COPIA = TRIM(R.RDB$RELATION_NAME))")
                        .arg(kTabelaConteudo));
    QStringList orfas;
    for (q.Open(); !q.Eof(); q.Next())
        orfas << q.Fields(0).AsString();
    return orfas;
}

// The names come from the database itself and are used as identifiers, hence without Literal.
void DropTabelas(TConexaoCopias& c, const QStringList& tabelas)
{
    if (tabelas.isEmpty())
        return;
    for (const QString& t : tabelas)
        c.Executa(QStringLiteral("DROP TABLE ") + t);
    c.Confirma();
}

// Gives the copies newest first, by descending ID; RemoveCopiasAntigas and CopiaEscolhida depend
// on that order.
std::vector<TCopiaFilial> LeCopias(TConexaoCopias& c)
{
    std::vector<TCopiaFilial> copias;
    std::map<int, size_t> porId;
    {
        TIBQuery q;
        q.SetDatabase(&c.banco);
        q.SQL().SetText(QStringLiteral("SELECT ID, NOME, FILIAL, CRIADA FROM %1 ORDER BY ID DESC").arg(kTabelaCopias));
        for (q.Open(); !q.Eof(); q.Next()) {
            TCopiaFilial copia;
            copia.id = static_cast<int>(q.Fields(0).AsInteger());
            copia.nome = q.Fields(1).AsString();
            copia.filial = q.Fields(2).AsString();
            copia.criada = QDateTime::fromString(q.Fields(3).AsString(), Qt::ISODate);
            copia.banco = c.banco.DatabaseName();
            // Keeps an index, not a pointer, because the vector moves its elements as it grows.
            // With IDs 7 and 5, the map holds 7 -> 0 and 5 -> 1.
            porId[copia.id] = copias.size();
            copias.push_back(std::move(copia));
        }
    }
    const QString marca = TemMarcas(c) ? QStringLiteral("MARCA") : QStringLiteral("CAST(NULL AS VARCHAR(80))");
    TIBQuery q;
    q.SetDatabase(&c.banco);
    q.SQL().SetText(QStringLiteral("SELECT ID, TABELA, COPIA, LINHAS, BYTES, DEPOIS, %2 FROM %1 ORDER BY ID, ORDEM").arg(kTabelaConteudo, marca));
    for (q.Open(); !q.Eof(); q.Next()) {
        const auto it = porId.find(static_cast<int>(q.Fields(0).AsInteger()));
        // Content rows whose copy is not in the main table are skipped.
        if (it == porId.end())
            continue;
        // -1 means no separation has been registered, unlike 0, which RegistraSeparacao stores for
        // a table that received no rows.
        copias[it->second].tabelas.push_back({q.Fields(1).AsString(), q.Fields(2).AsString(), q.Fields(3).AsInteger(),
                                              static_cast<qint64>(q.Fields(4).AsFloat()),
                                              q.Fields(5).IsNull() ? -1 : q.Fields(5).AsInteger(), q.Fields(6).AsString()});
    }
    return copias;
}

// A file on this machine is checked on disk, without attaching. Otherwise any failure to attach, a
// refused login included, counts as not existing.
bool Existe(const QString& nome, const QStringList& login)
{
    const TDatabaseName n = ParseDatabaseName(nome);
    const QString arquivo = n.FileOnThisMachine();
    if (!arquivo.isEmpty())
        return QFileInfo::exists(arquivo);
    // Behind another machine's server only an attach tells.
    try {
        TConexaoCopias c(nome, login);
        c.banco.Open();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace copias

using namespace copias;

// No database or no catalogue gives an empty list; other failures reach the caller as exceptions.
std::vector<TCopiaFilial> ListaCopias(const QString& caminhoFilial, const QStringList& login)
{
    const QString nome = BancoDasCopias(caminhoFilial);
    if (!Existe(nome, login))
        return {};
    TConexaoCopias c(nome, login);
    c.banco.Open();
    if (!TemCatalogo(c))
        return {};
    return LeCopias(c);
}

QStringList RemoveCopiasAntigas(const QString& caminhoFilial, const QStringList& login, int manter)
{
    const QString nome = BancoDasCopias(caminhoFilial);
    if (!Existe(nome, login))
        return {};
    TConexaoCopias c(nome, login);
    c.banco.Open();
    if (!TemCatalogo(c))
        return {};
    const std::vector<TCopiaFilial> copias = LeCopias(c);
    QStringList removidas, tabelas;
    // Skips the newest ones to keep. With manter = 2 and IDs 9, 8, 5, 3, it starts at index 2 and
    // removes 5 and 3; a negative manter counts as 0 and removes them all.
    for (size_t i = static_cast<size_t>(std::max(manter, 0)); i < copias.size(); ++i) {
        c.Executa(QStringLiteral("DELETE FROM %1 WHERE ID = %2").arg(kTabelaConteudo).arg(copias[i].id));
        c.Executa(QStringLiteral("DELETE FROM %1 WHERE ID = %2").arg(kTabelaCopias).arg(copias[i].id));
        removidas << copias[i].nome;
    }
    // The rows go before the tables, so the catalogue never lists a copy whose tables were
    // dropped. If the run dies in between, the next removal finds those tables as orphans.
    c.Confirma();
    // Unlisted now, their tables go as a dead run's would.
    DropTabelas(c, TabelasOrfas(c));
    c.GravaNoDisco();
    return removidas;
}

void RegistraSeparacao(const TCopiaFilial& copia, const QStringList& login, const std::map<QString, qint64>& linhasPorTabela)
{
    TConexaoCopias c(copia.banco, login);
    c.banco.Open();
    // The UPDATE below names MARCA, so the column must be there first.
    AcrescentaMarcas(c);
    for (const TTabelaCopiada& t : copia.tabelas) {
        const auto it = linhasPorTabela.find(t.tabela);
        // A table missing from the map is recorded as having received 0 rows.
        const qint64 depois = it == linhasPorTabela.end() ? 0 : it->second;
        // Without the load's transaction only the rows are compared.
        const QString marca = copia.transacaoCarga > 0 ? Literal(MarcaDaCarga(depois, copia.transacaoCarga)) : QStringLiteral("NULL");
        // The last arg call fills %4 and %5 in one pass, so a percent sign in the table's name is
        // not taken for a placeholder. The mark arrives already quoted, or as a bare NULL.
        c.Executa(QStringLiteral("UPDATE %1 SET DEPOIS = %2, MARCA = %5 WHERE ID = %3 AND TABELA = %4")
                      .arg(kTabelaConteudo)
                      .arg(depois)
                      .arg(copia.id)
                      .arg(Literal(t.tabela), marca));
    }
    c.Confirma();
    c.GravaNoDisco();
}

TCopiaFilial CopiaEscolhida(const QString& caminhoFilial, const QStringList& login, const QString& nome)
{
    const std::vector<TCopiaFilial> copias = ListaCopias(caminhoFilial, login);
    if (copias.empty())
        throw ECopiaImpossivel(QStringLiteral("a filial %1 não tem cópia guardada (%2)").arg(caminhoFilial, BancoDasCopias(caminhoFilial)));
    // No name asked for means the newest copy, the first in the list.
    if (nome.isEmpty())
        return copias.front();
    QStringList nomes;
    for (const TCopiaFilial& c : copias) {
        if (c.nome == nome)
            return c;
        // Collected so that the error can tell which copies do exist.
        nomes << c.nome;
    }
    throw ECopiaImpossivel(QStringLiteral("a filial %1 não tem a cópia %2; tem %3").arg(caminhoFilial, nome, nomes.join(QStringLiteral(", "))));
}
