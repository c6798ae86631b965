// velmora-bench: a large company database, a full separation through velmora-cli (the four branches
// side by side, its default, and one at a time with --sequencial), the same selected rows copied by
// Firebird itself inside one database (the reference), the same statements with the four branches at
// once, each in a process and a copy of the database of its own (what the machine can do), and the
// same separation through the window on the offscreen platform. Prints rows per second per table
// group and in total for both ways, their ratio and each one's ratio to the reference's rate, the
// side-by-side run's time and CPU per row against the four at once, the peak memory of each run and
// the window's cost against velmora-cli side by side (the way both run), embedded, and with
// --servidor through the server and with --latencia across the delayed link too.
//
//   velmora-bench [--size PRODUTOS] [--repeat N] [--dir PASTA] [--twice] [--no-window] [--keep]
//                 [--sem-indices] [--servidor] [--previa] [--so-lado-a-lado]
// --so-lado-a-lado measures only the side-by-side run against the four at once. VELMORA_BENCH_CLI names
// another velmora-cli to measure in place of this tree's.
// velmora-bench --resumo BANCO... prints, per branch table, its rows and a digest of their bytes (to
// compare two runs' branches).
// --repeat runs each measured separation N times and keeps the quickest (the machine may be shared).
// It also times velmora-cli --previa against one plain reading of the same selections; --previa
// measures only that, on the company database it has just made.
// --sem-indices also separates a company database with no index or key at all; --servidor also runs
// the separation with every database as localhost:path through a Firebird server on this machine.
#ifndef VELMORA_CLI
#error "velmora-bench runs velmora-cli: build it in the same tree"
#endif
#include "ClientesController.h"
#include "ContasPagarController.h"
#include "ContasReceberController.h"
#include "ContextoDoAmbiente.h"
#include "Errors.h"
#include "FiliaisController.h"
#include "FornecedoresController.h"
#include "GruposSeparacao.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Login.h"
#include "OpcoesDeclaradas.h"
#include "ProdutosController.h"
#include "ProxyLatencia.h"
#include "SqlScript.h"
#include "SqlScripts.h"

#include <QCoreApplication>
#include <functional>
#include <QDateTime>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <cerrno>
#include <csignal>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>

extern char** environ;

namespace {

const QStringList kFiliais = {QStringLiteral("00"), QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03")};
// What is measured: the branches table (copied on every run), then each table group with its label.
QStringList GruposMedidos()
{
    QStringList grupos{kGrupoFiliais.rotulo};
    for (const TGrupoSeparacao& grupo : kGrupos)
        grupos << grupo.rotulo;
    return grupos;
}
const QStringList kGruposMedidos = GruposMedidos();

// The label of the group that writes a branch table.
QString RotuloDaTabela(const QString& tabela)
{
    const TGrupoSeparacao* grupo = GrupoDaTabela(tabela);
    return grupo ? grupo->rotulo : tabela;
}

void Escreve(const QString& texto)
{
    std::fputs(qUtf8Printable(texto + u'\n'), stdout);
    std::fflush(stdout);
}

struct TConexao {
    TIBDatabase db;
    TIBTransaction tr;
    explicit TConexao(const QString& caminho)
    {
        db.SetParams(LoginDoAmbiente().Params());
        db.SetDefaultTransaction(&tr);
        db.SetDatabaseName(caminho);
        db.Open();
    }
    qint64 Executa(const QString& sql)
    {
        TIBQuery q;
        q.SetDatabase(&db);
        q.SQL().SetText(sql);
        q.ExecSQL();
        return q.RowsAffected();
    }
    void Confirma()
    {
        if (tr.InTransaction())
            tr.Commit();
    }
};

// ---------------------------------------------------------------------------------------------------
// The company database: products of the four branches (the first digit of the code names the
// branch), each with a complement per company and two details; clients, suppliers, payables and
// receivables in proportion. Keys and indexes as a company database has them, or none at all, as
// legacy files often have.

struct TTamanhos {
    int produtosPorFilial;
    int clientes;
    int fornecedores;
    int documentos;  // payables, and as many receivables
};

TTamanhos TamanhosPara(int produtos)
{
    return {qMax(1, produtos / 4), qMax(1, produtos / 4), qMax(1, produtos / 40), qMax(1, produtos / 2)};
}

// Memos and photos as a company's: a text memo on 40 % of the rows of a table with a memo column,
// most of a few bytes to some hundreds, one in ten memos of up to 4 KB, one in 400 rows 40 KB (past
// what a VARCHAR holds) and one in 1,500 rows 70 KB (past 64 KB); a binary photo on 5 % of the
// products, 2 to 30 KB of bytes 00-FF, with 45 KB and 80 KB ones among them; NULL on the rest.
// N is the row's number (an SQL expression); the row's values are left in :MEMO and :FOTO.
QString DeclaracoesBlobs()
{
    return QStringLiteral("DECLARE VARIABLE TXT VARCHAR(32765); DECLARE VARIABLE BIN VARCHAR(32765) CHARACTER SET OCTETS; "
                          "DECLARE VARIABLE MEMO BLOB SUB_TYPE 1; DECLARE VARIABLE FOTO BLOB SUB_TYPE 0; DECLARE VARIABLE L INTEGER; "
                          "DECLARE VARIABLE N INTEGER; ");
}

QString PreparaBlobs()
{
    return QStringLiteral("TXT = RPAD('', 32700, 'Observação: conferir embalagem, validade e código de barras; entrega à tarde. '); "
                          "BIN = ''; WHILE (OCTET_LENGTH(BIN) < 32700) DO BIN = BIN || GEN_UUID(); ");
}

QString MemoDaLinha(const QString& numero)
{
    return QStringLiteral("N = %1; MEMO = NULL; IF (MOD(N, 5) < 2) THEN BEGIN "
                          "L = 8 + MOD(N * 7919, 600); "
                          "IF (MOD(N, 50) IN (1, 6)) THEN L = 600 + MOD(N * 31, 3500); "
                          "IF (MOD(N, 400) = 1) THEN L = 40000; "
                          "IF (MOD(N, 1500) = 6) THEN L = 70000; "
                          "MEMO = SUBSTRING(TXT FROM 1 + MOD(N, 60) FOR MINVALUE(L, 32000)); "
                          "WHILE (OCTET_LENGTH(MEMO) < L) DO MEMO = MEMO || SUBSTRING(TXT FROM 1 FOR MINVALUE(32000, L - OCTET_LENGTH(MEMO))); "
                          "END ")
        .arg(numero);
}

QString FotoDaLinha(const QString& numero)
{
    return QStringLiteral("N = %1; FOTO = NULL; IF (MOD(N, 20) = 3) THEN BEGIN "
                          "L = 2000 + MOD(N * 37, 28000); "
                          "IF (MOD(N, 400) = 3) THEN L = 45000; "
                          "IF (MOD(N, 2000) = 3) THEN L = 80000; "
                          "FOTO = SUBSTRING(BIN FROM 1 + MOD(N, 700) FOR MINVALUE(L, 32000)); "
                          "WHILE (OCTET_LENGTH(FOTO) < L) DO FOTO = FOTO || SUBSTRING(BIN FROM 1 FOR MINVALUE(32000, L - OCTET_LENGTH(FOTO))); "
                          "END ")
        .arg(numero);
}

void CriaOrigem(const QString& caminho, int produtos, bool comChaves = true)
{
    sqlscripts::CreateSourceDatabase(caminho);
    const TTamanhos t = TamanhosPara(produtos);
    TConexao c(caminho);
    c.Executa(QStringLiteral(
        "EXECUTE BLOCK AS DECLARE VARIABLE F INTEGER; BEGIN F = 0; WHILE (F < 4) DO BEGIN "
        "INSERT INTO FILIAIS VALUES ('0' || :F, 'Comércio Velmora Filial ' || :F || ' Ltda', 'Loja ' || :F, '12.345.678/000' || :F || '-90', "
        "'Belo Horizonte', 'MG', '2001-02-03', 150000.5, 'Filial aberta em 2001; horário: 8h às 18h.'); F = F + 1; END END"));
    c.Executa(QString(
        "EXECUTE BLOCK AS DECLARE VARIABLE D INTEGER; DECLARE VARIABLE K INTEGER; DECLARE VARIABLE E INTEGER; DECLARE VARIABLE C VARCHAR(8); "
        + DeclaracoesBlobs() +
        "BEGIN " + PreparaBlobs() + " D = 0; WHILE (D < 4) DO BEGIN K = 0; WHILE (K < %1) DO BEGIN "
        "C = D || LPAD(MOD(K, 100000), 5, '0'); " + MemoDaLinha(QStringLiteral("K + 1000003 * D")) + FotoDaLinha(QStringLiteral("K + 1000003 * D")) +
        "INSERT INTO PRODUTO VALUES (:C, 'Parafuso sextavado aço inox nº ' || MOD(:K, 997) || ' - lote ' || :K, "
        "CASE MOD(:K, 3) WHEN 0 THEN 'UN' WHEN 1 THEN 'CX' ELSE 'KG' END, 12.5 + MOD(:K, 1000) / 100.0, 0.125 * MOD(:K, 40), "
        "CAST('2015-01-01' AS DATE) + MOD(:K, 2500), :MEMO, :FOTO); "
        "E = 0; WHILE (E < 4) DO BEGIN "
        "INSERT INTO COMPPROD VALUES (:C, '0' || :E, MOD(:K * 7 + :E, 500), 3.25 + MOD(:K, 300) / 10.0, 3.1 + MOD(:K, 300) / 10.0, "
        "'Corredor ' || MOD(:K, 40) || ' prat ' || :E); E = E + 1; END "
        "INSERT INTO PRODUTODETALHE VALUES (:C, 1, 'Cor: ' || CASE MOD(:K, 4) WHEN 0 THEN 'azul' WHEN 1 THEN 'cinza' WHEN 2 THEN 'preto' "
        "ELSE 'branco' END || '; acabamento escovado', 1.5 + MOD(:K, 50)); "
        "INSERT INTO PRODUTODETALHE VALUES (:C, 2, 'Dimensões ' || MOD(:K, 90) || ' x ' || MOD(:K, 70) || ' mm', NULL); "
        "K = K + 1; END D = D + 1; END END")
                  .arg(t.produtosPorFilial));
    c.Confirma();
    c.Executa(QString(
        "EXECUTE BLOCK AS DECLARE VARIABLE K INTEGER; DECLARE VARIABLE C VARCHAR(6); " + DeclaracoesBlobs() +
        "BEGIN " + PreparaBlobs() + " K = 0; WHILE (K < %1) DO BEGIN "
        "C = 'C' || LPAD(MOD(K, 100000), 5, '0'); " + MemoDaLinha(QStringLiteral("K")) +
        "INSERT INTO CLIENTE VALUES (:C, '0' || MOD(:K, 4), 'Cliente ' || :K || ' São João Comércio de Peças Ltda', "
        "LPAD(:K, 11, '0'), CAST('1960-01-01' AS DATE) + MOD(:K * 13, 15000), 500 + MOD(:K, 20) * 250, MOD(:K, 1000), :MEMO); "
        "INSERT INTO COMPCLIE VALUES (:C, '0' || MOD(:K, 4), MOD(:K * 31, 100000) / 100.0, CAST('2023-01-01' AS DATE) + MOD(:K, 365), "
        "'Vendedor ' || MOD(:K, 25)); K = K + 1; END END")
                  .arg(t.clientes));
    c.Executa(QStringLiteral(
        "EXECUTE BLOCK AS DECLARE VARIABLE K INTEGER; BEGIN K = 0; WHILE (K < %1) DO BEGIN "
        "INSERT INTO FORNECE VALUES ('F' || LPAD(MOD(:K, 100000), 5, '0'), '0' || MOD(:K, 4), 'Distribuidora Ação & Cia ' || :K, "
        "'11.111.111/' || LPAD(MOD(:K, 10000), 4, '0') || '-11', 'José ' || MOD(:K, 300), MOD(:K, 4) * 15); K = K + 1; END END")
                  .arg(t.fornecedores));
    for (const QString& tabela : {QStringLiteral("DOCUPAG"), QStringLiteral("DOCUREC")}) {
        // Situations 1 and 3 are open and separated, 2 is paid; 4 of 7 documents are open.
        c.Executa(QStringLiteral(
            "EXECUTE BLOCK AS DECLARE VARIABLE K INTEGER; BEGIN K = 0; WHILE (K < %1) DO BEGIN "
            "INSERT INTO %2 VALUES ('0' || MOD(:K, 4), '%3' || LPAD(:K, 9, '0'), '%4' || LPAD(MOD(:K, 50000), 5, '0'), "
            "CAST('2024-01-01' AS DATE) + MOD(:K, 730), 10 + MOD(:K * 17, 500000) / 100.0, "
            "CASE MOD(:K, 7) WHEN 0 THEN 1 WHEN 1 THEN 1 WHEN 2 THEN 3 WHEN 3 THEN 3 ELSE 2 END, "
            "'Duplicata nº ' || :K || ' – parcela ' || (1 + MOD(:K, 6)) || ' de 6'); K = K + 1; END END")
                      .arg(t.documentos)
                      .arg(tabela, tabela == u"DOCUPAG" ? QStringLiteral("P") : QStringLiteral("R"),
                           tabela == u"DOCUPAG" ? QStringLiteral("F") : QStringLiteral("C")));
    }
    c.Confirma();
    if (!comChaves)
        return;
    for (const char* ddl : {"ALTER TABLE FILIAIS ADD CONSTRAINT PK_FILIAIS PRIMARY KEY (CODEMPRESA)",
                            "ALTER TABLE PRODUTO ADD CONSTRAINT PK_PRODUTO PRIMARY KEY (CODPROD)",
                            "ALTER TABLE COMPPROD ADD CONSTRAINT PK_COMPPROD PRIMARY KEY (CODPROD, CODEMPRESA)",
                            "CREATE INDEX IX_PRODUTODETALHE_PRODUTO ON PRODUTODETALHE (CODPROD)",
                            "CREATE INDEX IX_CLIENTE_CODIGO ON CLIENTE (CODCLIENTE)",
                            "ALTER TABLE DOCUPAG ADD CONSTRAINT PK_DOCUPAG PRIMARY KEY (CODEMPRESA, DOCUMENTO)",
                            "ALTER TABLE DOCUREC ADD CONSTRAINT PK_DOCUREC PRIMARY KEY (CODEMPRESA, DOCUMENTO)"}) {
        c.Executa(QString::fromLatin1(ddl));
        c.Confirma();
    }
}

// ---------------------------------------------------------------------------------------------------
// The reference: in a copy of the company database, four sets of empty branch-shaped tables
// ("B0_PRODUTO" ...), each filled by INSERT ... SELECT over the copiers' own selections, with the
// same rewrites (branch code "00", product codes, one stock movement per complement), one
// transaction per branch as in a separation.

struct TMedida {
    qint64 linhas = 0;
    double segundos = 0;
};
using TMedidas = QMap<QString, TMedida>;  // by table group

QString SelecaoDoCopiador(TIBDatabase& origem, const QString& tabela, const QString& filial)
{
    TIBQuery q;
    q.SetDatabase(&origem);
    q.SetUniDirectional(true);
    if (tabela == u"FILIAIS")
        TFiliaisController().BuscaFilialBDOrigem(q, filial);
    else if (tabela == u"CLIENTE" || tabela == u"COMPCLIE")
        TClientesController().BuscaClientesBDOrigem(q, tabela);
    else if (tabela == u"FORNECE")
        TFornecedoresController().BuscaFornecedoresBDOrigem(q);
    else if (tabela == u"DOCUPAG")
        TContasPagarController().BuscaContasPagarBDOrigem(q, filial);
    else if (tabela == u"DOCUREC")
        TContasReceberController().BuscaContasReceberBDOrigem(q, filial);
    else
        TProdutosController().BuscaProdutosBDOrigem(q, tabela, filial);
    return q.SQL().Text();
}

// The source tables the copiers select from, in the order a separation writes them (the stock
// movements, MVGERAL, come from the complements' selection, COMPPROD's).
const QStringList kTabelasSelecionadas = {QStringLiteral("FILIAIS"),  QStringLiteral("CLIENTE"),  QStringLiteral("COMPCLIE"),
                                          QStringLiteral("FORNECE"),  QStringLiteral("PRODUTO"),  QStringLiteral("COMPPROD"),
                                          QStringLiteral("PRODUTODETALHE"), QStringLiteral("DOCUPAG"), QStringLiteral("DOCUREC")};
// The tables a branch receives.
const QStringList kTabelasDaFilial = kTabelasSelecionadas + QStringList{QStringLiteral("MVGERAL")};

QStringList Colunas(TConexao& c, const QString& tabela)
{
    TIBQuery q;
    q.SetDatabase(&c.db);
    q.SQL().SetText(QStringLiteral("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '%1' ORDER BY RDB$FIELD_POSITION")
                        .arg(tabela));
    q.Open();
    QStringList colunas;
    for (; !q.Eof(); q.Next())
        colunas << q.Fields(0).AsString();
    return colunas;
}

QString Expressao(const QString& tabela, const QString& coluna)
{
    const QString codigoFilial = QStringLiteral("'0' || SUBSTRING(CODPROD FROM 2 FOR 5)");
    if (coluna == u"CODEMPRESA" && (tabela == u"FILIAIS" || tabela == u"COMPPROD" || tabela == u"DOCUPAG" || tabela == u"DOCUREC"))
        return QStringLiteral("'00'");
    if (coluna == u"CODPROD" && (tabela == u"PRODUTO" || tabela == u"COMPPROD" || tabela == u"PRODUTODETALHE"))
        return codigoFilial;
    if (coluna == u"CODCLIENTE" || coluna == u"CODFORNEC")
        return QStringLiteral("COALESCE(%1, '')").arg(coluna);
    return coluna;
}

double CpuProprio();

// The reference's statements of one branch, in the order a separation writes its tables: table,
// INSERT ... SELECT into the branch-shaped tables "B<digit>_<table>" of c's database, which this makes.
QList<QPair<QString, QString>> PassosDaReferencia(TConexao& c, const QString& filial)
{
    const QString prefixo = QStringLiteral("B%1_").arg(filial.right(1));
    QString copia = sqlscripts::Load(QStringLiteral("tavrelo.sql"));
    copia.replace(QRegularExpression(QStringLiteral("CREATE TABLE (\\w+)")), QStringLiteral("CREATE TABLE %1\\1").arg(prefixo));
    ExecuteSqlScript(c.db, copia);
    QMap<QString, QStringList> colunas;
    for (const QString& t : kTabelasDaFilial)
        colunas[t] = Colunas(c, t);
    const QString hoje = QDate::currentDate().toString(QStringLiteral("ddMMyyyy"));
    QList<QPair<QString, QString>> passos;
    for (const QString& tabela : kTabelasSelecionadas) {
        const QString selecao = SelecaoDoCopiador(c.db, tabela, filial);
        QStringList expressoes;
        for (const QString& coluna : colunas[tabela])
            expressoes << Expressao(tabela, coluna);
        passos.append({tabela, QStringLiteral("INSERT INTO %1%2 (%3) SELECT %4 FROM (\n%5\n)")
                                   .arg(prefixo, tabela, colunas[tabela].join(QStringLiteral(", ")), expressoes.join(QStringLiteral(", ")),
                                        selecao)});
        if (tabela == u"COMPPROD")
            passos.append({QStringLiteral("MVGERAL"),
                           QStringLiteral("INSERT INTO %1MVGERAL (CODEMPRESA, TIPOAGENTE, CODIGOAGENTE, DOCUMENTO, CODPROD, CODGRADE, "
                                          "DT_MOVIMENTO, TIPOMOV, QUANTIDADE, PRECOCUSTO, PRECOMEDIO) SELECT '00', 'F', '000000', '%2', "
                                          "'0' || SUBSTRING(CODPROD FROM 2 FOR 5), '0000', 'TODAY', '04', ESTOQUE, PRECOCUSTO, "
                                          "PRECOMEDIO FROM (\n%3\n)")
                               .arg(prefixo, hoje, selecao)});
    }
    c.Confirma();
    return passos;
}

// The measures by group and in total; cpu receives the CPU seconds of the timed part.
TMedidas MedeReferencia(const QString& origem, const QString& pasta, double& cpu)
{
    const QString caminho = pasta + QStringLiteral("/REFERENCIA.FB");
    QFile::remove(caminho);
    if (!QFile::copy(origem, caminho))
        throw EVelmoraError(QStringLiteral("cannot copy %1").arg(origem));
    TMedidas medidas;
    TConexao c(caminho);
    // The statements are built before the clock runs; the engine prepares each as it runs it.
    QMap<QString, QList<QPair<QString, QString>>> passos;  // by branch: table, statement
    for (const QString& filial : kFiliais)
        passos[filial] = PassosDaReferencia(c, filial);

    // Group by group as the benchmark runs our separation, each branch in a transaction of its own.
    cpu = 0;
    TMedida& total = medidas[QStringLiteral("Total")];
    for (const QString& grupo : kGruposMedidos) {
        const double cpuAntes = CpuProprio();
        QElapsedTimer relogio;
        relogio.start();
        TMedida& m = medidas[grupo];
        for (const QString& filial : kFiliais) {
            for (const auto& [tabela, sql] : passos[filial])
                if (RotuloDaTabela(tabela) == grupo)
                    m.linhas += c.Executa(sql);
            c.Confirma();
        }
        m.segundos = relogio.nsecsElapsed() / 1e9;
        cpu += CpuProprio() - cpuAntes;
        total.linhas += m.linhas;
        total.segundos += m.segundos;
    }
    return medidas;
}

// ---------------------------------------------------------------------------------------------------
// Child processes: each run in a process of its own, so that its peak memory is its own.

struct TProcesso {
    int codigo = -1;
    double picoMB = 0;
    double segundos = 0;
    double cpu = 0;  // user and system seconds of the process and its threads
};

double SegundosDe(const timeval& t)
{
    return t.tv_sec + t.tv_usec / 1e6;
}

// CPU seconds this process has used so far (user and system).
double CpuProprio()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return SegundosDe(uso.ru_utime) + SegundosDe(uso.ru_stime);
}

// VmHWM of a live process, in MB (0 when it cannot be read).
double PicoDeMemoriaMB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& linha : status.readAll().split('\n'))
        if (linha.startsWith("VmHWM:"))
            return linha.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

TProcesso Executa(const QString& programa, const QStringList& argumentos, const QString& saida, const QString& erros)
{
    QList<QByteArray> args{QFile::encodeName(programa)};
    for (const QString& a : argumentos)
        args << a.toUtf8();
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 1, QFile::encodeName(saida).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&acoes, 2, QFile::encodeName(erros).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer relogio;
    relogio.start();
    pid_t pid = 0;
    const int falha = posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    if (falha != 0)
        throw EVelmoraError(QStringLiteral("cannot run %1").arg(programa));
    // The kernel counts in a child's peak memory the parent's, which the child shared until it started
    // its program (and this process holds a database engine of its own). So the child is stopped just
    // before it ends, while its memory is still there, and its own high-water mark is read.
    const bool rastreado = ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) == 0;
    double picoProprio = 0;
    int estado = 0;
    rusage uso{};
    for (;;) {
        if (wait4(pid, &estado, 0, &uso) < 0) {
            if (errno == EINTR)
                continue;
            throw EVelmoraError(QStringLiteral("cannot wait for %1").arg(programa));
        }
        if (!WIFSTOPPED(estado))
            break;
        const bool saindo = (estado >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8));
        if (saindo)
            picoProprio = PicoDeMemoriaMB(pid);
        // Event stops go on without a signal; a signal that stopped the child is delivered.
        const bool evento = (estado >> 16) != 0;
        ptrace(PTRACE_CONT, pid, nullptr, evento ? 0 : WSTOPSIG(estado));
    }
    TProcesso p;
    p.segundos = relogio.elapsed() / 1000.0;
    p.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    p.picoMB = rastreado && picoProprio > 0 ? picoProprio : uso.ru_maxrss / 1024.0;
    p.cpu = SegundosDe(uso.ru_utime) + SegundosDe(uso.ru_stime);
    return p;
}

// ---------------------------------------------------------------------------------------------------
// The reference with the four branches at once, as the machine can do them: each branch's statements
// in a process of its own (an engine of its own) on a copy of the company database of its own, the
// four started together once each has attached. Its time runs from that start to the last one's end;
// its CPU is the four processes' own while they run their statements.

struct TReferenciaParalela {
    qint64 linhas = 0;
    double segundos = 0;
    double cpu = 0;
};

// The child's side (velmora-bench --copia-interna BANCO COMANDOS): attaches, says "pronto", waits until
// its standard input is closed, runs the JSON array of statements in one transaction, commits, and
// prints the rows they wrote and the CPU seconds that took.
int CopiaInterna(const QString& caminho, const QString& arquivo)
{
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly))
        throw EVelmoraError(QStringLiteral("cannot read ") + arquivo);
    const QJsonArray comandos = QJsonDocument::fromJson(f.readAll()).array();
    TConexao c(caminho);
    Escreve(QStringLiteral("pronto"));
    char byte = 0;
    while (::read(0, &byte, 1) > 0) {
    }
    const double cpuAntes = CpuProprio();
    qint64 linhas = 0;
    for (const QJsonValue& sql : comandos)
        linhas += c.Executa(sql.toString());
    c.Confirma();
    Escreve(QStringLiteral("%1 %2").arg(linhas).arg(CpuProprio() - cpuAntes, 0, 'f', 3));
    return 0;
}

TReferenciaParalela MedeReferenciaParalela(const QString& origem, const QString& pasta)
{
    std::array<QString, 4> caminhos, arquivos;
    for (size_t i = 0; i < caminhos.size(); ++i) {
        caminhos[i] = pasta + QStringLiteral("/REFERENCIA-") + kFiliais[i] + QStringLiteral(".FB");
        arquivos[i] = pasta + QStringLiteral("/referencia-") + kFiliais[i] + QStringLiteral(".json");
        QFile::remove(caminhos[i]);
        if (!QFile::copy(origem, caminhos[i]))
            throw EVelmoraError(QStringLiteral("cannot copy %1").arg(origem));
        QJsonArray comandos;
        {
            TConexao c(caminhos[i]);
            for (const auto& passo : PassosDaReferencia(c, kFiliais[i]))
                comandos.append(passo.second);
        }
        QFile f(arquivos[i]);
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(comandos).toJson()) < 0)
            throw EVelmoraError(QStringLiteral("cannot write ") + arquivos[i]);
    }
    std::array<QProcess, 4> filhos;
    const auto falhou = [&](size_t i, const QString& quando) {
        for (QProcess& outro : filhos)
            if (outro.state() != QProcess::NotRunning) {
                outro.kill();
                outro.waitForFinished();
            }
        return EVelmoraError(QStringLiteral("the in-engine copy of branch %1 %2: %3")
                                 .arg(kFiliais[i], quando, QString::fromUtf8(filhos[i].readAllStandardError()).trimmed()));
    };
    for (size_t i = 0; i < filhos.size(); ++i)
        filhos[i].start(QCoreApplication::applicationFilePath(), {QStringLiteral("--copia-interna"), caminhos[i], arquivos[i]});
    for (size_t i = 0; i < filhos.size(); ++i) {
        while (!filhos[i].canReadLine())
            if (!filhos[i].waitForReadyRead(120000))
                throw falhou(i, QStringLiteral("did not start"));
        filhos[i].readLine();
    }
    QElapsedTimer relogio;
    relogio.start();
    for (QProcess& filho : filhos)
        filho.closeWriteChannel();
    TReferenciaParalela r;
    for (size_t i = 0; i < filhos.size(); ++i) {
        if (!filhos[i].waitForFinished(-1) || filhos[i].exitStatus() != QProcess::NormalExit || filhos[i].exitCode() != 0)
            throw falhou(i, QStringLiteral("failed"));
        r.segundos = relogio.nsecsElapsed() / 1e9;
        const QStringList campos = QString::fromUtf8(filhos[i].readAllStandardOutput()).trimmed().split(u' ');
        r.linhas += campos.value(0).toLongLong();
        r.cpu += campos.value(1).toDouble();
    }
    for (size_t i = 0; i < caminhos.size(); ++i)
        QFile::remove(caminhos[i]);
    return r;
}

// The quickest of n runs.
TReferenciaParalela MedeReferenciaParalela(const QString& origem, const QString& pasta, int repeticoes)
{
    TReferenciaParalela melhor;
    for (int i = 0; i < repeticoes; ++i) {
        const TReferenciaParalela r = MedeReferenciaParalela(origem, pasta);
        if (i == 0 || r.segundos < melhor.segundos)
            melhor = r;
    }
    return melhor;
}

QJsonObject LeJson(const QString& caminho)
{
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QString Conteudo(const QString& caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

// Groups of a run report: rows written and seconds of the copy loops; the total is the run's own
// time from start to end, everything included (connections, clearing, counting, commits, triggers).
// The copy loops' seconds leave out the reading that counting a selection does.
TMedidas MedidasDoRelatorio(const QJsonObject& r)
{
    TMedidas medidas;
    for (const QJsonValue& f : r.value(QStringLiteral("filiais")).toArray())
        for (const QJsonValue& t : f.toObject().value(QStringLiteral("tabelas")).toArray()) {
            const QJsonObject o = t.toObject();
            TMedida& m = medidas[RotuloDaTabela(o.value(QStringLiteral("tabela")).toString())];
            m.linhas += o.value(QStringLiteral("gravadas")).toInteger();
            m.segundos += o.value(QStringLiteral("segundos")).toDouble();
        }
    const QJsonObject totais = r.value(QStringLiteral("totais")).toObject();
    medidas[QStringLiteral("Total")] = {totais.value(QStringLiteral("linhasGravadas")).toInteger(), totais.value(QStringLiteral("segundos")).toDouble()};
    return medidas;
}

void NovasFiliais(const QString& modelo, const QString& pasta)
{
    for (const QString& filial : kFiliais) {
        const QString caminho = pasta + QStringLiteral("/FILIAL") + filial + QStringLiteral(".FB");
        QFile::remove(caminho);
        if (!QFile::copy(modelo, caminho))
            throw EVelmoraError(QStringLiteral("cannot copy %1").arg(modelo));
    }
}

QStringList TodasAsOpcoes()
{
    QStringList opcoes;
    for (const TGrupoSeparacao& grupo : kGrupos)
        opcoes << grupo.opcao;
    return opcoes;
}
const QStringList kTodasAsOpcoes = TodasAsOpcoes();
// velmora-cli's option for one branch at a time.
const QStringList kSequencial = {QStringLiteral("--sequencial")};

// The option of each group (the branches table is copied on every run).
QStringList OpcoesDoGrupo(const QString& grupo)
{
    const int i = kGruposMedidos.indexOf(grupo);
    return i > 0 ? QStringList{kTodasAsOpcoes[i - 1]} : QStringList{};
}

// servidor: a connection-string prefix ("localhost:") put before every database's path, or empty.
QStringList ArgumentosDaSeparacao(const QString& origem, const QString& pasta, const QString& relatorio,
                                  const QStringList& opcoes = kTodasAsOpcoes, const QString& servidor = {})
{
    QStringList args = {QStringLiteral("--origem"), servidor + origem};
    for (const QString& filial : kFiliais)
        args << QStringLiteral("--filial") + filial << servidor + pasta + QStringLiteral("/FILIAL") + filial + QStringLiteral(".FB");
    return args + opcoes + QStringList{QStringLiteral("--relatorio"), relatorio};
}

// The velmora-cli that is measured: this tree's, or another build's named by VELMORA_BENCH_CLI (to
// measure a change against the same reference in one run).
QString ProgramaCli()
{
    const QString outro = qEnvironmentVariable("VELMORA_BENCH_CLI");
    return outro.isEmpty() ? QStringLiteral(VELMORA_CLI) : outro;
}

// One separation through velmora-cli on fresh branch files.
TProcesso SeparaComCli(const QString& origem, const QString& modelo, const QString& pasta, const QStringList& opcoes, QJsonObject& relatorio,
                       const QString& servidor)
{
    NovasFiliais(modelo, pasta);
    const QString arquivo = pasta + QStringLiteral("/relatorio-cli.json");
    const TProcesso p = Executa(ProgramaCli(), ArgumentosDaSeparacao(origem, pasta, arquivo, opcoes, servidor), pasta + QStringLiteral("/cli.out"),
                                pasta + QStringLiteral("/cli.err"));
    relatorio = LeJson(arquivo);
    if (p.codigo != 0)
        throw EVelmoraError(QStringLiteral("velmora-cli ended with %1: %2").arg(p.codigo).arg(Conteudo(pasta + QStringLiteral("/cli.err"))));
    return p;
}

QString Taxa(const TMedida& m)
{
    return m.segundos > 0 ? QString::number(qRound64(m.linhas / m.segundos)) : QStringLiteral("-");
}

double TaxaDe(const TMedida& m)
{
    return m.segundos > 0 ? m.linhas / m.segundos : 0;
}

struct TOpcoes {
    int tamanho = 200000;
    QString pasta;
    int repeticoes = 1;
    bool dobro = false;
    bool janela = true;
    bool manter = false;
    bool semIndices = false;
    bool servidor = false;
    bool soPrevia = false;
    int latenciaMs = -1;  // --latencia: the delayed link's delay each way; -1 none
    bool compressao = false;  // --compressao: the delayed link also with wire compression
    bool soServidor = false;
    bool soLadoALado = false;  // --so-lado-a-lado: only the side-by-side run against the reference four at once
    bool soCopia = false;  // --copia: only the copy's cases
};

// ---------------------------------------------------------------------------------------------------
// The preview against what it cannot do without: reading once, to the end, every selection the
// copiers of the four branches would open (a selection that several branches share, as the clients',
// once), and counting the rows each branch table holds now.

// The distinct selections, in the order a separation meets them.
QStringList SelecoesDistintas(const QString& origem)
{
    QStringList selecoes;
    TConexao c(origem);
    for (const QString& filial : kFiliais)
        for (const QString& tabela : kTabelasSelecionadas)
            if (const QString sql = SelecaoDoCopiador(c.db, tabela, filial); !selecoes.contains(sql))
                selecoes << sql;
    return selecoes;
}

// The plain reading itself, in a process of its own as the preview runs in one (the engine's start
// and first attach are in both): the selections of the JSON array in arquivo read to the end on the
// source, then every branch table counted. Prints the rows read.
int LeituraSimples(const QString& arquivo, const QString& origem, const QString& pasta)
{
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly))
        throw EVelmoraError(QStringLiteral("cannot read ") + arquivo);
    qint64 linhas = 0;
    TConexao fonte(origem);
    for (const QJsonValue& sql : QJsonDocument::fromJson(f.readAll()).array()) {
        TIBQuery q;
        q.SetDatabase(&fonte.db);
        q.SetUniDirectional(true);
        q.SQL().SetText(sql.toString());
        q.Open();
        for (; !q.Eof(); q.Next())
            ++linhas;
    }
    for (const QString& filial : kFiliais) {
        TConexao destino(pasta + QStringLiteral("/FILIAL") + filial + QStringLiteral(".FB"));
        for (const QString& tabela : kTabelasDaFilial)
            destino.Executa(QStringLiteral("SELECT COUNT(*) FROM ") + tabela);
    }
    Escreve(QString::number(linhas));
    return 0;
}

// What a branch holds, to compare two runs' branches byte for byte (velmora-bench --resumo BANCO...):
// for each branch table its row count and a digest of its rows in any order (each row's null flags and
// stored bytes, blob contents included, as the engine keeps them).
int ResumoFiliais(const QStringList& bancos)
{
    for (const QString& banco : bancos) {
        TConexao c(banco);
        for (const QString& tabela : kTabelasDaFilial) {
            TIBQuery q;
            q.SetDatabase(&c.db);
            q.SetUniDirectional(true);
            q.SQL().SetText(QStringLiteral("SELECT * FROM ") + tabela);
            q.Open();
            std::vector<QByteArray> linhas;
            for (; !q.Eof(); q.Next()) {
                QCryptographicHash linha(QCryptographicHash::Sha1);
                for (int i = 0; i < q.FieldCount(); ++i) {
                    const TField& campo = q.Fields(i);
                    const QByteArray bytes = campo.StoredBytes();
                    const qint64 tamanho = campo.IsNull() ? -1 : bytes.size();
                    linha.addData(QByteArrayView(reinterpret_cast<const char*>(&tamanho), sizeof tamanho));
                    linha.addData(bytes);
                }
                linhas.push_back(linha.result());
            }
            std::sort(linhas.begin(), linhas.end());
            QCryptographicHash todas(QCryptographicHash::Sha1);
            for (const QByteArray& linha : linhas)
                todas.addData(linha);
            Escreve(QStringLiteral("%1 %2 %3 %4").arg(QFileInfo(banco).fileName(), tabela).arg(linhas.size()).arg(QString::fromLatin1(todas.result().toHex())));
        }
    }
    return 0;
}

// velmora-cli --previa with every group, on fresh branch files, against the plain reading; the
// quickest of opcoes.repeticoes runs of each.
void MedePrevia(const TOpcoes& opcoes, const QString& origem, const QString& modelo, const QString& pasta)
{
    NovasFiliais(modelo, pasta);
    const QStringList selecoes = SelecoesDistintas(origem);
    const QString arquivoSelecoes = pasta + QStringLiteral("/selecoes.json");
    {
        QFile f(arquivoSelecoes);
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(QJsonArray::fromStringList(selecoes)).toJson()) < 0)
            throw EVelmoraError(QStringLiteral("cannot write ") + arquivoSelecoes);
    }
    TProcesso leitura, previa;
    double segundosDoRelatorio = 0;  // the preview's own time, from its start to its end, without the process's start
    for (int i = 0; i < opcoes.repeticoes; ++i) {
        const TProcesso l = Executa(QCoreApplication::applicationFilePath(),
                                    {QStringLiteral("--leitura-simples"), arquivoSelecoes, origem, pasta},
                                    pasta + QStringLiteral("/leitura.out"), pasta + QStringLiteral("/leitura.err"));
        if (l.codigo != 0)
            throw EVelmoraError(QStringLiteral("the plain reading ended with %1: %2").arg(l.codigo).arg(Conteudo(pasta + QStringLiteral("/leitura.err"))));
        if (i == 0 || l.segundos < leitura.segundos)
            leitura = l;
        const QString arquivo = pasta + QStringLiteral("/previa.json");
        const TProcesso p = Executa(ProgramaCli(), ArgumentosDaSeparacao(origem, pasta, arquivo) + QStringList{QStringLiteral("--previa")},
                                    pasta + QStringLiteral("/previa.out"), pasta + QStringLiteral("/previa.err"));
        if (p.codigo != 0)
            throw EVelmoraError(QStringLiteral("velmora-cli --previa ended with %1: %2").arg(p.codigo).arg(Conteudo(pasta + QStringLiteral("/previa.err"))));
        if (i == 0 || p.segundos < previa.segundos) {
            previa = p;
            const QJsonObject r = LeJson(arquivo);
            segundosDoRelatorio = QDateTime::fromString(r.value(QStringLiteral("inicio")).toString(), Qt::ISODateWithMs)
                                      .msecsTo(QDateTime::fromString(r.value(QStringLiteral("fim")).toString(), Qt::ISODateWithMs)) / 1000.0;
        }
    }
    Escreve(QStringLiteral("prévia (velmora-cli --previa, todos os grupos, as quatro filiais): %1 s (do início ao fim do relatório %2 s), "
                           "CPU %3 s; leitura simples: %4 s, CPU %5 s (num processo próprio: %6 seleções distintas dos copiadores lidas "
                           "uma vez até o fim, %7 linhas, e COUNT(*) das %8 tabelas de cada filial); prévia / leitura = %9")
                .arg(previa.segundos, 0, 'f', 2)
                .arg(segundosDoRelatorio, 0, 'f', 2)
                .arg(previa.cpu, 0, 'f', 2)
                .arg(leitura.segundos, 0, 'f', 2)
                .arg(leitura.cpu, 0, 'f', 2)
                .arg(selecoes.size())
                .arg(Conteudo(pasta + QStringLiteral("/leitura.out")))
                .arg(kTabelasDaFilial.size())
                .arg(leitura.segundos > 0 ? previa.segundos / leitura.segundos : 0, 0, 'f', 2));
}

// The best of several runs of a separation: the one that took least time from start to end.
struct TSeparacao {
    TProcesso processo;
    TMedidas medidas;
    double Segundos() const { return medidas.value(QStringLiteral("Total")).segundos; }
};

TSeparacao SeparaComCli(const QString& origem, const QString& modelo, const QString& pasta, int repeticoes,
                        const QStringList& opcoes = kTodasAsOpcoes, const QString& servidor = {})
{
    TSeparacao melhor;
    for (int i = 0; i < repeticoes; ++i) {
        QJsonObject relatorio;
        TSeparacao s;
        s.processo = SeparaComCli(origem, modelo, pasta, opcoes, relatorio, servidor);
        s.medidas = MedidasDoRelatorio(relatorio);
        if (i == 0 || s.Segundos() < melhor.Segundos())
            melhor = s;
    }
    return melhor;
}

#ifdef VELMORA_BENCH_JANELA
// The same separation through the main window (offscreen), on fresh branch files, the best of
// repeticoes; servidor as for velmora-cli.
TSeparacao SeparaComJanela(const QString& origem, const QString& modelo, const QString& pasta, int repeticoes, const QString& servidor = {})
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TSeparacao melhor;
    for (int i = 0; i < repeticoes; ++i) {
        NovasFiliais(modelo, pasta);
        const QString arquivo = pasta + QStringLiteral("/relatorio-janela.json");
        TSeparacao s;
        s.processo = Executa(QStringLiteral(VELMORA_BENCH_JANELA), ArgumentosDaSeparacao(origem, pasta, arquivo, kTodasAsOpcoes, servidor),
                             pasta + QStringLiteral("/janela.out"), pasta + QStringLiteral("/janela.err"));
        if (s.processo.codigo != 0)
            throw EVelmoraError(QStringLiteral("the window's run ended with %1: %2")
                                    .arg(s.processo.codigo)
                                    .arg(Conteudo(pasta + QStringLiteral("/janela.err"))));
        s.medidas = MedidasDoRelatorio(LeJson(arquivo));
        if (i == 0 || s.Segundos() < melhor.Segundos())
            melhor = s;
    }
    return melhor;
}

// The window's figures against velmora-cli's on the same databases (both side by side).
void EscreveJanela(const QString& onde, const TSeparacao& janela, const TSeparacao& cli)
{
    Escreve(QStringLiteral("janela (offscreen)%1: %2 s, CPU %3 s, %4 linhas/s; custo da janela: %5 × o velmora-cli lado a lado "
                           "(%6 s; CPU: %7 ×); memória de pico %8 MB contra %9 MB")
                .arg(onde)
                .arg(janela.Segundos(), 0, 'f', 1)
                .arg(janela.processo.cpu, 0, 'f', 1)
                .arg(Taxa(janela.medidas.value(QStringLiteral("Total"))))
                .arg(cli.Segundos() > 0 ? janela.Segundos() / cli.Segundos() : 0, 0, 'f', 3)
                .arg(cli.Segundos(), 0, 'f', 1)
                .arg(cli.processo.cpu > 0 ? janela.processo.cpu / cli.processo.cpu : 0, 0, 'f', 3)
                .arg(janela.processo.picoMB, 0, 'f', 1)
                .arg(cli.processo.picoMB, 0, 'f', 1));
}
#endif

// Removes the databases of the copies beside the branches of pasta.
void SemCopias(const QString& pasta)
{
    for (const QString& filial : kFiliais)
        QFile::remove(pasta + QStringLiteral("/FILIAL") + filial + QStringLiteral(".FB.copias.fdb"));
}

// One velmora-cli separation (every group) on the branches as they are, without NovasFiliais.
TProcesso SeparaDeNovo(const QString& origem, const QString& pasta, const QStringList& extras, const QString& servidor = {})
{
    const QString arquivo = pasta + QStringLiteral("/relatorio-cli.json");
    const TProcesso p = Executa(QStringLiteral(VELMORA_CLI), ArgumentosDaSeparacao(origem, pasta, arquivo, kTodasAsOpcoes + extras, servidor),
                                pasta + QStringLiteral("/cli.out"), pasta + QStringLiteral("/cli.err"));
    if (p.codigo != 0)
        throw EVelmoraError(QStringLiteral("velmora-cli ended with %1: %2").arg(p.codigo).arg(Conteudo(pasta + QStringLiteral("/cli.err"))));
    return p;
}

// The copy of what a separation replaces: a separation over empty branches and a second one over
// branches that already hold a first, each with the copy and without it (--sem-copia), and the undo
// of the second (velmora-cli --desfazer) against the separation of the same rows. The quickest of
// the repetitions; the process's wall time and peak memory.
void MedeCopia(const TOpcoes& opcoes, const QString& origem, const QString& modelo, const QString& pasta, const QString& servidor = {})
{
    struct TCaso {
        double segundos = 0, picoMB = 0;
    };
    auto melhor = [&](const std::function<TProcesso()>& mede) {
        TCaso caso;
        for (int i = 0; i < opcoes.repeticoes; ++i) {
            const TProcesso p = mede();
            if (i == 0 || p.segundos < caso.segundos)
                caso = {p.segundos, p.picoMB};
        }
        return caso;
    };
    const QStringList semCopia = {QStringLiteral("--sem-copia")};
    const TCaso vaziaCom = melhor([&] {
        NovasFiliais(modelo, pasta);
        SemCopias(pasta);
        return SeparaDeNovo(origem, pasta, {}, servidor);
    });
    const TCaso vaziaSem = melhor([&] {
        NovasFiliais(modelo, pasta);
        SemCopias(pasta);
        return SeparaDeNovo(origem, pasta, semCopia, servidor);
    });
    const TCaso cheiaSem = melhor([&] {
        NovasFiliais(modelo, pasta);
        SemCopias(pasta);
        SeparaDeNovo(origem, pasta, semCopia, servidor);
        return SeparaDeNovo(origem, pasta, semCopia, servidor);
    });
    TCaso desfazer;
    const TCaso cheiaCom = melhor([&] {
        NovasFiliais(modelo, pasta);
        SemCopias(pasta);
        SeparaDeNovo(origem, pasta, semCopia, servidor);
        return SeparaDeNovo(origem, pasta, {}, servidor);
    });
    {
        // Undo the last of those: the four branches, one after another, as --desfazer goes.
        QStringList args = {QStringLiteral("--desfazer")};
        for (const QString& filial : kFiliais)
            args << QStringLiteral("--filial") + filial << servidor + pasta + QStringLiteral("/FILIAL") + filial + QStringLiteral(".FB");
        const TProcesso p = Executa(QStringLiteral(VELMORA_CLI), args, pasta + QStringLiteral("/cli.out"), pasta + QStringLiteral("/cli.err"));
        if (p.codigo != 0)
            throw EVelmoraError(QStringLiteral("velmora-cli --desfazer ended with %1: %2").arg(p.codigo).arg(Conteudo(pasta + QStringLiteral("/cli.err"))));
        desfazer = {p.segundos, p.picoMB};
    }
    const TCaso sequencialSem = melhor([&] {
        NovasFiliais(modelo, pasta);
        SemCopias(pasta);
        SeparaDeNovo(origem, pasta, semCopia, servidor);
        return SeparaDeNovo(origem, pasta, semCopia + kSequencial, servidor);
    });
    const QString onde = servidor.isEmpty() ? QStringLiteral("motor embutido") : QStringLiteral("servidor ") + servidor;
    auto linha = [](const QString& nome, const TCaso& com, const TCaso& sem) {
        return QStringLiteral("  %1 com a cópia %2 s (%3 MB), sem ela %4 s (%5 MB): com/sem %6")
            .arg(nome, -38)
            .arg(com.segundos, 0, 'f', 2)
            .arg(com.picoMB, 0, 'f', 0)
            .arg(sem.segundos, 0, 'f', 2)
            .arg(sem.picoMB, 0, 'f', 0)
            .arg(sem.segundos > 0 ? com.segundos / sem.segundos : 0, 0, 'f', 3);
    };
    Escreve(QStringLiteral("cópia do que a separação substitui (%1, filiais lado a lado):").arg(onde));
    Escreve(linha(QStringLiteral("separação sobre filiais vazias:"), vaziaCom, vaziaSem));
    Escreve(linha(QStringLiteral("segunda separação (filiais cheias):"), cheiaCom, cheiaSem));
    Escreve(QStringLiteral("  desfazer a segunda (uma filial de cada vez): %1 s (%2 MB); a separação --sequencial das mesmas linhas: "
                           "%3 s; desfazer/separação %4")
                .arg(desfazer.segundos, 0, 'f', 2)
                .arg(desfazer.picoMB, 0, 'f', 0)
                .arg(sequencialSem.segundos, 0, 'f', 2)
                .arg(sequencialSem.segundos > 0 ? desfazer.segundos / sequencialSem.segundos : 0, 0, 'f', 3));
}

// The same separation of a company database with no index or key at all: without them Firebird must
// plan every selection from full reads of the tables, which must stay near-linear.
void MedeSemIndices(const TOpcoes& opcoes, const QString& pasta, const QString& modelo, const TSeparacao& comIndices)
{
    const QString pastaSem = pasta + QStringLiteral("/sem-indices");
    QDir().mkpath(pastaSem);
    const QString origemSem = pastaSem + QStringLiteral("/EMPRESA.FB");
    QFile::remove(origemSem);
    QElapsedTimer relogio;
    relogio.start();
    CriaOrigem(origemSem, opcoes.tamanho, false);
    Escreve(QStringLiteral("origem sem índices nem chaves criada em %1 s").arg(relogio.elapsed() / 1000.0, 0, 'f', 1));
    const TSeparacao sem = SeparaComCli(origemSem, modelo, pastaSem, opcoes.repeticoes);
    const TMedida total = sem.medidas.value(QStringLiteral("Total"));
    Escreve(QStringLiteral("sem índices: %1 linhas em %2 s (CPU %3 s), %4 linhas/s; %5 × o tempo da separação com índices")
                .arg(total.linhas)
                .arg(total.segundos, 0, 'f', 1)
                .arg(sem.processo.cpu, 0, 'f', 1)
                .arg(Taxa(total))
                .arg(comIndices.Segundos() > 0 ? sem.Segundos() / comIndices.Segundos() : 0, 0, 'f', 2));
}

// scripts/servidor-firebird.sh with one command; its standard output.
QString ScriptDoServidor(const QString& comando, int& codigo)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(VELMORA_SERVIDOR_SCRIPT), {comando});
    p.waitForFinished(60000);
    codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll()).trimmed();
}

QString ValorDoEstado(const QString& estado, const QString& chave)
{
    for (const QString& linha : estado.split(u'\n'))
        if (linha.startsWith(chave + u'='))
            return linha.mid(chave.size() + 1);
    return {};
}

// The separation through the project's latency proxy in front of the server: with no delay, each group
// in a run of its own and the whole, counting the round trips; then the whole with the delay, side by
// side. Round trips per 1,000 rows of a group leave out the fixed cost of a run (the run of the
// branches table alone).
void MedeLatencia(const TOpcoes& opcoes, const QString& origem, const QString& modelo, const QString& pasta, int portaServidor,
                  double segundosDireto)
{
    struct TMedidaProxy {
        TSeparacao separacao;
        qint64 pedidos = 0;
        qint64 bytes = 0;
    };
    const auto mede = [&](int atrasoMs, const QStringList& grupos) {
        TMedidaProxy melhor;
        for (int i = 0; i < opcoes.repeticoes; ++i) {
            TProxyLatencia proxy(static_cast<std::uint16_t>(portaServidor), atrasoMs);
            TMedidaProxy m;
            m.separacao = SeparaComCli(origem, modelo, pasta, 1, grupos, QStringLiteral("localhost/%1:").arg(proxy.Porta()));
            m.pedidos = proxy.Pedidos();
            m.bytes = proxy.BytesDoCliente() + proxy.BytesDoServidor();
            if (i == 0 || m.separacao.Segundos() < melhor.separacao.Segundos())
                melhor = m;
        }
        return melhor;
    };
    TMedidaProxy fixo;
    try {
        // The blocks a run sends are sized for the link it measures: the round trips are counted on it.
        Escreve(QStringLiteral("latência: pedidos (idas e voltas) pelo proxy com %1 ms em cada sentido, cada grupo numa separação só dele")
                    .arg(opcoes.latenciaMs));
        Escreve(QStringLiteral("%1 %2 %3 %4 %5")
                    .arg(QStringLiteral("grupo"), -18)
                    .arg(QStringLiteral("linhas"), 10)
                    .arg(QStringLiteral("pedidos"), 10)
                    .arg(QStringLiteral("por 1000 linhas"), 16)
                    .arg(QStringLiteral("segundos"), 10));
        for (const QString& grupo : kGruposMedidos) {
            const TMedidaProxy m = mede(opcoes.latenciaMs, OpcoesDoGrupo(grupo));
            if (grupo == kGruposMedidos.first()) {
                fixo = m;
                Escreve(QStringLiteral("%1 %2 %3 %4 %5   (custo fixo de uma separação)")
                            .arg(grupo, -18)
                            .arg(m.separacao.medidas.value(grupo).linhas, 10)
                            .arg(m.pedidos, 10)
                            .arg(QString(), 16)
                            .arg(m.separacao.Segundos(), 10, 'f', 1));
                continue;
            }
            const qint64 linhas = m.separacao.medidas.value(grupo).linhas;
            const qint64 pedidos = qMax<qint64>(0, m.pedidos - fixo.pedidos);
            Escreve(QStringLiteral("%1 %2 %3 %4 %5")
                        .arg(grupo, -18)
                        .arg(linhas, 10)
                        .arg(pedidos, 10)
                        .arg(linhas > 0 ? 1000.0 * pedidos / linhas : 0, 16, 'f', 1)
                        .arg(qMax(0.0, m.separacao.Segundos() - fixo.separacao.Segundos()), 10, 'f', 1));
        }
        const TMedidaProxy zero = mede(0, kTodasAsOpcoes);  // the proxy's own cost in both
        const TMedidaProxy atrasada = mede(opcoes.latenciaMs, kTodasAsOpcoes);
        const TMedida t0 = zero.separacao.medidas.value(QStringLiteral("Total"));
        const TMedida tn = atrasada.separacao.medidas.value(QStringLiteral("Total"));
        Escreve(QStringLiteral("latência de %1 ms em cada sentido (ida e volta %2 ms), filiais lado a lado: %3 s contra %4 s sem atraso "
                               "(%5 ×); %6 linhas/s contra %7; %8 pedidos (%9 por 1000 linhas), %10 MB trafegados")
                    .arg(opcoes.latenciaMs)
                    .arg(2 * opcoes.latenciaMs)
                    .arg(tn.segundos, 0, 'f', 1)
                    .arg(t0.segundos, 0, 'f', 1)
                    .arg(t0.segundos > 0 ? tn.segundos / t0.segundos : 0, 0, 'f', 2)
                    .arg(Taxa(tn))
                    .arg(Taxa(t0))
                    .arg(atrasada.pedidos)
                    .arg(tn.linhas > 0 ? 1000.0 * atrasada.pedidos / tn.linhas : 0, 0, 'f', 1)
                    .arg(atrasada.bytes / 1e6, 0, 'f', 1));
#ifdef VELMORA_BENCH_JANELA
        if (opcoes.janela) {
            TSeparacao janela;
            for (int i = 0; i < opcoes.repeticoes; ++i) {
                TProxyLatencia proxy(static_cast<std::uint16_t>(portaServidor), opcoes.latenciaMs);
                const TSeparacao s = SeparaComJanela(origem, modelo, pasta, 1, QStringLiteral("localhost/%1:").arg(proxy.Porta()));
                if (i == 0 || s.Segundos() < janela.Segundos())
                    janela = s;
            }
            EscreveJanela(QStringLiteral(" com o mesmo atraso"), janela, atrasada.separacao);
        }
#endif
        if (segundosDireto > 0)
            Escreve(QStringLiteral("o mesmo com atraso contra a separação direta pelo servidor, sem o proxy (%1 s): %2 ×")
                        .arg(segundosDireto, 0, 'f', 1)
                        .arg(tn.segundos / segundosDireto, 0, 'f', 2));
        if (!opcoes.compressao)
            return;
        // Wire compression, asked for by every connection of the child (velmora-cli --compressao).
        qputenv("VELMORA_COMPRESSAO", "1");
        const TMedidaProxy comprimida = mede(opcoes.latenciaMs, kTodasAsOpcoes);
        qunsetenv("VELMORA_COMPRESSAO");
        const TMedida tc = comprimida.separacao.medidas.value(QStringLiteral("Total"));
        Escreve(QStringLiteral("com compressão (WireCompression) e o mesmo atraso: %1 s contra %2 s sem ela; %3 MB trafegados contra %4 MB; "
                               "CPU do velmora-cli %5 s contra %6 s")
                    .arg(tc.segundos, 0, 'f', 1)
                    .arg(tn.segundos, 0, 'f', 1)
                    .arg(comprimida.bytes / 1e6, 0, 'f', 1)
                    .arg(atrasada.bytes / 1e6, 0, 'f', 1)
                    .arg(comprimida.separacao.processo.cpu, 0, 'f', 1)
                    .arg(atrasada.separacao.processo.cpu, 0, 'f', 1));
    } catch (const std::exception& erro) {
        Escreve(QStringLiteral("latência: a medida falhou: ") + MessageOf(erro));
    }
}

// The same separation with every database as localhost:path through a Firebird server on this
// machine: started for the run when none listens, and then stopped; one already running is used as it
// is (with the login of ISC_USER / ISC_PASSWORD, or VELMORA_FB_PASSWORD).
void MedeServidor(const TOpcoes& opcoes, const QString& origem, const QString& modelo, const QString& pasta, const TSeparacao& embutida)
{
    int codigo = 0;
    const QString antes = ScriptDoServidor(QStringLiteral("status"), codigo);
    if (ValorDoEstado(antes, QStringLiteral("instalado")) != u"sim" && codigo != 0) {
        Escreve(QStringLiteral("servidor: o servidor Firebird não está instalado (instale com: sudo apt-get install firebird3.0-server); "
                               "parte pulada"));
        return;
    }
    const QString inicio = ScriptDoServidor(QStringLiteral("start"), codigo);
    if (codigo != 0) {
        Escreve(QStringLiteral("servidor: não foi possível iniciá-lo; parte pulada: ") + inicio);
        return;
    }
    // Stops, whatever happens, the server this run started, and no other.
    struct TParada {
        bool iniciado;
        ~TParada()
        {
            int c = 0;
            if (iniciado)
                Escreve(ScriptDoServidor(QStringLiteral("stop"), c));
        }
    } parada{false};
    Escreve(inicio);
    const QString estado = ScriptDoServidor(QStringLiteral("status"), codigo);
    // Started by this run: the script's own server now, and not before (another program's server on
    // the port asked for does not make it someone else's).
    parada.iniciado = ValorDoEstado(antes, QStringLiteral("nosso")) != u"sim" && ValorDoEstado(estado, QStringLiteral("nosso")) == u"sim";
    QByteArray senha = qgetenv("VELMORA_FB_PASSWORD");
    if (senha.isEmpty() && ValorDoEstado(estado, QStringLiteral("nosso")) == u"sim") {
        QFile arquivo(ValorDoEstado(estado, QStringLiteral("senha_arquivo")));
        if (arquivo.open(QIODevice::ReadOnly))
            senha = arquivo.readAll();
    }
    if (!senha.isEmpty()) {
        qputenv("ISC_USER", "SYSDBA");
        qputenv("ISC_PASSWORD", senha);
    }
    const QString pastaServidor = pasta + QStringLiteral("/servidor");
    QDir().mkpath(pastaServidor);
    bool portaValida = false;
    const int porta = ValorDoEstado(estado, QStringLiteral("porta")).toInt(&portaValida);
    const QString prefixo = !portaValida || porta == 3050 ? QStringLiteral("localhost:") : QStringLiteral("localhost/%1:").arg(porta);
    if (opcoes.soCopia) {
        // Only the copy's cases, through the server (the server's own figures are the full run's).
        try {
            MedeCopia(opcoes, origem, modelo, pastaServidor, prefixo);
        } catch (const std::exception& e) {
            Escreve(QStringLiteral("servidor: a medida da cópia falhou: ") + MessageOf(e));
        }
        return;
    }
    TSeparacao s;
    try {
        s = SeparaComCli(origem, modelo, pastaServidor, opcoes.repeticoes, kTodasAsOpcoes, prefixo);
    } catch (const std::exception& erro) {
        Escreve(QStringLiteral("servidor: a separação falhou (a senha do SYSDBA de um servidor já rodando vem de ISC_PASSWORD ou "
                               "VELMORA_FB_PASSWORD): ") + MessageOf(erro));
        return;
    }
    const TMedida total = s.medidas.value(QStringLiteral("Total"));
    const double razao = TaxaDe(embutida.medidas.value(QStringLiteral("Total"))) > 0
                             ? TaxaDe(total) / TaxaDe(embutida.medidas.value(QStringLiteral("Total")))
                             : 0;
    Escreve(QStringLiteral("servidor (localhost:caminho): %1 linhas em %2 s (CPU do velmora-cli %3 s), %4 linhas/s; "
                           "%5 × a taxa do motor embutido")
                .arg(total.linhas)
                .arg(total.segundos, 0, 'f', 1)
                .arg(s.processo.cpu, 0, 'f', 1)
                .arg(Taxa(total))
                .arg(razao, 0, 'f', 3));
#ifdef VELMORA_BENCH_JANELA
    if (opcoes.janela) {
        try {
            EscreveJanela(QStringLiteral(" pelo servidor"), SeparaComJanela(origem, modelo, pastaServidor, opcoes.repeticoes, prefixo), s);
        } catch (const std::exception& erro) {
            Escreve(QStringLiteral("janela pelo servidor: a separação falhou: ") + MessageOf(erro));
        }
    }
#endif
    if (opcoes.latenciaMs >= 0)
        MedeLatencia(opcoes, origem, modelo, pastaServidor, portaValida ? porta : 3050, total.segundos);
}

void EscreveReferenciaParalela(const TReferenciaParalela& r)
{
    Escreve(QStringLiteral("referência com as quatro filiais ao mesmo tempo (os mesmos INSERT ... SELECT, um processo e uma cópia do "
                           "banco por filial): %1 linhas em %2 s, CPU %3 s")
                .arg(r.linhas)
                .arg(r.segundos, 0, 'f', 2)
                .arg(r.cpu, 0, 'f', 2));
}

// The side-by-side run against the reference four at once: its time, and its CPU per row written.
void ComparaComAsQuatroAoMesmoTempo(const TSeparacao& lado, const TReferenciaParalela& r)
{
    const TMedida total = lado.medidas.value(QStringLiteral("Total"));
    const double cpuLinha = total.linhas > 0 ? 1e6 * lado.processo.cpu / total.linhas : 0;
    const double cpuLinhaRef = r.linhas > 0 ? 1e6 * r.cpu / r.linhas : 0;
    Escreve(QStringLiteral("lado a lado / as quatro ao mesmo tempo: tempo %1 s / %2 s = %3 ×; CPU (usuário + sistema) por linha "
                           "%4 µs / %5 µs = %6 ×%7")
                .arg(total.segundos, 0, 'f', 2)
                .arg(r.segundos, 0, 'f', 2)
                .arg(r.segundos > 0 ? total.segundos / r.segundos : 0, 0, 'f', 2)
                .arg(cpuLinha, 0, 'f', 2)
                .arg(cpuLinhaRef, 0, 'f', 2)
                .arg(cpuLinhaRef > 0 ? cpuLinha / cpuLinhaRef : 0, 0, 'f', 2)
                .arg(total.linhas != r.linhas ? QStringLiteral("  (linhas: %1 contra %2)").arg(total.linhas).arg(r.linhas) : QString()));
}

int Principal(const TOpcoes& opcoes)
{
    std::unique_ptr<QTemporaryDir> temporaria;
    QString pasta = opcoes.pasta;
    if (pasta.isEmpty()) {
        temporaria = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmora-bench-XXXXXX"));
        temporaria->setAutoRemove(!opcoes.manter);
        pasta = temporaria->path();
    } else {
        QDir().mkpath(pasta);
    }
    Escreve(QStringLiteral("velmora-bench: %1 produtos, %2 núcleos, melhor de %3, pasta %4")
                .arg(opcoes.tamanho)
                .arg(QThread::idealThreadCount())
                .arg(opcoes.repeticoes)
                .arg(pasta));

    QElapsedTimer relogio;
    relogio.start();
    const QString origem = pasta + QStringLiteral("/EMPRESA.FB");
    QFile::remove(origem);
    CriaOrigem(origem, opcoes.tamanho);
    const QString modelo = pasta + QStringLiteral("/FILIAL-MODELO.FB");
    QFile::remove(modelo);
    sqlscripts::CreateBranchDatabase(modelo);
    Escreve(QStringLiteral("origem criada em %1 s").arg(relogio.elapsed() / 1000.0, 0, 'f', 1));
    if (opcoes.soPrevia) {
        MedePrevia(opcoes, origem, modelo, pasta);
        return 0;
    }
    if (opcoes.soLadoALado) {
        const TReferenciaParalela paralela = MedeReferenciaParalela(origem, pasta, opcoes.repeticoes);
        EscreveReferenciaParalela(paralela);
        const TSeparacao lado = SeparaComCli(origem, modelo, pasta, opcoes.repeticoes);
        Escreve(QStringLiteral("separação pelo velmora-cli, filiais lado a lado: %1 linhas em %2 s, CPU %3 s, memória de pico %4 MB")
                    .arg(lado.medidas.value(QStringLiteral("Total")).linhas)
                    .arg(lado.Segundos(), 0, 'f', 2)
                    .arg(lado.processo.cpu, 0, 'f', 2)
                    .arg(lado.processo.picoMB, 0, 'f', 1));
        ComparaComAsQuatroAoMesmoTempo(lado, paralela);
        return 0;
    }
    if (opcoes.soCopia) {
        MedeCopia(opcoes, origem, modelo, pasta);
        if (opcoes.servidor)
            MedeServidor(opcoes, origem, modelo, pasta, TSeparacao{});
        return 0;
    }
    if (opcoes.soServidor) {
        // Only what the server's figures are read against: the embedded separation, side by side.
        const TSeparacao embutida = SeparaComCli(origem, modelo, pasta, opcoes.repeticoes);
        Escreve(QStringLiteral("separação pelo velmora-cli (motor embutido), filiais lado a lado: %1 linhas em %2 s, CPU %3 s, %4 linhas/s")
                    .arg(embutida.medidas.value(QStringLiteral("Total")).linhas)
                    .arg(embutida.Segundos(), 0, 'f', 1)
                    .arg(embutida.processo.cpu, 0, 'f', 1)
                    .arg(Taxa(embutida.medidas.value(QStringLiteral("Total")))));
        MedeServidor(opcoes, origem, modelo, pasta, embutida);
        return 0;
    }

    TMedidas referencia;
    double cpuReferencia = 0;
    for (int i = 0; i < opcoes.repeticoes; ++i) {
        double cpu = 0;
        const TMedidas m = MedeReferencia(origem, pasta, cpu);
        if (i == 0 || m.value(QStringLiteral("Total")).segundos < referencia.value(QStringLiteral("Total")).segundos) {
            referencia = m;
            cpuReferencia = cpu;
        }
    }
    Escreve(QStringLiteral("referência (INSERT ... SELECT no mesmo banco): %1 s, CPU %2 s")
                .arg(referencia.value(QStringLiteral("Total")).segundos, 0, 'f', 1)
                .arg(cpuReferencia, 0, 'f', 1));

    const TReferenciaParalela paralela = MedeReferenciaParalela(origem, pasta, opcoes.repeticoes);
    EscreveReferenciaParalela(paralela);

    const TSeparacao cli = SeparaComCli(origem, modelo, pasta, opcoes.repeticoes);
    Escreve(QStringLiteral("separação pelo velmora-cli, filiais lado a lado: %1 s, CPU %2 s")
                .arg(cli.Segundos(), 0, 'f', 1)
                .arg(cli.processo.cpu, 0, 'f', 1));
    ComparaComAsQuatroAoMesmoTempo(cli, paralela);
    const TSeparacao sequencial = SeparaComCli(origem, modelo, pasta, opcoes.repeticoes, kTodasAsOpcoes + kSequencial);
    Escreve(QStringLiteral("separação pelo velmora-cli --sequencial: %1 s, CPU %2 s")
                .arg(sequencial.Segundos(), 0, 'f', 1)
                .arg(sequencial.processo.cpu, 0, 'f', 1));
    // Each group also in a separation of its own, so that its time holds all of its work (reading,
    // counting, writing), with the fixed cost of a run (connections, triggers, commits) in each.
    // The run of the branches table alone is that fixed cost; each other group is charged its own
    // run less that. Both ways: side by side and one branch at a time.
    auto porGrupo = [&](const QStringList& modo, const TSeparacao& completa) {
        TMedidas medidas;
        double custoFixo = 0;
        for (const QString& grupo : kGruposMedidos) {
            const TSeparacao s = SeparaComCli(origem, modelo, pasta, opcoes.repeticoes, OpcoesDoGrupo(grupo) + modo);
            if (grupo == kGruposMedidos.first())
                custoFixo = s.Segundos();
            // A group quicker than the fixed cost's own variation has no time of its own to show ("-").
            const double segundos = grupo == kGruposMedidos.first() ? s.Segundos() : qMax(0.0, s.Segundos() - custoFixo);
            medidas[grupo] = {s.medidas.value(grupo).linhas, segundos};
        }
        medidas[QStringLiteral("Total")] = completa.medidas.value(QStringLiteral("Total"));
        return medidas;
    };
    const TMedidas nossas = porGrupo({}, cli);
    const TMedidas nossasSequencial = porGrupo(kSequencial, sequencial);

    Escreve(QString());
    Escreve(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                .arg(QStringLiteral("grupo"), -18)
                .arg(QStringLiteral("linhas"), 10)
                .arg(QStringLiteral("lado/s"), 10)
                .arg(QStringLiteral("seq/s"), 10)
                .arg(QStringLiteral("ref/s"), 10)
                .arg(QStringLiteral("lado/ref"), 9)
                .arg(QStringLiteral("seq/ref"), 9)
                .arg(QStringLiteral("lado/seq"), 9));
    for (const QString& g : kGruposMedidos + QStringList{QStringLiteral("Total")}) {
        const TMedida n = nossas.value(g), q = nossasSequencial.value(g), r = referencia.value(g);
        auto razao = [](double a, double b) { return b > 0 ? a / b : 0; };
        Escreve(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8%9")
                    .arg(g, -18)
                    .arg(n.linhas, 10)
                    .arg(Taxa(n), 10)
                    .arg(Taxa(q), 10)
                    .arg(Taxa(r), 10)
                    .arg(razao(TaxaDe(n), TaxaDe(r)), 9, 'f', 2)
                    .arg(razao(TaxaDe(q), TaxaDe(r)), 9, 'f', 2)
                    .arg(razao(TaxaDe(n), TaxaDe(q)), 9, 'f', 2)
                    .arg(n.linhas != r.linhas ? QStringLiteral("  (referência: %1 linhas)").arg(r.linhas) : QString()));
    }
    Escreve(QStringLiteral("(lado: as quatro filiais ao mesmo tempo, o padrão; seq: --sequencial, uma filial de cada vez; cada grupo "
                           "numa separação só dele, menos o custo fixo de uma separação, que é a linha Filiais: conectar as filiais, "
                           "desligar e religar os gatilhos, confirmar; \"-\": o grupo levou menos que a variação desse custo fixo; total: todos os "
                           "grupos numa separação)"));
    const double linhas = nossas.value(QStringLiteral("Total")).linhas;
    if (cli.processo.cpu > 0 && sequencial.processo.cpu > 0 && cpuReferencia > 0)
        Escreve(QStringLiteral("por segundo de CPU: lado a lado %1 linhas, sequencial %2 linhas, referência %3 linhas; razões %4 e %5")
                    .arg(qRound64(linhas / cli.processo.cpu))
                    .arg(qRound64(linhas / sequencial.processo.cpu))
                    .arg(qRound64(linhas / cpuReferencia))
                    .arg(cpuReferencia / cli.processo.cpu, 0, 'f', 2)
                    .arg(cpuReferencia / sequencial.processo.cpu, 0, 'f', 2));
    Escreve(QStringLiteral("memória de pico do velmora-cli: lado a lado %1 MB, sequencial %2 MB")
                .arg(cli.processo.picoMB, 0, 'f', 1)
                .arg(sequencial.processo.picoMB, 0, 'f', 1));

    MedePrevia(opcoes, origem, modelo, pasta);

    if (opcoes.janela) {
#ifdef VELMORA_BENCH_JANELA
        // The window runs the branches side by side, as velmora-cli does by default.
        EscreveJanela(QString(), SeparaComJanela(origem, modelo, pasta, opcoes.repeticoes), cli);
#else
        Escreve(QStringLiteral("janela: não construída (sem Qt Widgets)"));
#endif
    }

    if (opcoes.semIndices)
        MedeSemIndices(opcoes, pasta, modelo, cli);
    if (opcoes.servidor)
        MedeServidor(opcoes, origem, modelo, pasta, cli);

    if (opcoes.dobro) {
        const QString pastaDobro = pasta + QStringLiteral("/dobro");
        QDir().mkpath(pastaDobro);
        const QString origemDobro = pastaDobro + QStringLiteral("/EMPRESA.FB");
        QFile::remove(origemDobro);
        relogio.start();
        CriaOrigem(origemDobro, opcoes.tamanho * 2);
        Escreve(QStringLiteral("origem com o dobro (%1 produtos) criada em %2 s").arg(opcoes.tamanho * 2).arg(relogio.elapsed() / 1000.0, 0, 'f', 1));
        const TSeparacao dobro = SeparaComCli(origemDobro, modelo, pastaDobro, 1);
        const TMedida total = dobro.medidas.value(QStringLiteral("Total"));
        Escreve(QStringLiteral("dobro, filiais lado a lado: %1 linhas em %2 s (CPU %3 s), %4 linhas/s; memória de pico %5 MB "
                               "(%6 × a do tamanho %7)")
                    .arg(total.linhas)
                    .arg(total.segundos, 0, 'f', 1)
                    .arg(dobro.processo.cpu, 0, 'f', 1)
                    .arg(Taxa(total))
                    .arg(dobro.processo.picoMB, 0, 'f', 1)
                    .arg(cli.processo.picoMB > 0 ? dobro.processo.picoMB / cli.processo.picoMB : 0, 0, 'f', 3)
                    .arg(opcoes.tamanho));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication aplicacao(argc, argv);
    TOpcoes opcoes;
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args[1] == u"--resumo") {  // the branches' digests, to compare two runs
        try {
            return ResumoFiliais(args.mid(2));
        } catch (const std::exception& erro) {
            std::fprintf(stderr, "velmora-bench: %s\n", qUtf8Printable(MessageOf(erro)));
            return 1;
        }
    }
    if (args.size() == 4 && args[1] == u"--copia-interna") {  // the benchmark's own child, for the reference four at once
        try {
            return CopiaInterna(args[2], args[3]);
        } catch (const std::exception& erro) {
            std::fprintf(stderr, "velmora-bench: %s\n", qUtf8Printable(MessageOf(erro)));
            return 1;
        }
    }
    if (args.size() == 5 && args[1] == u"--leitura-simples") {  // the benchmark's own child, for the preview's line
        try {
            return LeituraSimples(args[2], args[3], args[4]);
        } catch (const std::exception& erro) {
            std::fprintf(stderr, "velmora-bench: %s\n", qUtf8Printable(MessageOf(erro)));
            return 1;
        }
    }
    // The options declared once: read from the declarations, and the help made from them.
    TOpcoesDeclaradas declaradas({
        {QStringLiteral("--size"), QStringLiteral("PRODUTOS"), QStringLiteral("produtos da base de dados da empresa (200000; no mínimo 4)")},
        {QStringLiteral("--repeat"), QStringLiteral("N"), QStringLiteral("mede cada separação N vezes e fica com a mais rápida")},
        {QStringLiteral("--dir"), QStringLiteral("PASTA"), QStringLiteral("onde ficam os bancos (senão uma pasta temporária)")},
        {QStringLiteral("--twice"), {}, QStringLiteral("também separa uma base com o dobro dos produtos")},
        {QStringLiteral("--no-window"), {}, QStringLiteral("não mede a separação pela janela")},
        {QStringLiteral("--keep"), {}, QStringLiteral("não apaga os bancos no fim")},
        {QStringLiteral("--sem-indices"), {}, QStringLiteral("também separa uma base sem índices nem chaves")},
        {QStringLiteral("--servidor"), {}, QStringLiteral("também separa através de um servidor Firebird nesta máquina")},
        {QStringLiteral("--latencia"), QStringLiteral("MS"),
         QStringLiteral("também separa através de um link com MS milissegundos de atraso em cada sentido (implica --servidor)")},
        {QStringLiteral("--compressao"), {}, QStringLiteral("no link com atraso, também com a compressão do Firebird")},
        {QStringLiteral("--so-servidor"), {}, QStringLiteral("só as separações através do servidor (implica --servidor)")},
        {QStringLiteral("--previa"), {}, QStringLiteral("só mede velmora-cli --previa contra uma leitura simples")},
        {QStringLiteral("--so-lado-a-lado"), {},
         QStringLiteral("só a separação lado a lado contra as quatro cópias no próprio motor ao mesmo tempo")},
        {QStringLiteral("--copia"), {},
         QStringLiteral("só mede a cópia do que a separação substitui (filiais vazias; uma segunda separação, com e sem "
                        "a cópia) e o desfazer; com --servidor, também através dele")},
        {QStringLiteral("--help"), {}, QStringLiteral("mostra esta ajuda"), false, QStringLiteral("-h")},
    });
    QString erro = declaradas.Le(args);
    const auto inteiro = [&](const QString& nome, int& destino, int minimo) {
        if (!erro.isEmpty() || !declaradas.Tem(nome))
            return;
        bool ok = false;
        destino = declaradas.Valor(nome).toInt(&ok);
        if (!ok || destino < minimo)
            erro = QStringLiteral("%1 pede um número de %2 para cima").arg(nome).arg(minimo);
    };
    inteiro(QStringLiteral("--size"), opcoes.tamanho, 4);
    inteiro(QStringLiteral("--repeat"), opcoes.repeticoes, 1);
    inteiro(QStringLiteral("--latencia"), opcoes.latenciaMs, 0);
    opcoes.latenciaMs = qMin(opcoes.latenciaMs, int(TProxyLatencia::kMaxAtrasoMs));
    if (!erro.isEmpty()) {
        std::fprintf(stderr, "velmora-bench: %s; veja --help\n", qUtf8Printable(erro));
        return 2;
    }
    if (declaradas.Tem(QStringLiteral("--help"))) {
        std::fputs(qUtf8Printable(declaradas.Ajuda(QStringLiteral("velmora-bench"),
                                                   QStringLiteral("Mede a separação de uma base grande pelo velmora-cli e pela janela, "
                                                                  "contra a cópia do próprio Firebird."),
                                                   {})),
                   stdout);
        return 0;
    }
    opcoes.pasta = declaradas.Valor(QStringLiteral("--dir"));
    opcoes.dobro = declaradas.Tem(QStringLiteral("--twice"));
    opcoes.janela = !declaradas.Tem(QStringLiteral("--no-window"));
    opcoes.manter = declaradas.Tem(QStringLiteral("--keep"));
    opcoes.semIndices = declaradas.Tem(QStringLiteral("--sem-indices"));
    opcoes.compressao = declaradas.Tem(QStringLiteral("--compressao"));
    opcoes.soServidor = declaradas.Tem(QStringLiteral("--so-servidor"));
    opcoes.servidor = declaradas.Tem(QStringLiteral("--servidor")) || opcoes.latenciaMs >= 0 || opcoes.soServidor;
    opcoes.soPrevia = declaradas.Tem(QStringLiteral("--previa"));
    opcoes.soLadoALado = declaradas.Tem(QStringLiteral("--so-lado-a-lado"));
    opcoes.soCopia = declaradas.Tem(QStringLiteral("--copia"));
    try {
        return Principal(opcoes);
    } catch (const std::exception& erro) {
        std::fprintf(stderr, "velmora-bench: %s\n", qUtf8Printable(MessageOf(erro)));
        return 1;
    }
}
