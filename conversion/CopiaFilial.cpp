#include "CopiaFilial.h"

#include "DatabaseName.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "InsertBatch.h"
#include "Interrupcao.h"

#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStorageInfo>

#include <map>
#include <memory>

namespace {

const QString kTabelaCopias = QStringLiteral("VELMORA_COPIAS");
const QString kTabelaConteudo = QStringLiteral("VELMORA_COPIAS_TABELAS");

QString Literal(const QString& texto)
{
    QString t = texto;
    return u'\'' + t.replace(u'\'', QStringLiteral("''")) + u'\'';
}

// A connection to the copies' database with its own transaction, let go on every path.
struct TConexaoCopias {
    TIBTransaction transacao;
    TIBDatabase banco;
    TConexaoCopias(const QString& nome, const QStringList& login)
    {
        banco.SetDatabaseName(nome);
        // No lc_ctype: text comes and goes as the stored bytes. The copies are written and read once,
        // in order: a small cache does (the engine's default would add tens of MB per branch).
        banco.SetParams(login + QStringList{QStringLiteral("num_buffers=256")});
        banco.SetDefaultTransaction(&transacao);
    }
    ~TConexaoCopias() { banco.Close(); }
    void Executa(const QString& sql)
    {
        TIBQuery q;
        q.SetDatabase(&banco);
        q.SQL().SetText(sql);
        q.ExecSQL();
    }
    void Confirma()
    {
        if (transacao.InTransaction())
            transacao.Commit();
    }
};

// The column of a branch table as its catalogue declares it, for declaring the copy's the same way.
struct TColuna {
    QString nome;
    QString tipo;
    int tamanhoFixo = 0;  // bytes of a value of fixed size; 0 for text and blobs
};

int TamanhoFixo(int tipo)
{
    switch (tipo) {
    case 7: return 2;
    case 8: case 10: case 12: case 13: return 4;
    case 16: case 27: case 35: return 8;
    case 23: return 1;
    default: return 0;
    }
}

QString TipoDeclarado(int tipo, int subtipo, int tamanho, int precisao, int escala, int caracteres, int segmento,
                      const QString& charset, unsigned dialeto)
{
    const QString cs = charset.isEmpty() ? QStringLiteral("NONE") : charset;
    const int casas = -escala;
    const QString numerico = subtipo == 2 ? QStringLiteral("DECIMAL") : QStringLiteral("NUMERIC");
    switch (tipo) {
    case 7:
        return casas > 0 ? QStringLiteral("%1(%2,%3)").arg(numerico).arg(precisao > 0 ? precisao : 4).arg(casas) : QStringLiteral("SMALLINT");
    case 8:
        return casas > 0 ? QStringLiteral("%1(%2,%3)").arg(numerico).arg(precisao > 0 ? precisao : 9).arg(casas) : QStringLiteral("INTEGER");
    case 16:
        return casas > 0 ? QStringLiteral("%1(%2,%3)").arg(numerico).arg(precisao > 0 ? precisao : 18).arg(casas) : QStringLiteral("BIGINT");
    case 27:
        // In dialect 1 a NUMERIC wider than 9 digits is stored as a double with its scale: declared so again.
        if (casas > 0 && dialeto == 1)
            return QStringLiteral("%1(%2,%3)").arg(numerico).arg(precisao > 9 ? precisao : 15).arg(casas);
        return QStringLiteral("DOUBLE PRECISION");
    case 10:
        return QStringLiteral("FLOAT");
    case 12:
        return QStringLiteral("DATE");
    case 13:
        return QStringLiteral("TIME");
    case 35:
        return dialeto == 1 ? QStringLiteral("DATE") : QStringLiteral("TIMESTAMP");
    case 23:
        return QStringLiteral("BOOLEAN");
    case 14:
        return QStringLiteral("CHAR(%1) CHARACTER SET %2").arg(caracteres > 0 ? caracteres : tamanho).arg(cs);
    case 37:
        return QStringLiteral("VARCHAR(%1) CHARACTER SET %2").arg(caracteres > 0 ? caracteres : tamanho).arg(cs);
    case 261:
        if (subtipo == 1)
            return QStringLiteral("BLOB SUB_TYPE 1 SEGMENT SIZE %1 CHARACTER SET %2").arg(segmento > 0 ? segmento : 80).arg(cs);
        return QStringLiteral("BLOB SUB_TYPE %1 SEGMENT SIZE %2").arg(subtipo).arg(segmento > 0 ? segmento : 80);
    default:
        throw ECopiaImpossivel(QStringLiteral("a coluna é de um tipo que a cópia não conhece (%1)").arg(tipo));
    }
}

// The stored columns of each table (computed ones hold nothing), in their order, read in one request.
std::map<QString, std::vector<TColuna>> ColunasDasTabelas(TIBDatabase& banco, const QStringList& tabelas)
{
    QStringList nomes;
    for (const QString& t : tabelas)
        nomes << Literal(t);
    TIBQuery q;
    q.SetDatabase(&banco);
    q.SQL().SetText(QStringLiteral(
        "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, COALESCE(F.RDB$FIELD_SUB_TYPE, 0), "
        "F.RDB$FIELD_LENGTH, COALESCE(F.RDB$FIELD_PRECISION, 0), COALESCE(F.RDB$FIELD_SCALE, 0), "
        "COALESCE(F.RDB$CHARACTER_LENGTH, 0), COALESCE(F.RDB$SEGMENT_LENGTH, 0), TRIM(CS.RDB$CHARACTER_SET_NAME) "
        "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "LEFT JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
        "WHERE RF.RDB$RELATION_NAME IN (%1) AND F.RDB$COMPUTED_BLR IS NULL "
        "ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION")
                        .arg(nomes.join(QStringLiteral(", "))));
    q.Open();
    std::map<QString, std::vector<TColuna>> colunas;
    const unsigned dialeto = banco.DatabaseSQLDialect();
    for (; !q.Eof(); q.Next()) {
        const QString tipo = TipoDeclarado(static_cast<int>(q.Fields(2).AsInteger()), static_cast<int>(q.Fields(3).AsInteger()),
                                           static_cast<int>(q.Fields(4).AsInteger()), static_cast<int>(q.Fields(5).AsInteger()),
                                           static_cast<int>(q.Fields(6).AsInteger()), static_cast<int>(q.Fields(7).AsInteger()),
                                           static_cast<int>(q.Fields(8).AsInteger()), q.Fields(9).AsString(), dialeto);
        colunas[q.Fields(0).AsString()].push_back({q.Fields(1).AsString(), tipo, TamanhoFixo(static_cast<int>(q.Fields(2).AsInteger()))});
    }
    q.Close();
    return colunas;
}

bool TemCatalogo(TConexaoCopias& c)
{
    TIBQuery q;
    q.SetDatabase(&c.banco);
    q.SQL().SetText(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ") + Literal(kTabelaCopias));
    q.Open();
    return q.Fields(0).AsInteger() > 0;
}

void CriaCatalogo(TConexaoCopias& c)
{
    c.Executa(QStringLiteral("CREATE TABLE %1 (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40) NOT NULL, FILIAL VARCHAR(2), "
                             "CRIADA VARCHAR(19) NOT NULL)")
                  .arg(kTabelaCopias));
    c.Executa(QStringLiteral("CREATE TABLE %1 (ID INTEGER NOT NULL, ORDEM INTEGER NOT NULL, TABELA VARCHAR(31) NOT NULL, "
                             "COPIA VARCHAR(31) NOT NULL, LINHAS INTEGER NOT NULL, BYTES DOUBLE PRECISION NOT NULL, DEPOIS INTEGER, "
                             "MARCA VARCHAR(80))")
                  .arg(kTabelaConteudo));
    c.Confirma();
}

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

void AcrescentaMarcas(TConexaoCopias& c)
{
    if (TemMarcas(c))
        return;
    c.Executa(QStringLiteral("ALTER TABLE %1 ADD MARCA VARCHAR(80)").arg(kTabelaConteudo));
    c.Confirma();
}

// The copies' tables that no entry lists: what a run killed before its commit left.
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

void DropTabelas(TConexaoCopias& c, const QStringList& tabelas)
{
    if (tabelas.isEmpty())
        return;
    for (const QString& t : tabelas)
        c.Executa(QStringLiteral("DROP TABLE ") + t);
    c.Confirma();
}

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
        if (it == porId.end())
            continue;
        copias[it->second].tabelas.push_back({q.Fields(1).AsString(), q.Fields(2).AsString(), q.Fields(3).AsInteger(),
                                              static_cast<qint64>(q.Fields(4).AsFloat()),
                                              q.Fields(5).IsNull() ? -1 : q.Fields(5).AsInteger(), q.Fields(6).AsString()});
    }
    return copias;
}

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

// Where the platform tells it (a file on this machine's disk): room for a copy as large as the branch.
void ConfereEspaco(const QString& filial, const QString& copias)
{
    const QString arquivoFilial = ParseDatabaseName(filial).FileOnThisMachine();
    const QString arquivoCopias = ParseDatabaseName(copias).FileOnThisMachine();
    if (arquivoFilial.isEmpty() || arquivoCopias.isEmpty())
        return;
    const qint64 precisa = QFileInfo(arquivoFilial).size();
    const QStorageInfo disco(QFileInfo(arquivoCopias).absolutePath());
    if (!disco.isValid() || disco.bytesAvailable() < 0)
        return;
    if (disco.bytesAvailable() < precisa)
        throw ECopiaImpossivel(QStringLiteral("não há espaço para ela em %1 (%2 livres; a filial ocupa %3)")
                                   .arg(disco.rootPath(), TextoTamanho(disco.bytesAvailable()), TextoTamanho(precisa)));
}

// The login the server is to use to reach the copies' database from the branch's attachment.
bool LoginParaOServidor(const QStringList& params, QString& usuario, QString& senha)
{
    for (const QString& p : params) {
        if (p.startsWith(QStringLiteral("user_name=")))
            usuario = p.mid(10);
        else if (p.startsWith(QStringLiteral("password=")))
            senha = p.mid(9);
    }
    if (usuario.isEmpty())
        usuario = qEnvironmentVariable("ISC_USER");
    if (senha.isEmpty())
        senha = qEnvironmentVariable("ISC_PASSWORD");
    return !usuario.isEmpty() && !senha.isEmpty();
}

// Behind a server the rows go from the branch to the copy on the server itself: one block run on
// the branch's own attachment (the one a held branch admits) reads the table and writes each row
// into the copies' database through an attachment the server makes there, in the branch
// transaction's common external transaction, so that nothing crosses the link but the block. Returns
// the rows and their bytes, and sets the table's mark.
std::pair<qint64, qint64> CopiaNoServidor(TIBDatabase& filial, TTabelaCopiada& t, const std::vector<TColuna>& cols, const QString& externo)
{
    QStringList declaracoes, nomes, variaveis, marcas, bytes;
    for (size_t i = 0; i < cols.size(); ++i) {
        const QString v = QStringLiteral("V%1").arg(i);
        declaracoes << QStringLiteral("DECLARE %1 %2;").arg(v, cols[i].tipo);
        nomes << cols[i].nome;
        variaveis << u':' + v;
        marcas << QStringLiteral("?");
        bytes << (cols[i].tamanhoFixo > 0 ? QStringLiteral("IIF(%1 IS NULL, 0, %2)").arg(v).arg(cols[i].tamanhoFixo)
                                          : QStringLiteral("COALESCE(OCTET_LENGTH(%1), 0)").arg(v));
    }
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(t.copia, nomes.join(u','), marcas.join(u','));
    // The record versions as doubles: a dialect-1 block declares no BIGINT, and they are far below 2^53.
    TIBQuery q;
    q.SetDatabase(&filial);
    q.SQL().SetText(QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER, B DOUBLE PRECISION, MI DOUBLE PRECISION, MA DOUBLE PRECISION, "
                                   "SU DOUBLE PRECISION) AS %1 DECLARE RV DOUBLE PRECISION; BEGIN N = 0; B = 0; SU = 0; "
                                   "FOR SELECT %2, RDB$RECORD_VERSION FROM %3 INTO %4, :RV DO BEGIN "
                                   "EXECUTE STATEMENT (%5) (%4) %6; N = N + 1; B = B + %7; SU = SU + RV; "
                                   "IF (MI IS NULL OR RV < MI) THEN MI = RV; IF (MA IS NULL OR RV > MA) THEN MA = RV; END SUSPEND; END")
                        .arg(declaracoes.join(u' '), nomes.join(u','), t.tabela, variaveis.join(u','), Literal(insert), externo,
                             bytes.join(QStringLiteral(" + "))));
    q.Open();
    const qint64 linhas = q.Fields(0).AsInteger();
    t.marca = MarcaTabela(linhas, static_cast<qint64>(q.Fields(2).AsFloat()), static_cast<qint64>(q.Fields(3).AsFloat()), q.Fields(4).AsFloat());
    return {linhas, static_cast<qint64>(q.Fields(1).AsFloat())};
}

}  // namespace

qint64 TCopiaFilial::Linhas() const
{
    qint64 n = 0;
    for (const TTabelaCopiada& t : tabelas)
        n += t.linhas;
    return n;
}

qint64 TCopiaFilial::Bytes() const
{
    qint64 n = 0;
    for (const TTabelaCopiada& t : tabelas)
        n += t.bytes;
    return n;
}

QStringList TCopiaFilial::NomesTabelas() const
{
    QStringList nomes;
    for (const TTabelaCopiada& t : tabelas)
        nomes << t.tabela;
    return nomes;
}

QString TCopiaFilial::Descricao() const
{
    return QStringLiteral("%1: %2 linhas, %3 tabelas, %4, em %5")
        .arg(nome, QLocale(QLocale::Portuguese, QLocale::Brazil).toString(Linhas()))
        .arg(tabelas.size())
        .arg(TextoTamanho(Bytes()), banco);
}

QString TextoTamanho(qint64 bytes)
{
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return br.toString(bytes / 1024.0, 'f', 0) + QStringLiteral(" KB");
    if (bytes < 1024LL * 1024 * 1024)
        return br.toString(bytes / (1024.0 * 1024), 'f', 1) + QStringLiteral(" MB");
    return br.toString(bytes / (1024.0 * 1024 * 1024), 'f', 1) + QStringLiteral(" GB");
}

QString MarcaTabela(qint64 linhas, qint64 menor, qint64 maior, double soma)
{
    if (linhas == 0)
        return QStringLiteral("0///");
    return QStringLiteral("%1/%2/%3/%4").arg(linhas).arg(menor).arg(maior).arg(QString::number(soma, 'f', 0));
}

QString MarcaDaCarga(qint64 linhas, qint64 transacao)
{
    return MarcaTabela(linhas, transacao, transacao, static_cast<double>(linhas) * static_cast<double>(transacao));
}

qint64 TransacaoCorrente(TIBDatabase& banco)
{
    TIBQuery q;
    q.SetDatabase(&banco);
    q.SQL().SetText(QStringLiteral("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE"));
    q.Open();
    return q.Fields(0).AsInteger();
}

QString BancoDasCopias(const QString& caminhoFilial)
{
    return caminhoFilial + QStringLiteral(".copias.fdb");
}

TCopiaFilial GuardaCopia(TIBDatabase& filial, TIBTransaction& transacao, const QString& codigoFilial, const QStringList& tabelas)
{
    const QString nomeCopias = BancoDasCopias(filial.DatabaseName());
    const QDateTime agora = QDateTime::currentDateTime();
    TCopiaFilial copia;
    copia.filial = codigoFilial;
    copia.criada = agora;
    copia.banco = nomeCopias;
    try {
        // The branch's columns first: a branch without a table has nothing of it to keep.
        const auto colunas = ColunasDasTabelas(filial, tabelas);
        TConexaoCopias c(nomeCopias, filial.Params());
        if (!Existe(nomeCopias, filial.Params())) {
            ConfereEspaco(filial.DatabaseName(), nomeCopias);
            TIBDatabase::CreateDatabase(nomeCopias, filial.DatabaseSQLDialect(), QStringLiteral("NONE"), c.banco.Params());
        } else {
            ConfereEspaco(filial.DatabaseName(), nomeCopias);
        }
        c.banco.Open();
        if (!TemCatalogo(c))
            CriaCatalogo(c);
        AcrescentaMarcas(c);
        DropTabelas(c, TabelasOrfas(c));
        {
            TIBQuery q;
            q.SetDatabase(&c.banco);
            q.SQL().SetText(QStringLiteral("SELECT COALESCE(MAX(ID), 0) + 1 FROM ") + kTabelaCopias);
            q.Open();
            copia.id = static_cast<int>(q.Fields(0).AsInteger());
        }
        // The number keeps two copies of one second apart.
        copia.nome = QStringLiteral("%1-%2-%3").arg(codigoFilial, agora.toString(QStringLiteral("yyyyMMdd-HHmmss"))).arg(copia.id);
        // The copy's tables, declared as the branch's are (no key: rows go in as they are, duplicates too).
        for (const QString& tabela : tabelas) {
            const auto it = colunas.find(tabela);
            if (it == colunas.end())
                continue;
            QStringList decl;
            for (const TColuna& col : it->second)
                decl << col.nome + u' ' + col.tipo;
            const QString nome = QStringLiteral("C%1$%2").arg(copia.id).arg(tabela);
            c.Executa(QStringLiteral("CREATE TABLE %1 (%2)").arg(nome, decl.join(QStringLiteral(", "))));
            copia.tabelas.push_back({tabela, nome, 0, 0, -1, {}});
        }
        c.Confirma();
        QString usuario, senha;
        const TDatabaseName nome = ParseDatabaseName(nomeCopias);
        // In this process the batch writer is quicker than the engine's own external statements
        // (measured: 1.6 against 2.2 times a separation without the copy); through a server the rows
        // had better not cross the link (1.8 against 2.3).
        if (filial.Remote() && nome.IsServer() && LoginParaOServidor(filial.Params(), usuario, senha)) {
            const QString externo = QStringLiteral("ON EXTERNAL %1 AS USER %2 PASSWORD %3 WITH COMMON TRANSACTION")
                                        .arg(Literal(nome.path), Literal(usuario), Literal(senha));
            c.banco.Close();  // the server writes the copy: its transaction is the branch's
            for (TTabelaCopiada& t : copia.tabelas) {
                const auto [linhas, bytes] = CopiaNoServidor(filial, t, colunas.at(t.tabela), externo);
                t.linhas = linhas;
                t.bytes = bytes;
                interrupcao::VerificaInterrupcao();
                Application().ProcessMessagesNow();
            }
            interrupcao::PausaNoPonto(codigoFilial, QStringLiteral("copiando"));
            QStringList entradas{QStringLiteral("INSERT INTO %1 (ID, NOME, FILIAL, CRIADA) VALUES (%2, %3, %4, %5)")
                                     .arg(kTabelaCopias)
                                     .arg(copia.id)
                                     .arg(Literal(copia.nome), Literal(codigoFilial), Literal(agora.toString(Qt::ISODate)))};
            int ordem = 0;
            for (const TTabelaCopiada& t : copia.tabelas)
                entradas << QStringLiteral("INSERT INTO %1 (ID, ORDEM, TABELA, COPIA, LINHAS, BYTES, MARCA) VALUES (%2, %3, %4, %5, %6, %7, %8)")
                                .arg(kTabelaConteudo)
                                .arg(copia.id)
                                .arg(ordem++)
                                .arg(Literal(t.tabela), Literal(t.copia))
                                .arg(t.linhas)
                                .arg(t.bytes)
                                .arg(Literal(t.marca));
            QStringList passos;
            for (const QString& e : entradas)
                passos << QStringLiteral("EXECUTE STATEMENT %1 %2;").arg(Literal(e), externo);
            TIBQuery q;
            q.SetDatabase(&filial);
            q.SQL().SetText(QStringLiteral("EXECUTE BLOCK AS BEGIN %1 END").arg(passos.join(u' ')));
            q.ExecSQL();
            // The entry and the rows are committed together, with the branch's transaction (which only read).
            transacao.Commit();
            return copia;
        }
        // The rows, through the batch writer, each value assigned with its stored type and bytes.
        for (TTabelaCopiada& t : copia.tabelas) {
            const std::vector<TColuna>& cols = colunas.at(t.tabela);
            QStringList nomes, marcas;
            for (size_t i = 0; i < cols.size(); ++i) {
                nomes << cols[i].nome;
                marcas << QStringLiteral(":P%1").arg(i);
            }
            TIBQuery selecao;
            selecao.SetDatabase(&filial);
            selecao.SetUniDirectional(true);
            // Each row's record version too, for the table's mark.
            selecao.SQL().SetText(QStringLiteral("SELECT %1, RDB$RECORD_VERSION FROM %2").arg(nomes.join(QStringLiteral(", ")), t.tabela));
            TIBQuery grava;
            grava.SetDatabase(&c.banco);
            grava.SQL().SetText(
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(t.copia, nomes.join(QStringLiteral(", ")), marcas.join(QStringLiteral(", "))));
            selecao.Open();
            std::vector<TParam*> params;
            std::vector<TField*> campos;
            for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
                params.push_back(&grava.ParamByName(QStringLiteral("P%1").arg(i)));
                campos.push_back(&selecao.Fields(i));
            }
            const TField& versao = selecao.Fields(static_cast<int>(cols.size()));
            TIBInsertBatch lote(grava);
            qint64 bytes = 0, menor = 0, maior = 0;
            double soma = 0;
            for (; !selecao.Eof(); selecao.Next()) {
                // A signal is answered within a block of rows; the copy's transaction is rolled back.
                if ((t.linhas & 1023) == 0)
                    interrupcao::VerificaInterrupcao();
                for (size_t i = 0; i < params.size(); ++i) {
                    params[i]->Assign(*campos[i]);
                    bytes += static_cast<qint64>(params[i]->ByteSize());
                }
                lote.Add();
                const qint64 v = versao.AsInteger();
                menor = t.linhas == 0 || v < menor ? v : menor;
                maior = t.linhas == 0 || v > maior ? v : maior;
                soma += static_cast<double>(v);
                ++t.linhas;
            }
            lote.Flush();
            selecao.Close();
            t.bytes = bytes;
            t.marca = MarcaTabela(t.linhas, menor, maior, soma);
            Application().ProcessMessagesNow();
        }
        interrupcao::PausaNoPonto(codigoFilial, QStringLiteral("copiando"));
        // The entry last, in the rows' transaction: a copy is listed only once it is whole.
        c.Executa(QStringLiteral("INSERT INTO %1 (ID, NOME, FILIAL, CRIADA) VALUES (%2, %3, %4, %5)")
                      .arg(kTabelaCopias)
                      .arg(copia.id)
                      .arg(Literal(copia.nome), Literal(codigoFilial), Literal(agora.toString(Qt::ISODate))));
        int ordem = 0;
        for (const TTabelaCopiada& t : copia.tabelas)
            c.Executa(QStringLiteral("INSERT INTO %1 (ID, ORDEM, TABELA, COPIA, LINHAS, BYTES, MARCA) VALUES (%2, %3, %4, %5, %6, %7, %8)")
                          .arg(kTabelaConteudo)
                          .arg(copia.id)
                          .arg(ordem++)
                          .arg(Literal(t.tabela), Literal(t.copia))
                          .arg(t.linhas)
                          .arg(t.bytes)
                          .arg(Literal(t.marca)));
        c.Confirma();
        if (transacao.InTransaction())
            transacao.Commit();  // it only read
    } catch (const ECopiaImpossivel&) {
        if (transacao.InTransaction())
            transacao.Rollback();
        throw;
    } catch (const EInterrupcao&) {
        if (transacao.InTransaction())
            transacao.Rollback();
        throw;
    } catch (const std::exception& e) {
        if (transacao.InTransaction())
            transacao.Rollback();
        throw ECopiaImpossivel(MessageOf(e));
    }
    return copia;
}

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
    for (size_t i = static_cast<size_t>(std::max(manter, 0)); i < copias.size(); ++i) {
        c.Executa(QStringLiteral("DELETE FROM %1 WHERE ID = %2").arg(kTabelaConteudo).arg(copias[i].id));
        c.Executa(QStringLiteral("DELETE FROM %1 WHERE ID = %2").arg(kTabelaCopias).arg(copias[i].id));
        removidas << copias[i].nome;
    }
    c.Confirma();
    // Unlisted now, their tables go as a dead run's would.
    DropTabelas(c, TabelasOrfas(c));
    return removidas;
}

void RegistraSeparacao(const TCopiaFilial& copia, const QStringList& login, const std::map<QString, qint64>& linhasPorTabela)
{
    TConexaoCopias c(copia.banco, login);
    c.banco.Open();
    AcrescentaMarcas(c);
    for (const TTabelaCopiada& t : copia.tabelas) {
        const auto it = linhasPorTabela.find(t.tabela);
        const qint64 depois = it == linhasPorTabela.end() ? 0 : it->second;
        // Without the load's transaction only the rows are compared.
        const QString marca = copia.transacaoCarga > 0 ? Literal(MarcaDaCarga(depois, copia.transacaoCarga)) : QStringLiteral("NULL");
        c.Executa(QStringLiteral("UPDATE %1 SET DEPOIS = %2, MARCA = %5 WHERE ID = %3 AND TABELA = %4")
                      .arg(kTabelaConteudo)
                      .arg(depois)
                      .arg(copia.id)
                      .arg(Literal(t.tabela), marca));
    }
    c.Confirma();
}

QString AlteracoesDesdeASeparacao(TIBDatabase& filial, const TCopiaFilial& copia)
{
    // One pass over each table, all in one request: its rows and its mark.
    QStringList partes;
    for (size_t i = 0; i < copia.tabelas.size(); ++i)
        partes << QStringLiteral("SELECT %1, COUNT(*), MIN(RDB$RECORD_VERSION), MAX(RDB$RECORD_VERSION), SUM(RDB$RECORD_VERSION) FROM %2")
                      .arg(i)
                      .arg(copia.tabelas[i].tabela);
    if (partes.isEmpty())
        return {};
    TIBQuery q;
    q.SetDatabase(&filial);
    q.SQL().SetText(partes.join(QStringLiteral(" UNION ALL ")));
    std::vector<std::pair<qint64, QString>> agora(copia.tabelas.size());
    for (q.Open(); !q.Eof(); q.Next()) {
        const qint64 linhas = q.Fields(1).AsInteger();
        agora[static_cast<size_t>(q.Fields(0).AsInteger())] = {
            linhas, MarcaTabela(linhas, q.Fields(2).AsInteger(), q.Fields(3).AsInteger(), q.Fields(4).AsFloat())};
    }
    QStringList diferencas;
    for (size_t i = 0; i < copia.tabelas.size(); ++i) {
        const TTabelaCopiada& t = copia.tabelas[i];
        const qint64 esperadas = t.depois >= 0 ? t.depois : t.linhas;
        const QString quando = t.depois >= 0 ? QStringLiteral("depois da separação") : QStringLiteral("na cópia");
        if (agora[i].first != esperadas)
            diferencas << QStringLiteral("%1: %2 linhas agora, %3 %4").arg(t.tabela).arg(agora[i].first).arg(esperadas).arg(quando);
        else if (!t.marca.isEmpty() && agora[i].second != t.marca)
            diferencas << QStringLiteral("%1: linhas alteradas, %2 como %3").arg(t.tabela).arg(esperadas).arg(quando);
    }
    return diferencas.join(QStringLiteral("; "));
}

void RestauraCopia(TIBDatabase& filial, TIBTransaction& transacao, const TCopiaFilial& copia, TGauge& Barra, TLabel& lblInfo)
{
    (void)transacao;  // the branch's default transaction: every statement below runs in it
    TConexaoCopias c(copia.banco, filial.Params());
    c.banco.Open();
    c.transacao.SetReadOnly(true);
    for (const TTabelaCopiada& t : copia.tabelas) {
        {
            TIBQuery limpa;
            limpa.SetDatabase(&filial);
            limpa.SQL().SetText(QStringLiteral("DELETE FROM ") + t.tabela);
            limpa.ExecImmediate();
        }
        TIBQuery selecao;
        selecao.SetDatabase(&c.banco);
        selecao.SetUniDirectional(true);
        selecao.SQL().SetText(QStringLiteral("SELECT * FROM ") + t.copia);
        selecao.Open();
        QStringList nomes, marcas;
        for (int i = 0; i < selecao.FieldCount(); ++i) {
            nomes << selecao.Fields(i).FieldName();
            marcas << QStringLiteral(":P%1").arg(i);
        }
        TIBQuery grava;
        grava.SetDatabase(&filial);
        grava.SQL().SetText(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(t.tabela, nomes.join(QStringLiteral(", ")), marcas.join(QStringLiteral(", "))));
        std::vector<TParam*> params;
        std::vector<TField*> campos;
        for (int i = 0; i < selecao.FieldCount(); ++i) {
            params.push_back(&grava.ParamByName(QStringLiteral("P%1").arg(i)));
            campos.push_back(&selecao.Fields(i));
        }
        lblInfo.SetCaption(QStringLiteral("Desfazendo %1 - %2 registros").arg(t.tabela).arg(t.linhas));
        Barra.SetMaxValue(static_cast<int>(t.linhas));
        Barra.SetProgress(0);
        Application().ProcessMessagesNow();
        TIBInsertBatch lote(grava, t.linhas);
        qint64 n = 0;
        for (; !selecao.Eof(); selecao.Next()) {
            if ((n & 1023) == 0) {
                interrupcao::VerificaInterrupcao();
                Barra.SetProgress(static_cast<int>(n));
                // The front end's own stop (the window's operator) is answered here too.
                Application().ProcessMessages();
            }
            for (size_t i = 0; i < params.size(); ++i)
                params[i]->Assign(*campos[i]);
            lote.Add();
            ++n;
        }
        lote.Flush();
        selecao.Close();
        AvisaTabelaCopiada(t.tabela, t.linhas, n, 0);
        interrupcao::PausaNoPonto(copia.filial, QStringLiteral("desfazendo"));
    }
    lblInfo.SetCaption(QString());
    Barra.SetProgress(0);
    Barra.SetMaxValue(0);
}

TCopiaFilial CopiaEscolhida(const QString& caminhoFilial, const QStringList& login, const QString& nome)
{
    const std::vector<TCopiaFilial> copias = ListaCopias(caminhoFilial, login);
    if (copias.empty())
        throw ECopiaImpossivel(QStringLiteral("a filial %1 não tem cópia guardada (%2)").arg(caminhoFilial, BancoDasCopias(caminhoFilial)));
    if (nome.isEmpty())
        return copias.front();
    QStringList nomes;
    for (const TCopiaFilial& c : copias) {
        if (c.nome == nome)
            return c;
        nomes << c.nome;
    }
    throw ECopiaImpossivel(QStringLiteral("a filial %1 não tem a cópia %2; tem %3").arg(caminhoFilial, nome, nomes.join(QStringLiteral(", "))));
}
