// What keeps a run from harming data, in-process on real Firebird files: one database never in two
// roles, the journal of switched-off triggers and its recovery, a branch missing a trigger or holding
// one locked, files written without following links, texts escaped for the terminal, and the warning
// for a settings file others can read.
#include "Apoio.h"
#include "ArquivoSeguro.h"
#include "ContextoDoAmbiente.h"
#include "DatabaseName.h"
#include "DiarioTriggers.h"
#include "Errors.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "LoopbackServer.h"
#include "MesmoBanco.h"
#include "RelatorioSeparacao.h"
#include "PermissaoConfiguracao.h"
#include "StringList.h"
#include "TextoTerminal.h"
#include "TriggersBanco.h"
#include "classConversao.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using apoio::GravaDiario;
using apoio::PidTerminado;

// A missing or unreadable file gives the same empty array as an empty file, so a comparison alone
// does not show that the file exists.
QByteArray Conteudo(const QString& caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed QVERIFY in here leaves this helper only; the calling test is marked as failed but goes
// on. The data reaches the disk when f is destroyed at the end.
void Escreve(const QString& caminho, const QByteArray& conteudo)
{
    QFile f(caminho);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(conteudo);
}

// The working folder for a scope.
class PastaAtual {
public:
    // Remembers the old folder before changing it. The working folder belongs to the whole
    // process, so it must be put back even when a failed QVERIFY returns early, which the
    // destructor does.
    explicit PastaAtual(const QString& pasta) : anterior_(QDir::currentPath()) { QDir::setCurrent(pasta); }
    ~PastaAtual() { QDir::setCurrent(anterior_); }

private:
    QString anterior_;
};

// Builds a journal record by hand, so a test can name a process that is dead or has another start
// time. The start time is stored as text because a JSON number read as a double keeps only 53 bits
// exactly.
QJsonObject Entrada(const QString& id, qint64 pid, quint64 inicio, const QString& banco, const QStringList& triggers)
{
    return {{"id", id}, {"pid", pid}, {"inicioProcesso", QString::number(inicio)}, {"banco", banco},
            {"triggers", QJsonArray::fromStringList(triggers)}, {"desde", "2024-01-01T00:00:00Z"}};
}

} // namespace

class TestProtecao : public QObject {
    Q_OBJECT

private slots:
    void init();
    void sameDatabaseUnderTwoNames_data();
    void sameDatabaseUnderTwoNames();
    void connectionStringsRecognised_data();
    void connectionStringsRecognised();
    void adviceReadsTheNameOnce_data();
    void adviceReadsTheNameOnce();
    void sameDatabaseThroughALoopbackServer_data();
    void sameDatabaseThroughALoopbackServer();
    void runRefusedBeforeAnythingIsWritten();
    void runLogOverADatabaseIsRefused();
    void journalRecordsAndRemoves();
    void journalKeepsEveryRecordOfConcurrentRuns();
    void recoverySwitchesOnWhatADeadRunLeftOff();
    void recoverySpeaksOnlyOfWhatItDid_data();
    void recoverySpeaksOnlyOfWhatItDid();
    void recoveryLeavesLiveRunsAndKeepsUnreachable();
    void unreadableJournalIsLeftAlone();
    void branchMissingATriggerIsSeparated();
    void branchWithALockedTriggerFailsUntouched();
    void replaceRefusesLinks_data();
    void replaceRefusesLinks();
    void replaceWritesWhole();
    void appendRefusesLinks();
    void privateFilesUnderAnyUmask_data();
    void privateFilesUnderAnyUmask();
    void terminalEscapes_data();
    void terminalEscapes();
    void readableSettingsFile_data();
    void readableSettingsFile();

private:
    std::unique_ptr<SeparationFiles> files;
    RecordingFrontEnd frontEnd;
    QString estado;  // the journal's folder of this test
};

// Gives each test and each data row its own databases, an empty list of messages and a journal
// folder that does not exist yet.
void TestProtecao::init()
{
    files = std::make_unique<SeparationFiles>();
    frontEnd = {};
    estado = files->dir.Path(QStringLiteral("estado"));
    // Redirects the process's standard state folder, so runs that take the journal's place from
    // the environment stay out of the user's own one.
    qputenv("XDG_STATE_HOME", QFile::encodeName(estado));
}

// Each row gives a source name, four branch names and the start of the expected message; an empty
// expectation means no conflict.
void TestProtecao::sameDatabaseUnderTwoNames_data()
{
    QTest::addColumn<QString>("origem");
    QTest::addColumn<QStringList>("filiais");  // @S the source, @N branch N's file, @L a link to the source
    QTest::addColumn<QString>("esperado");
    const QString origem00 = "A origem e a Filial 00 são o mesmo banco de dados";
    QTest::newRow("distinct files") << "@S" << QStringList{"@0", "@1", "@2", "@3"} << "";
    QTest::newRow("source as branch 00") << "@S" << QStringList{"@S", "@1", "@2", "@3"} << origem00;
    QTest::newRow("source through a link") << "@S" << QStringList{"@L", "@1", "@2", "@3"} << origem00;
    QTest::newRow("relative path") << "@S" << QStringList{"TAVRELO.FB", "@1", "@2", "@3"} << origem00;
    QTest::newRow("dot slash") << "./TAVRELO.FB" << QStringList{"@S", "@1", "@2", "@3"} << origem00;
    // The name leaves the working folder and comes back into it by its own name, so a comparison
    // of texts would miss that it is the source file.
    QTest::newRow("folder and back") << "@S" << QStringList{"../@D/TAVRELO.FB", "@1", "@2", "@3"} << origem00;
    QTest::newRow("two branches on one file") << "@S" << QStringList{"@0", "@1", "@0", "@3"}
                                              << "A Filial 00 e a Filial 02 são o mesmo banco de dados";
    // The same name stands in two branches on purpose: names without a file behind them are not
    // reported as one shared database.
    QTest::newRow("missing files are nothing") << "@S" << QStringList{"@0", "nada.FB", "nada.FB", "@3"} << "";
    // Known from the path on this machine, without asking a server: also when none runs or it
    // cannot open the file.
    QTest::newRow("through localhost") << "@S" << QStringList{"@0", "@1", "localhost:@S", "@3"}
                                       << "A origem e a Filial 02 são o mesmo banco de dados";
    // Both sides are indirect here: the source through a server address with a port, branch 03
    // through a link.
    QTest::newRow("through 127.0.0.1 with a port") << "127.0.0.1/3050:@S" << QStringList{"@0", "@1", "@2", "@L"}
                                                   << "A origem e a Filial 03 são o mesmo banco de dados";
    // The part before the colon is the source's file name, yet the name as a whole denotes no
    // local file, so it must not be taken for the source.
    QTest::newRow("a colon makes no file") << "@S" << QStringList{"@0", "./TAVRELO.FB:x", "@2", "@3"} << "";
}

void TestProtecao::sameDatabaseUnderTwoNames()
{
    QFETCH(QString, origem);
    QFETCH(QStringList, filiais);
    QFETCH(QString, esperado);
    // The source gets a fixed name because some rows write it out as a relative path.
    const QString fonte = files->dir.Path("TAVRELO.FB");
    QVERIFY(QFile::rename(files->source, fonte));
    const QString link = files->dir.Path("ligacao.FB");
    QVERIFY(QFile::link(fonte, link));
    // Relative names are resolved against this folder, so it must be the current one while the
    // conflicts are checked.
    PastaAtual pasta(files->dir.Path(QString()));
    // Turns the placeholders of the data table into paths of this test: in a folder /tmp/x,
    // "../@D/TAVRELO.FB" becomes "../x/TAVRELO.FB".
    auto nome = [&](QString n) {
        n.replace("@S", fonte).replace("@L", link).replace("@D", QFileInfo(fonte).dir().dirName());
        for (int i = 0; i < 4; ++i)
            n.replace(QStringLiteral("@%1").arg(i), files->Branch(QStringLiteral("0%1").arg(i)));
        return n;
    };
    std::array<QString, 4> caminhos;
    for (int i = 0; i < 4; ++i)
        caminhos[i] = nome(filiais[i]);
    // At "Separar" (servers asked) and at a pick (none asked), the same answer.
    for (const bool consultaServidores : {true, false}) {
        const QString conflito = ConflitoDeBancos(nome(origem), caminhos, consultaServidores);
        if (esperado.isEmpty()) {
            QVERIFY2(conflito.isEmpty(), qPrintable(conflito));
        } else {
            QVERIFY2(conflito.startsWith(esperado), qPrintable(conflito));
        }
    }
}

// Names as the Firebird client of this platform reads them (each row checked with isql-fb): a colon
// after the first character makes a server name, whatever comes before it.
void TestProtecao::connectionStringsRecognised_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("tipo");  // L local file, S server, I neither
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("porta");
    QTest::addColumn<QString>("caminho");
    QTest::addColumn<QString>("viaServidorLocal");  // empty: the name itself
    QTest::newRow("host:path") << "localhost:/dados/a.fdb" << "S" << "localhost" << "" << "/dados/a.fdb" << "";
    QTest::newRow("host/port:path") << "servidor/3050:/dados/a.fdb" << "S" << "servidor" << "3050" << "/dados/a.fdb" << "";
    QTest::newRow("host/service:alias") << "servidor/gds_db:tavrelo" << "S" << "servidor" << "gds_db" << "tavrelo" << "";
    // The brackets keep the colons inside the address apart from the one that ends the server
    // part.
    QTest::newRow("address in brackets") << "[::1]/3051:/dados/a.fdb" << "S" << "::1" << "3051" << "/dados/a.fdb" << "";
    QTest::newRow("ipv4") << "127.0.0.1:/dados/a.fdb" << "S" << "127.0.0.1" << "" << "/dados/a.fdb" << "";
    // In a URL the slash after the host only separates, so the path has no leading slash; the next
    // row needs two slashes for an absolute path. There the port follows a colon, not a slash, and
    // the scheme is accepted in capitals.
    QTest::newRow("inet URL") << "inet://servidor/dados/a.fdb" << "S" << "servidor" << "" << "dados/a.fdb" << "";
    QTest::newRow("inet URL with port") << "INET4://servidor:3051//dados/a.fdb" << "S" << "servidor" << "3051" << "/dados/a.fdb" << "";
    QTest::newRow("one letter is a host") << "C:/dados/a.fdb" << "S" << "C" << "" << "/dados/a.fdb" << "";
    QTest::newRow("colon after a folder") << "/dados/a:b.fdb" << "I" << "" << "" << "" << "";
    QTest::newRow("colon after dot slash") << "./a:b.fdb" << "I" << "" << "" << "" << "";
    QTest::newRow("no path after the host") << "servidor:" << "I" << "" << "" << "" << "";
    // The suggested name is made absolute, because a server process does not share this program's
    // working folder.
    QTest::newRow("relative file") << "dados/a.fdb" << "L" << "" << "" << "dados/a.fdb" << "localhost:" + QDir::current().absoluteFilePath("dados/a.fdb");
    QTest::newRow("absolute file") << "/dados/a.fdb" << "L" << "" << "" << "/dados/a.fdb" << "localhost:/dados/a.fdb";
    // With nothing before the colon there is no host, so the name remains a local file.
    QTest::newRow("colon first") << ":a.fdb" << "L" << "" << "" << ":a.fdb" << "localhost:" + QDir::current().absoluteFilePath(":a.fdb");
}

void TestProtecao::connectionStringsRecognised()
{
    QFETCH(QString, nome);
    QFETCH(QString, tipo);
    QFETCH(QString, host);
    QFETCH(QString, porta);
    QFETCH(QString, caminho);
    QFETCH(QString, viaServidorLocal);
    const TDatabaseName lido = ParseDatabaseName(nome);
    // An unknown letter counts as Invalid here, so a mistyped row fails at the comparison of kinds
    // unless Invalid is what the parser returns.
    const auto esperado = tipo == "L" ? TDatabaseName::Kind::LocalFile : tipo == "S" ? TDatabaseName::Kind::Server : TDatabaseName::Kind::Invalid;
    QCOMPARE(lido.kind, esperado);
    QCOMPARE(lido.host, host);
    QCOMPARE(lido.port, porta);
    QCOMPARE(lido.path, caminho);
    // Advice never puts a second "localhost:" before a name that already goes through a server.
    QCOMPARE(lido.ThroughLocalServer(), viaServidorLocal.isEmpty() ? nome : viaServidorLocal);
}

// The advice for an attach that failed reads the database's name as the connection did.
void TestProtecao::adviceReadsTheNameOnce_data()
{
    QTest::addColumn<QString>("banco");
    QTest::addColumn<qint64>("codigo");
    QTest::addColumn<QString>("contem");
    const qint64 emUso = 335545107;  // isc_already_opened, with isc_io_error before it
    const qint64 rede = 335544721;   // isc_network_error
    // The advice depends on both the error code and the kind of name. A held file given as a plain
    // path is answered with its localhost: form, and the same file already reached through a
    // server with a text that does not repeat that advice.
    QTest::newRow("held file, plain path") << "/dados/FILIAL02.FB" << emUso << "informe o banco como localhost:/dados/FILIAL02.FB,";
    QTest::newRow("held file, already through the server") << "localhost:/dados/FILIAL02.FB" << emUso
                                                           << "está aberto por outro programa que não passa pelo servidor Firebird";
    QTest::newRow("held file, server with a port") << "servidor/3051:/dados/FILIAL02.FB" << emUso
                                                   << "está aberto por outro programa que não passa pelo servidor Firebird";
    QTest::newRow("server that does not answer") << "servidor/3051:/dados/FILIAL02.FB" << rede << "O servidor Firebird de servidor/3051 não respondeu";
    // The network error alone would suggest a server that is down; here the cause explained is the
    // colon in the path, read as the end of a server name.
    QTest::newRow("colon in a file's path") << "./a:b.fdb" << rede << "O Firebird lê o que vem antes de \":\" em ./a:b.fdb";
}

void TestProtecao::adviceReadsTheNameOnce()
{
    QFETCH(QString, banco);
    QFETCH(qint64, codigo);
    QFETCH(QString, contem);
    // The two codes form the chain of an error, the general input/output error first and the
    // specific one after it, so the advice must look past the first.
    const QString texto = OperatorMessage({intptr_t(335544344), intptr_t(codigo)}, QStringLiteral("texto do Firebird"), 0, banco);
    QVERIFY2(texto.contains(contem), qPrintable(texto));
    // Holds for each row, including those whose name already begins with localhost:.
    QVERIFY2(!texto.contains(QStringLiteral("localhost:localhost:")), qPrintable(texto));
    // The advice goes in front and Firebird's own text stays on a last line of its own, so no
    // detail is lost.
    QVERIFY(texto.endsWith(QStringLiteral("\ntexto do Firebird")));
}

void TestProtecao::sameDatabaseThroughALoopbackServer_data()
{
    QTest::addColumn<QString>("origem");
    QTest::addColumn<QStringList>("filiais");  // @S the source, @N branch N's file, "localhost:" before one: through the server
    QTest::addColumn<QString>("esperado");
    QTest::newRow("source through the server, plain as branch 00")
        << "localhost:@S" << QStringList{"@S", "@1", "@2", "@3"} << "A origem e a Filial 00 são o mesmo banco de dados";
    QTest::newRow("plain source, through the server as branch 02")
        << "@S" << QStringList{"@0", "@1", "localhost:@S", "@3"} << "A origem e a Filial 02 são o mesmo banco de dados";
    QTest::newRow("one branch both ways") << "@S" << QStringList{"@0", "localhost:@3", "@2", "@3"}
                                          << "A Filial 01 e a Filial 03 são o mesmo banco de dados";
}

// localhost:/path and /path of one file are one database: the run, which asks the server for the
// database's own file, refuses them before anything is written. A file the check reached through the
// server keeps its data; its header and transaction pages record that attachment, so only the files it
// did not connect to are compared byte for byte.
void TestProtecao::sameDatabaseThroughALoopbackServer()
{
    QFETCH(QString, origem);
    QFETCH(QStringList, filiais);
    QFETCH(QString, esperado);
    // Must live through the whole test, as the run reaches the database through it. Where no
    // server can be started the test is skipped with the reason, not failed.
    const LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    {
        TestConnection s(files->source);
        FillSourceSingleTables(s);
        s.Commit();
    }
    QStringList viaServidor;
    // Besides filling in paths, this swaps "localhost:" for the address of the test's server and
    // records which files are reached that way.
    auto nome = [&](QString n) {
        n.replace("@S", files->source);
        for (int i = 0; i < 4; ++i)
            n.replace(QStringLiteral("@%1").arg(i), files->Branch(QStringLiteral("0%1").arg(i)));
        if (n.startsWith(QStringLiteral("localhost:"))) {
            // "localhost:" is ten characters long, so mid(10) is the bare path.
            n = LoopbackServer::Address(n.mid(10));
            // Keeps what follows the first colon, which is the file's path as it appears in
            // arquivos.
            viaServidor << n.mid(n.indexOf(u':') + 1);
        }
        return n;
    };
    TCaminhosFiliais caminhos;
    for (int i = 0; i < 4; ++i)
        caminhos[i] = nome(filiais[i]);
    const QString nomeOrigem = nome(origem);
    const QStringList arquivos = {files->source, files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")};
    QList<QByteArray> bytesAntes;
    QList<QStringList> dadosAntes;
    // The contents are dumped before the run for all five files, since even those reached through
    // the server must keep their data.
    for (const QString& c : arquivos) {
        TestConnection banco(c);
        dadosAntes << BranchDump(banco);
    }
    for (const QString& c : arquivos)  // after the dumps, which attach too
        bytesAntes << Conteudo(c);
    {
        RecordingGauge barra;
        RecordingLabel info, filial;
        TFrontEndScope escopo(frontEnd);
        // The block ends the run object and its connections before the files are read again.
        TExecucaoSeparacao execucao(barra, info, filial);
        execucao.SetContexto(ContextoDeTeste());
        const TResultadoSeparacao r = execucao.Executa(nomeOrigem, caminhos, TGruposSeparacao{true, true, true, true, true});
        QVERIFY(!r.executada);
    }
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QCOMPARE(frontEnd.boxes[0].kind, TMsgDlgType::mtError);
    QVERIFY2(frontEnd.boxes[0].text.startsWith(esperado), qPrintable(frontEnd.boxes[0].text));
    // A file the server opened may differ in its bookkeeping pages; its contents are compared by
    // dump in the next loop instead.
    for (int i = 0; i < arquivos.size(); ++i)
        if (!viaServidor.contains(arquivos[i]))
            QVERIFY2(Conteudo(arquivos[i]) == bytesAntes[i], qPrintable(arquivos[i]));
    for (int i = 0; i < arquivos.size(); ++i) {
        TestConnection banco(arquivos[i]);
        QCOMPARE(BranchDump(banco), dadosAntes[i]);
    }
}

// Branch 01 is a link to the source. The run must notice this before its first write, with a
// single error box, and leave the files byte for byte as they were.
void TestProtecao::runRefusedBeforeAnythingIsWritten()
{
    // The window's way: the source connected already, a branch link pointing at it.
    const QString link = files->dir.Path("FILIAL01-link.FB");
    QVERIFY(QFile::link(files->source, link));
    // The link takes the place of branch 01, so the lists below name four files: the source, which
    // is also the link's target, and the three real branches.
    TCaminhosFiliais caminhos{files->Branch("00"), link, files->Branch("02"), files->Branch("03")};
    QList<QByteArray> antes;
    for (const QString& c : {files->source, files->Branch("00"), files->Branch("02"), files->Branch("03")})
        antes << Conteudo(c);
    {
        RecordingGauge barra;
        RecordingLabel info, filial;
        TFrontEndScope escopo(frontEnd);
        TExecucaoSeparacao execucao(barra, info, filial);
        execucao.SetContexto(ContextoDeTeste());
        const TResultadoSeparacao r = execucao.Executa(files->source, caminhos, TGruposSeparacao{true, true, true, true, true});
        QVERIFY(!r.executada);
    }
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QCOMPARE(frontEnd.boxes[0].kind, TMsgDlgType::mtError);
    // The message shows both names as they were given, the link included, so the operator can tell
    // which entry to change.
    QVERIFY2(frontEnd.boxes[0].text.startsWith("A origem e a Filial 01 são o mesmo banco de dados (" + files->source + " e " + link + ")."),
             qPrintable(frontEnd.boxes[0].text));
    // i walks through antes in the order in which the first loop filled it, so both lists must
    // name the same files in the same order.
    int i = 0;
    for (const QString& c : {files->source, files->Branch("00"), files->Branch("02"), files->Branch("03")})
        QVERIFY2(Conteudo(c) == antes[i++], qPrintable(c));
}

// The window's run log named at a branch (through a link): refused as two roles on one database are.
void TestProtecao::runLogOverADatabaseIsRefused()
{
    const QString link = files->dir.Path("separacoes.jsonl");
    QVERIFY(QFile::link(files->Branch("02"), link));
    QList<QByteArray> antes;
    for (const QString& c : {files->source, files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")})
        antes << Conteudo(c);
    {
        RecordingGauge barra;
        RecordingLabel info, filial;
        TFrontEndScope escopo(frontEnd);
        TRelatorioSeparacao relatorio;
        TExecucaoSeparacao execucao(barra, info, filial);
        execucao.SetContexto(ContextoDeTeste());
        execucao.SetRelatorio(&relatorio, QStringLiteral("velmora"));
        // The link carries an ordinary log file name; nothing in the name itself shows that it
        // leads to branch 02.
        execucao.SetLog(link);
        const TCaminhosFiliais caminhos{files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")};
        QVERIFY(!execucao.Executa(files->source, caminhos, TGruposSeparacao{true, true, true, true, true}).executada);
    }
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QCOMPARE(frontEnd.boxes[0].kind, TMsgDlgType::mtError);
    // The whole text is compared: it names the log as given and the branch with its own path, and
    // says that nothing was written.
    QCOMPARE(frontEnd.boxes[0].text, QStringLiteral("O registro das separações (%1) é a Filial 02 (%2): o Velmora não grava sobre um banco "
                                                    "de dados. A separação não foi feita: nada foi gravado.")
                                         .arg(link, files->Branch("02")));
    int i = 0;
    for (const QString& c : {files->source, files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")})
        QVERIFY2(Conteudo(c) == antes[i++], qPrintable(c));
}

// Registra returns an identifier per record and Remove takes away that record alone, so two runs
// sharing one journal do not disturb each other's entries.
void TestProtecao::journalRecordsAndRemoves()
{
    TDiarioTriggers diario(estado);
    const QString a = diario.Registra("/x/FILIAL00.FB", {"PRODUTO_BI0", "MVGERAL_AD0"});
    const QString b = diario.Registra("servidor:/y/FILIAL01.FB", {"MVGERAL_BI0"});
    QVERIFY(a != b);
    auto entradas = diario.Entradas();
    QCOMPARE(entradas.size(), size_t(2));
    QCOMPARE(entradas[0].banco, QString("/x/FILIAL00.FB"));
    QCOMPARE(entradas[0].triggers, (QStringList{"PRODUTO_BI0", "MVGERAL_AD0"}));
    // Process number and start time are stored together: the system reuses process numbers, so the
    // number alone would not tell whether the run still lives.
    QCOMPARE(entradas[0].pid, qint64(getpid()));
    QVERIFY(TDiarioTriggers::ProcessoVivo(entradas[0].pid, entradas[0].inicioProcesso));
    // After this the one record left must be the second, recognised by its identifier.
    diario.Remove(a);
    entradas = diario.Entradas();
    QCOMPARE(entradas.size(), size_t(1));
    QCOMPARE(entradas[0].id, b);
    // No login is ever kept.
    QVERIFY(!Conteudo(diario.Arquivo()).contains("password"));
    QCOMPARE(diario.Arquivo(), estado + "/triggers-desativadas.json");
}

// Four threads add and remove records in one file at the same time. Each change reads and rewrites
// the journal, so without a lock around both steps one thread's write could drop another's record.
void TestProtecao::journalKeepsEveryRecordOfConcurrentRuns()
{
    // Each thread is a run of its own as far as the lock goes (one open lock file each).
    constexpr int kRuns = 4, kRecords = 15;
    std::vector<std::unique_ptr<QThread>> runs;
    for (int r = 0; r < kRuns; ++r) {
        // r is captured by value, as the loop changes it while earlier threads are already
        // running.
        runs.emplace_back(QThread::create([this, r] {
            TDiarioTriggers diario(estado);
            for (int i = 0; i < kRecords; ++i) {
                const QString id = diario.Registra(QStringLiteral("/run%1/%2.FB").arg(r).arg(i), {"PRODUTO_BI0"});
                if (i % 3 == 0)
                    diario.Remove(id);
            }
        }));
        runs.back()->start();
    }
    // Waits for the threads before the journal is read; the limit of 60 seconds turns a deadlock
    // into a failure.
    for (auto& t : runs)
        QVERIFY(t->wait(60000));
    QStringList bancos;
    for (const auto& e : TDiarioTriggers(estado).Entradas())
        bancos << e.banco;
    // Records 0, 3, 6, 9 and 12 of each thread were removed, which leaves 10 of 15, or 40 for the
    // four threads.
    QCOMPARE(bancos.size(), kRuns * (kRecords - 5));
    for (int r = 0; r < kRuns; ++r)
        for (int i = 0; i < kRecords; ++i)
            QCOMPARE(bancos.contains(QStringLiteral("/run%1/%2.FB").arg(r).arg(i)), i % 3 != 0);
}

// Covers both ways a record can belong to a finished run: its process is gone, or its number now
// belongs to a process that started at another time.
void TestProtecao::recoverySwitchesOnWhatADeadRunLeftOff()
{
    const QStringList desligadas = {"PRODUTO_BI0", "MVGERAL_AI0", "MVGERAL_BI0"};
    {
        // The connection is closed again before the recovery opens the branch on its own.
        TestConnection b(files->Branch("01"));
        AlteraTriggers(b.db(), b.tr(), desligadas, false);
    }
    {
        TestConnection b(files->Branch("02"));
        AlteraTriggers(b.db(), b.tr(), {"MVGERAL_AD0"}, false);
    }
    // A dead run, and a run whose pid went to another process since (another start time).
    GravaDiario(estado, {Entrada("morto", PidTerminado(), 1, files->Branch("01"), desligadas),
                         Entrada("reusado", getpid(), TDiarioTriggers::InicioProcesso(getpid()) + 1, files->Branch("02"), {"MVGERAL_AD0"})});
    // A result of 0 means that no record was left unresolved; an unreachable branch or an
    // unreadable journal gives 1 in the tests below.
    QCOMPARE(TDiarioTriggers(estado).Recupera(frontEnd, {}), 0);
    // One warning per branch, in the order of the records, naming the branch and the triggers.
    QCOMPARE(frontEnd.boxes.size(), size_t(2));
    QCOMPARE(frontEnd.boxes[0].kind, TMsgDlgType::mtWarning);
    QVERIFY2(frontEnd.boxes[0].text.contains(files->Branch("01")) && frontEnd.boxes[0].text.contains("PRODUTO_BI0, MVGERAL_AI0, MVGERAL_BI0"),
             qPrintable(frontEnd.boxes[0].text));
    QVERIFY(TDiarioTriggers(estado).Entradas().empty());
    TestConnection b(files->Branch("01"));
    for (bool ativa : TriggerStates(b))
        QVERIFY(ativa);
}

void TestProtecao::recoverySpeaksOnlyOfWhatItDid_data()
{
    QTest::addColumn<QStringList>("registradas");  // the triggers the dead run's record lists
    QTest::addColumn<QStringList>("desligadas");   // those off in the branch when the recovery comes
    QTest::addColumn<QStringList>("ativadas");     // those it switches on and names; empty: no message
    const QStringList todas = TConversao::Triggers();
    // A record can outlast its run although the triggers are already on again. Recovery then
    // removes it in silence, because there was nothing to repair.
    QTest::newRow("a run that ended well but kept its record") << todas << QStringList{} << QStringList{};
    QTest::newRow("a killed run") << todas << todas << todas;
    QTest::newRow("some switched on since") << todas << QStringList{"MVGERAL_AD0", "MVGERAL_BU0"} << QStringList{"MVGERAL_AD0", "MVGERAL_BU0"};
    // MVGERAL_BD0 is off but not in the record, so this run did not switch it off and recovery
    // leaves it off; PRODUTO_BI0 is in the record but already on, so it is not named.
    QTest::newRow("one off that the record does not list") << QStringList{"PRODUTO_BI0", "MVGERAL_AI0"}
                                                           << QStringList{"MVGERAL_AI0", "MVGERAL_BD0"} << QStringList{"MVGERAL_AI0"};
}

// Recovery reads the triggers as they are now: it switches on only those of the record still off,
// names exactly those, and leaves every other trigger as it is; a record with nothing off goes
// without a word.
void TestProtecao::recoverySpeaksOnlyOfWhatItDid()
{
    QFETCH(QStringList, registradas);
    QFETCH(QStringList, desligadas);
    QFETCH(QStringList, ativadas);
    {
        TestConnection b(files->Branch("01"));
        // For the first row the list is empty and no trigger is switched off.
        AlteraTriggers(b.db(), b.tr(), desligadas, false);
    }
    GravaDiario(estado, {Entrada("morto", PidTerminado(), 1, files->Branch("01"), registradas)});
    QCOMPARE(TDiarioTriggers(estado).Recupera(frontEnd, {}), 0);
    QVERIFY(TDiarioTriggers(estado).Entradas().empty());
    if (ativadas.isEmpty()) {
        QVERIFY(frontEnd.boxes.empty());
    } else {
        QCOMPARE(frontEnd.boxes.size(), size_t(1));
        QCOMPARE(frontEnd.boxes[0].text, QStringLiteral("Uma separação interrompida deixou desativadas as triggers %1 da filial %2; "
                                                        "elas foram ativadas de novo.")
                                             .arg(ativadas.join(QStringLiteral(", ")), files->Branch("01")));
    }
    TestConnection b(files->Branch("01"));
    const QMap<QString, bool> estados = TriggerStates(b);
    // A trigger must be on if it was not off before or if recovery was due to switch it on. In the
    // last row MVGERAL_BD0 fails both conditions, so it is expected to be off still.
    for (auto it = estados.constBegin(); it != estados.constEnd(); ++it)
        QVERIFY2(it.value() == (!desligadas.contains(it.key()) || ativadas.contains(it.key())), qPrintable(it.key()));
}

// Two records must stay: one whose process is this very test and therefore alive, and one whose
// branch cannot be opened.
void TestProtecao::recoveryLeavesLiveRunsAndKeepsUnreachable()
{
    {
        TestConnection b(files->Branch("03"));
        AlteraTriggers(b.db(), b.tr(), {"PRODUTO_BI0"}, false);
    }
    const QString inexistente = files->dir.Path("sumiu/FILIAL09.FB");
    // The first record has this process's true start time and so counts as live. The second has a
    // finished process, but its path lies in a folder that does not exist.
    GravaDiario(estado, {Entrada("vivo", getpid(), TDiarioTriggers::InicioProcesso(getpid()), files->Branch("03"), {"PRODUTO_BI0"}),
                         Entrada("longe", PidTerminado(), 0, inexistente, {"MVGERAL_BU0"})});
    // One record unresolved and one message, both for the missing branch; the live run is passed
    // over without a word.
    QCOMPARE(TDiarioTriggers(estado).Recupera(frontEnd, {}), 1);
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QVERIFY2(frontEnd.boxes[0].text.contains(inexistente) && frontEnd.boxes[0].text.contains("MVGERAL_BU0") &&
                 frontEnd.boxes[0].text.contains("não foi possível"),
             qPrintable(frontEnd.boxes[0].text));
    const auto entradas = TDiarioTriggers(estado).Entradas();
    // The unreachable branch keeps its record, so a later recovery can still switch its trigger
    // on.
    QCOMPARE(entradas.size(), size_t(2));
    // The live run's branch is still its own business.
    TestConnection b(files->Branch("03"));
    QVERIFY(!TriggerStates(b).value("PRODUTO_BI0"));
}

void TestProtecao::unreadableJournalIsLeftAlone()
{
    // The journal's folder does not exist yet in a new test, and writing a file does not create
    // it.
    QDir().mkpath(estado);
    const QString arquivo = estado + "/triggers-desativadas.json";
    Escreve(arquivo, "{ isto não é json");
    QCOMPARE(TDiarioTriggers(estado).Recupera(frontEnd, {}), 1);
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QVERIFY2(frontEnd.boxes[0].text.contains(arquivo), qPrintable(frontEnd.boxes[0].text));
    // Adding a record would mean rewriting the file and losing whatever it held, so Registra
    // refuses with an error; the last line confirms that not a byte changed.
    QVERIFY_THROWS_EXCEPTION(EVelmoraError, TDiarioTriggers(estado).Registra("/x.FB", {"PRODUTO_BI0"}));
    QCOMPARE(Conteudo(arquivo), QByteArray("{ isto não é json"));
}

// A trigger that does not exist cannot fire, so its absence costs a warning and not the branch.
// The run switches the others off and on around the copy as usual.
void TestProtecao::branchMissingATriggerIsSeparated()
{
    {
        TestConnection s(files->source);
        FillSourceSingleTables(s);
        s.Exec("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES ('100023', 'Parafuso')");
        s.Exec("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES ('100023', '01', 5, 1.5, 1.25)");
        s.Commit();
        TestConnection b(files->Branch("01"));
        b.ExecCommit("DROP TRIGGER MVGERAL_BD0");
        // Empties the log before the run, so that entries found afterwards come from the run
        // itself.
        b.ExecCommit("DELETE FROM TRIGGER_LOG");
    }
    RecordingGauge barra;
    RecordingLabel info, filial;
    TFrontEndScope escopo(frontEnd);
    TExecucaoSeparacao execucao(barra, info, filial);
    execucao.SetContexto(ContextoDeTeste());
    const TResultadoSeparacao r = execucao.Executa(files->source, {files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")},
                                                   TGruposSeparacao{false, false, true, false, false});
    // On failure the collected messages are printed, which shows the operator's view of what went
    // wrong.
    QVERIFY2(r.Sucesso(), qPrintable(frontEnd.Texts().join('\n')));
    QStringList avisos;
    for (const auto& box : frontEnd.boxes)
        if (box.kind == TMsgDlgType::mtWarning)
            avisos << box.text;
    QCOMPARE(avisos, QStringList{"Filial 01: A filial 01 não tem as triggers MVGERAL_BD0; nada a desativar nelas."});
    TestConnection b(files->Branch("01"));
    QCOMPARE(FiredTriggers(b), QStringList());
    // The source holds a single complement of company 01, hence a single movement.
    QCOMPARE(b.Value("SELECT COUNT(*) FROM MVGERAL").toInt(), 1);
    const auto estados = TriggerStates(b);
    // The dropped trigger is the one name allowed not to be on.
    for (auto it = estados.begin(); it != estados.end(); ++it)
        QVERIFY2(it.value() || it.key() == "MVGERAL_BD0", qPrintable(it.key()));
    // The record made when the triggers were switched off must be gone once they are on again.
    QVERIFY(TDiarioTriggers(PastaDoDiario()).Entradas().empty());
}

// If its triggers cannot be switched off, a branch must not be copied with some of them active:
// branch 02 is given up whole, while the other three are separated normally.
void TestProtecao::branchWithALockedTriggerFailsUntouched()
{
    {
        TestConnection s(files->source);
        FillSourceSingleTables(s);
        s.Commit();
    }
    QStringList antes;
    {
        TestConnection b(files->Branch("02"));
        antes = BranchDump(b);
    }
    // Another connection holds an uncommitted change to one of the triggers of branch 02.
    TestConnection outra(files->Branch("02"));
    // Deliberately not committed: the pending change keeps the trigger locked until the rollback
    // further down, which is the whole time the run works.
    outra.Exec("ALTER TRIGGER MVGERAL_AU0 POSITION 3");

    RecordingGauge barra;
    RecordingLabel info, filial;
    TFrontEndScope escopo(frontEnd);
    TExecucaoSeparacao execucao(barra, info, filial);
    // The held trigger is given up after the shortest lock wait, not the program's 10 s.
    TContextoExecucao contexto = ContextoDeTeste();
    // Shortens the wait for a lock to one second, so the test does not sit through the full time.
    contexto.esperas.bloqueioSegundos = 1;
    execucao.SetContexto(contexto);
    TGruposSeparacao grupos{false, true, false, true, false};
    const TResultadoSeparacao r =
        execucao.Executa(files->source, {files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")}, grupos);
    // The failure is reported for branch 02 alone.
    QCOMPARE(r.filiaisComErro, QStringList{"02"});
    QStringList avisos;
    for (const auto& box : frontEnd.boxes)
        if (box.kind == TMsgDlgType::mtWarning)
            avisos << box.text;
    QCOMPARE(avisos.size(), 1);
    QVERIFY2(avisos[0].startsWith("Filial 02: Erro ao desativar as Triggers: ") && avisos[0].size() > 40, qPrintable(avisos[0]));
    // Drops the pending change before the dump, so the branch is compared as it stood before the
    // test touched it.
    outra.tr().Rollback();
    TestConnection b(files->Branch("02"));
    QCOMPARE(BranchDump(b), antes);
    for (bool ativa : TriggerStates(b))
        QVERIFY(ativa);
    for (const char* outraFilial : {"00", "01", "03"}) {
        TestConnection o(files->Branch(outraFilial));
        // Rows under company "00" show that the run went on to the branches after 02 as well as
        // finishing the one before it.
        QVERIFY2(o.Value("SELECT COUNT(*) FROM DOCUPAG WHERE CODEMPRESA = '00'").toInt() > 0, outraFilial);
    }
    QVERIFY(TDiarioTriggers(PastaDoDiario()).Entradas().empty());
}

void TestProtecao::replaceRefusesLinks_data()
{
    QTest::addColumn<bool>("pendente");
    QTest::newRow("link to another file") << false;
    QTest::newRow("dangling link") << true;
}

// Writing through a link would change a file elsewhere. The refusal must leave the target, the
// link itself and the folder as they were, in both the existing and the dangling case.
void TestProtecao::replaceRefusesLinks()
{
    QFETCH(bool, pendente);
    const QString alvo = files->dir.Path("alheio.txt");
    if (!pendente)
        Escreve(alvo, "de outra pessoa");
    const QString nome = files->dir.Path("relatorio.json");
    QVERIFY(QFile::link(alvo, nome));
    try {
        GravaArquivoSubstituindo(nome, "{}");
        QFAIL("a link was written through");
    } catch (const EVelmoraError& erro) {
        // The error names the path that was asked for, not the link's target.
        QVERIFY2(erro.Message().contains(nome), qPrintable(erro.Message()));
    }
    // In the dangling case the target must still not exist: opening the link for writing would
    // have created it.
    QCOMPARE(QFile::exists(alvo), !pendente);
    if (!pendente)
        QCOMPARE(Conteudo(alvo), QByteArray("de outra pessoa"));
    QCOMPARE(QFileInfo(nome).symLinkTarget(), alvo);
    // No temporary file left behind.
    QCOMPARE(QDir(files->dir.Path(QString())).entryList(QDir::Hidden | QDir::Files | QDir::System).filter(".relatorio.json."), QStringList{});
}

void TestProtecao::replaceWritesWhole()
{
    const QString nome = files->dir.Path("relatorio.json");
    // The old content is longer than the new one, so an overwrite that did not shorten the file
    // would leave its tail behind.
    Escreve(nome, "antigo, bem mais longo que o novo");
    QVERIFY(::chmod(QFile::encodeName(nome).constData(), 0640) == 0);
    GravaArquivoSubstituindo(nome, "novo");
    QCOMPARE(Conteudo(nome), QByteArray("novo"));
    // The replacement keeps the mode of the file it replaces: 0640 lets the group read and others
    // not. A new file with default rights would lose that.
    QCOMPARE(QFileInfo(nome).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::ReadGroup);
    // Hidden files are listed too, so a temporary file left over under a leading dot would show
    // up.
    QCOMPARE(QDir(files->dir.Path(QString())).entryList(QDir::Hidden | QDir::Files).filter("relatorio"), QStringList{"relatorio.json"});
}

void TestProtecao::appendRefusesLinks()
{
    const QString log = files->dir.Path("separacoes.jsonl");
    // The first call finds no file and creates it, the second adds to its end.
    AcrescentaAoArquivo(log, "um\n");
    AcrescentaAoArquivo(log, "dois\n");
    QCOMPARE(Conteudo(log), QByteArray("um\ndois\n"));
    const QString alvo = files->dir.Path("alheio.txt");
    Escreve(alvo, "x");
    const QString link = files->dir.Path("outro.jsonl");
    QVERIFY(QFile::link(alvo, link));
    // The same rule as for replacing: a link is refused and the file behind it keeps its one byte.
    QVERIFY_THROWS_EXCEPTION(EVelmoraError, AcrescentaAoArquivo(link, "tres\n"));
    QCOMPARE(Conteudo(alvo), QByteArray("x"));
}

// With 022 a plainly created file would be readable by all, with 000 writable too; with 077 it
// would be private by the mask alone. The result must not depend on that.
void TestProtecao::privateFilesUnderAnyUmask_data()
{
    QTest::addColumn<int>("mascara");
    QTest::newRow("umask 022") << 0022;
    QTest::newRow("umask 077") << 0077;
    QTest::newRow("umask 000") << 0000;
}

// The journal (and its lock), a report and the run log are the operator's alone: files 0600, the
// folders made for them 0700, whatever the umask.
void TestProtecao::privateFilesUnderAnyUmask()
{
    QFETCH(int, mascara);
    // umask sets the new mask and returns the old one. It belongs to the whole process, so it has
    // to be put back for the tests that follow.
    const mode_t antes = ::umask(mode_t(mascara));
    // Restores the mask in its destructor, because a failed check returns from the middle of the
    // function.
    struct Restaura {
        mode_t mascara;
        ~Restaura() { ::umask(mascara); }
    } restaura{antes};
    // Uses lstat so that a link would be judged itself and not its target. A missing file gives
    // -1, which equals no expected mode and therefore fails the check.
    const auto modo = [](const QString& caminho) {
        struct stat info {};
        return ::lstat(QFile::encodeName(caminho).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    // Neither this folder nor its parents exist yet, so the journal has to create them; the same
    // holds for the folder of the run log.
    const QString diario = files->dir.Path("estado/novo/Velmora");
    TDiarioTriggers(diario).Registra(files->Branch("01"), {"PRODUTO_BI0"});
    const QString relatorio = files->dir.Path("relatorio.json");
    GravaDocumentoJson(relatorio, QJsonObject{{"filiais", QJsonArray()}});
    const QString log = files->dir.Path("dados/novo/Velmora/separacoes.jsonl");
    TRelatorioSeparacao().AcrescentaAoLog(log);
    for (const QString& arquivo : {diario + "/triggers-desativadas.json", diario + "/triggers-desativadas.lock", relatorio, log})
        QVERIFY2(modo(arquivo) == 0600, qPrintable(QStringLiteral("%1: %2").arg(arquivo).arg(modo(arquivo), 0, 8)));
    // The parents are checked along with the last folder, since each level created on the way must
    // be closed to others.
    for (const QString& pasta : {files->dir.Path("estado/novo"), diario, files->dir.Path("dados"), files->dir.Path("dados/novo/Velmora")})
        QVERIFY2(modo(pasta) == 0700, qPrintable(QStringLiteral("%1: %2").arg(pasta).arg(modo(pasta), 0, 8)));
    // A journal an older version left readable to all is made private at its next write.
    QVERIFY(QFile::setPermissions(diario + "/triggers-desativadas.json", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                         QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // A second record forces a rewrite of the journal, which must not carry over the wider rights
    // set just before.
    TDiarioTriggers(diario).Registra(files->Branch("02"), {"PRODUTO_BI0"});
    QCOMPARE(modo(diario + "/triggers-desativadas.json"), 0600);
}

// Control characters in a name or message could move the cursor, clear the screen or reorder text.
// They are turned into visible escapes, while accents, quotes and backslashes stay as they are.
void TestProtecao::terminalEscapes_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("plain and accented") << "Conversão 'ok' \\ fim" << "Conversão 'ok' \\ fim";
    QTest::newRow("title and clear screen") << "DOC\x1b]0;hacked\x07\x1b[2J" << "DOC\\e]0;hacked\\x07\\e[2J";
    // The line feed is escaped as well, so a text stays on one line of the terminal.
    QTest::newRow("line controls") << "a\tb\rc\nd" << "a\\tb\\rc\\nd";
    // 0x9b is appended as a QChar because a lone byte of that value is not valid UTF-8 in a
    // literal. As a C1 control it can open a terminal sequence without an ESC before it.
    QTest::newRow("DEL and C1") << QString("x\x7f") + QChar(0x9b) + "y" << "x\\x7f\\x9by";
    // U+202E makes the text after it display from right to left; it is written out as its code in
    // braces.
    QTest::newRow("bidi override") << QString("a") + QChar(0x202E) + "b" << "a\\u{202e}b";
}

void TestProtecao::terminalEscapes()
{
    QFETCH(QString, texto);
    QFETCH(QString, esperado);
    QCOMPARE(EscapaControles(texto), esperado);
}

// A warning needs both a password in the file and a right to read it beyond the owner: 0640 is
// enough, as the group counts too.
void TestProtecao::readableSettingsFile_data()
{
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<int>("modo");
    QTest::addColumn<bool>("avisa");
    const QByteArray comSenha = "[login]\nuser_name=SYSDBA\npassword=segredo\n";
    QTest::newRow("password, 644") << comSenha << 0644 << true;
    QTest::newRow("password, 640") << comSenha << 0640 << true;
    QTest::newRow("password, 600") << comSenha << 0600 << false;
    QTest::newRow("no password, 644") << QByteArray("[login]\nuser_name=SYSDBA\n") << 0644 << false;
}

void TestProtecao::readableSettingsFile()
{
    QFETCH(QByteArray, conteudo);
    QFETCH(int, modo);
    QFETCH(bool, avisa);
    const QString arquivo = files->dir.Path("velmora.conf");
    Escreve(arquivo, conteudo);
    // chmod sets the mode exactly, whereas the mode of the newly created file depends on the
    // umask.
    QVERIFY(::chmod(QFile::encodeName(arquivo).constData(), mode_t(modo)) == 0);
    const QString aviso = AvisoSenhaLegivel(arquivo);
    QCOMPARE(!aviso.isEmpty(), avisa);
    // The warning ends with the complete command that closes the file to others, ready to be
    // copied.
    if (avisa)
        QVERIFY2(aviso.contains(arquivo) && aviso.endsWith("chmod 600 " + arquivo), qPrintable(aviso));
    // A settings file that does not exist is no reason for a warning.
    QVERIFY(AvisoSenhaLegivel(files->dir.Path("nenhum.conf")).isEmpty());
}

QTEST_GUILESS_MAIN(TestProtecao)
#include "tst_protecao.moc"
