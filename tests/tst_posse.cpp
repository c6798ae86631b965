// A branch belongs to one run at a time, and the journal of switched-off triggers holds at its edges:
// the claim of a branch (in-process, and between velmora-cli processes through a loopback server), a
// holder killed, triggers found off without a record, a relative path recorded and recovered from
// another folder, a recovery against a server that never answers, and a journal that cannot be used.
#include "Apoio.h"
#include "ClassesConversaoController.h"
#include "ContextoDoAmbiente.h"
#include "DiarioTriggers.h"
#include "Errors.h"
#include "ExecucaoSeparacao.h"
#include "StringList.h"
#include "Fixtures.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "LoopbackServer.h"
#include "PosseFilial.h"
#include "TriggersBanco.h"
#include "classConversao.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using apoio::GravaDiario;
using apoio::PidTerminado;
using apoio::Saida;
using apoio::Termina;

// The wait for a silent server that the shortened cases give their connections (seconds): the shortest
// the client library takes.
constexpr int kEsperaConexaoCurta = 1;

// The default for the extras of Argumentos. A case that needs one more option appends to this
// list, and a preview passes its own list in its place.
const QStringList kTodosOsGrupos = {"--clientes", "--fornecedores", "--produtos", "--contas-pagar", "--contas-receber"};

// A TCP port on loopback that accepts connections (the kernel completes them) and never answers.
class ServidorMudo {
public:
    // Any step that fails leaves porta_ at 0, so a case checks Porta() > 0 before it builds an
    // address with it.
    ServidorMudo()
    {
        // Close-on-exec keeps the socket out of the velmora-cli processes the cases start; a copy
        // held by a child would keep the port open after this object is gone.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t tamanho = sizeof(endereco);
        // Without O_NONBLOCK the accept loop in Conexoes() would hang as soon as the queue is
        // empty.
        if (fd_ >= 0)
            ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        // The port in endereco is still 0, so bind lets the kernel choose a free one, and
        // getsockname then writes the chosen number back into the same structure. The order
        // matters: before bind there is no port to read.
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&endereco), tamanho) == 0 && ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&endereco), &tamanho) == 0)
            porta_ = ntohs(endereco.sin_port);
    }
    // Clients still waiting see their connections closed here, so the object has to outlive the
    // attaches that are meant to find silence.
    ~ServidorMudo()
    {
        for (int c : aceitas_)
            ::close(c);
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Porta() const { return porta_; }
    // The connections made to it so far. Each is taken from the queue and kept open, unanswered.
    int Conexoes()
    {
        // Drains the queue until accept4 returns a negative value, which on an empty queue comes
        // at once. With two clients queued, two descriptors are stored, the third call fails and
        // the result is 2.
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            aceitas_.push_back(c);
        // The count is of connections since the start, not of those still alive: a client that
        // gave up stays counted, which lets a case prove that a second attach never reached the
        // server.
        return int(aceitas_.size());
    }

private:
    int fd_ = -1;
    int porta_ = 0;
    // Held until the destructor: closing one early would give its client an error at once in place
    // of silence.
    std::vector<int> aceitas_;
};

// Builds a journal record as a run that no longer exists would have left it: a finished process's
// pid, and the triggers it had switched off. With the default identity, arquivo and criacao are
// empty, which suits the addresses on the silent server, where no database can be asked for its
// identity.
QJsonObject EntradaMorta(const QString& id, const QString& banco, const QStringList& triggers, const TIdentidadeBanco& identidade = {})
{
    return {{"id", id},       {"pid", PidTerminado()},          {"inicioProcesso", "1"},
            {"banco", banco}, {"arquivo", identidade.arquivo},   {"criacao", identidade.criacao},
            {"triggers", QJsonArray::fromStringList(triggers)}, {"desde", "2024-01-01T00:00:00Z"}};
}

// Counts the rows of TRIGGER_LOG, which the cases read as the trace of triggers that fired: 0
// after a load means the rows went in with the triggers off. The connection is a new one, so it
// sees what other processes have committed.
int Marcas(const QString& banco)
{
    TestConnection b(banco);
    return b.Value("SELECT COUNT(*) FROM TRIGGER_LOG").toInt();
}

// How many claims of other connections the engine shows on a database; -1 when it admits nobody
// else (a run holds it, in the engine's single-user mode).
int Posses(const QString& banco)
{
    // The connection is opened inside the try because a database held in single-user mode can
    // refuse at that point, before any query runs.
    try {
        TestConnection b(banco);
        // The attachment asking is left out, so the result speaks of other connections alone: 0
        // when nobody holds the branch, 1 or more when claims show.
        return b.Value("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS CONTAINING '[posse de filial]' "
                       "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
            .toInt();
    } catch (const EDatabaseError& erro) {
        // Just the shutdown error becomes -1. Any other database error goes on to the caller, so a
        // server that is down is not mistaken for a branch that is held.
        if (!erro.IsShutdown())
            throw;
        return -1;
    }
}

} // namespace

// Qt Test runs init() before and cleanup() after each case and each data row, so every one starts
// with new databases and an empty state folder. In-process cases reach the journal through
// PastaDoDiario(), child processes through the environment of Ambiente(); both lead to the folder
// in diario, so a case can write a record that either kind of run finds.
class TestPosse : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void claimIsExclusive_data();
    void claimIsExclusive();
    void triggersOffWithoutRecordAreNotLoaded();
    void deadRunsTriggersAreTakenOver();
    void triggersThatStayOffFailTheBranch();
    void recoveryChecksTheDatabaseIsTheOneRecorded();
    void recoveryFromSilentServerIsBounded();
    void unreadableJournalSaysWhatToDo_data();
    void unreadableJournalSaysWhatToDo();
    void stateFolderWithoutHome();
    void twoRunsThroughAServer();
    void relativePathRecoveredFromAnotherFolder();
    void silentServerAnswersSignal_data();
    void silentServerAnswersSignal();
    void silentServerWaitedForOnce();
    void silentServerWaitedForTheGivenTime_data();
    void silentServerWaitedForTheGivenTime();
    void silentSourceWaitedForTheFrontEndsTime();
    void journalThatCannotBeWrittenStopsTheRun();

private:
    QProcessEnvironment Ambiente() const;
    QStringList Argumentos(const std::array<QString, 4>& filiais, const QStringList& extras = kTodosOsGrupos) const;
    void FillSource();

    // Empty when the build does not define VELMORA_CLI; the cases that start a process then skip.
    QString cli;
    QString origem;  // the source as the runs name it (empty: its path)
    std::unique_ptr<SeparationFiles> files;
    QString estado;  // XDG_STATE_HOME of the child processes
    QString diario;  // their journal's folder
    // Collects the messages of in-process runs, and its onProcessNow hook lets a case step in
    // while a load is under way.
    RecordingFrontEnd frontEnd;
};

void TestPosse::init()
{
#ifdef VELMORA_CLI
    cli = QStringLiteral(VELMORA_CLI);
#endif
    // Replacing the pointer also discards the databases of the previous case. The paths below come
    // from the new folder, so this has to come first.
    files = std::make_unique<SeparationFiles>();
    origem.clear();
    estado = files->dir.Path("estado");
    diario = estado + "/Velmora";
    // A new object drops the boxes of the case before, which would upset the exact counts, and any
    // hook it left behind.
    frontEnd = RecordingFrontEnd();
    // Set in this process too, because PastaDoDiario() reads it: without it the in-process cases
    // would use the journal of whoever runs the tests.
    qputenv("XDG_STATE_HOME", estado.toUtf8());
}

void TestPosse::cleanup()
{
    // The limit is static and recoveryFromSilentServerIsBounded lowers it to 1500 ms. Restoring it
    // here works even when that case fails half-way, since cleanup() still runs.
    TDiarioTriggers::SetLimiteRecuperacao(20000);
}

// Gives the source enough rows for a load to do something in each group: the single tables, six
// clients (C0 to C5) and two products.
void TestPosse::FillSource()
{
    TestConnection s(files->source);
    FillSourceSingleTables(s);
    for (int i = 0; i < 6; ++i)
        s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES (:C, 'Cliente')"), {QStringLiteral("C%1").arg(i)});
    // Each product has stock in one company: 100023 in '01' and 200023 in '02'.
    s.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES ('100023', 'Parafuso')"));
    s.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES ('100023', '01', 5, 1.5, 1.25)"));
    s.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES ('200023', 'Porca')"));
    s.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES ('200023', '02', 7, 2.5, 2.25)"));
    // The runs read the source through connections of their own, so uncommitted rows would be
    // invisible to them.
    s.Commit();
}

QProcessEnvironment TestPosse::Ambiente() const
{
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    // User and password are set as a pair, and just when no user is given: an ISC_USER from
    // outside keeps its own password, while the embedded engine gets by with these.
    if (!ambiente.contains("ISC_USER")) {
        ambiente.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
        ambiente.insert(QStringLiteral("ISC_PASSWORD"), QStringLiteral("qualquer"));
    }
    ambiente.insert(QStringLiteral("XDG_STATE_HOME"), estado);
    // Keeps the settings of whoever runs the tests out of the child processes.
    ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), files->dir.Path(QStringLiteral("config")));
    // A pause inherited from outside would stall every child. Cases that want one insert it into
    // the copy they get from here.
    ambiente.remove(QStringLiteral("VELMORA_TESTE_PAUSA"));
    return ambiente;
}

// Builds the command line from the source, one option per branch and the extras. The branch
// options follow the order of kCodigosFiliais, so element 1 of filiais becomes the value of
// --filial01.
QStringList TestPosse::Argumentos(const std::array<QString, 4>& filiais, const QStringList& extras) const
{
    QStringList args = {QStringLiteral("--origem"), origem.isEmpty() ? files->source : origem};
    for (size_t i = 0; i < filiais.size(); ++i)
        args << QStringLiteral("--filial") + kCodigosFiliais[i] << filiais[i];
    return args + extras;
}

void TestPosse::claimIsExclusive_data()
{
    QTest::addColumn<bool>("servidor");
    QTest::newRow("embedded") << false;
    QTest::newRow("loopback server") << true;
}

void TestPosse::claimIsExclusive()
{
    QFETCH(bool, servidor);
    // Empty in the embedded row, so no server is started there. It is declared before the claims
    // so that it is destroyed after them.
    std::optional<LoopbackServer> loopback;
    if (servidor) {
        loopback.emplace();
        if (!loopback->Available())
            QSKIP(qPrintable(loopback->Reason()));
    }
    // The same file either way: by its path for the embedded engine, by an address for the server.
    const QString banco = servidor ? LoopbackServer::Address(files->Branch("00")) : files->Branch("00");
    TIdentidadeBanco primeira;
    {
        TPosseFilial posse(banco, {});
        // Kept outside the block to be compared with the identity read by a later claim, once this
        // one is released.
        primeira = posse.Identidade();
        QVERIFY(primeira.Conhecida());
        QVERIFY2(primeira.arquivo.endsWith("FILIAL00.FB"), qPrintable(primeira.arquivo));
        QString mensagem;
        // If the second claim were granted, mensagem would stay empty and the check of its first
        // words would fail, so no separate check for the exception is needed.
        try {
            TPosseFilial outra(banco, {});
        } catch (const EFilialOcupada& e) {
            mensagem = e.Message();
        }
        QVERIFY2(mensagem.startsWith("A filial " + banco + " está sendo separada por outra execução: máquina "), qPrintable(mensagem));
        // Both claims are made by this process, so the pid named as the holder's has to be its
        // own.
        QVERIFY2(mensagem.contains("pid " + QString::number(getpid())) && mensagem.contains(", desde "), qPrintable(mensagem));
        // The holder's own work goes on beside its claim: triggers switched, rows written.
        TestConnection b(banco);
        AlteraTriggers(b.db(), b.tr(), {"MVGERAL_BI0"}, false);
        b.ExecCommit("DELETE FROM MVGERAL");
        AlteraTriggers(b.db(), b.tr(), {"MVGERAL_BI0"}, true);
        // Another branch is not held.
        TPosseFilial vizinha(servidor ? LoopbackServer::Address(files->Branch("01")) : files->Branch("01"), {});
    }
    // Released with its holder; the description it used never changed.
    TPosseFilial depois(banco, {});
    // Getting here already proves the release, as a branch still held would have thrown
    // EFilialOcupada. The identity has to be the same on each claim, because the journal uses it
    // to recognise a database.
    QCOMPARE(depois.Identidade(), primeira);
    TestConnection b(banco);
    QVERIFY(b.Value("SELECT RDB$DESCRIPTION FROM RDB$DATABASE").isNull());
}

// A branch whose triggers are off with no record to explain it is refused, while the other three
// are loaded in the same run.
void TestPosse::triggersOffWithoutRecordAreNotLoaded()
{
    FillSource();
    QStringList antes;
    {
        TestConnection b(files->Branch("02"));
        AlteraTriggers(b.db(), b.tr(), {"PRODUTO_BI0", "MVGERAL_BU0"}, false);
        // Taken after the switch, so the later comparison is with the branch as the run found it,
        // not as it was created.
        antes = BranchDump(b);
    }
    RecordingGauge barra;
    RecordingLabel info, filial;
    TFrontEndScope escopo(frontEnd);
    TExecucaoSeparacao execucao(barra, info, filial);
    execucao.SetContexto(ContextoDeTeste());
    const TResultadoSeparacao r = execucao.Executa(files->source, {files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")},
                                                   TGruposSeparacao{true, true, true, true, true});
    // Exactly one failure: the refusal of 02 must not spread to the branches before or after it.
    QCOMPARE(r.filiaisComErro, QStringList{"02"});
    const QStringList erros = frontEnd.Texts().filter("desativadas, e nenhuma separação interrompida");
    QCOMPARE(erros.size(), 1);
    QVERIFY2(erros[0].contains("PRODUTO_BI0, MVGERAL_BU0") && erros[0].contains(files->Branch("02")) && erros[0].contains("ALTER TRIGGER"),
             qPrintable(erros[0]));
    // Untouched, its triggers as found: whoever switched them off had a reason.
    TestConnection b(files->Branch("02"));
    QCOMPARE(BranchDump(b), antes);
    const auto estados = TriggerStates(b);
    // MVGERAL_BI0 was on from the start and has to be on still: the run neither turned on the two
    // it found off nor left others off.
    QVERIFY(!estados.value("PRODUTO_BI0") && !estados.value("MVGERAL_BU0") && estados.value("MVGERAL_BI0"));
    QVERIFY(TDiarioTriggers(PastaDoDiario()).Entradas().empty());
}

void TestPosse::deadRunsTriggersAreTakenOver()
{
    FillSource();
    TIdentidadeBanco identidade;
    {
        // Claimed just to read the identity the engine gives this file; the block ends the claim
        // before the branch is altered and loaded.
        TPosseFilial posse(files->Branch("01"), {});
        identidade = posse.Identidade();
    }
    {
        TestConnection b(files->Branch("01"));
        AlteraTriggers(b.db(), b.tr(), {"MVGERAL_AI0", "MVGERAL_BI0"}, false);
    }
    // The dead run's record names the file another way (through a link): the engine's identity decides.
    const QString link = files->dir.Path("outro-nome.FB");
    QVERIFY(QFile::link(files->Branch("01"), link));
    // The banco of this record is the link and its identity is that of the real file. Matching on
    // paths would miss it and the branch would be refused, as in
    // triggersOffWithoutRecordAreNotLoaded.
    GravaDiario(diario, {EntradaMorta("morto", link, {"MVGERAL_AI0", "MVGERAL_BI0"}, identidade)});
    // The start-up recovery could not reach it (as if the server had been down then): the driver meets it.
    {
        RecordingGauge barra;
        RecordingLabel info;
        TFrontEndScope escopo(frontEnd);
        TIBDatabase ibdOrigem, ibdTavrelo;
        TIBTransaction ibtOrigem, ibtTavrelo;
        ibdOrigem.SetDefaultTransaction(&ibtOrigem);
        ibdOrigem.SetDatabaseName(files->source);
        ibdTavrelo.SetDefaultTransaction(&ibtTavrelo);
        ibdTavrelo.SetDatabaseName(files->Branch("01"));
        ibdTavrelo.Open();
        // Calls the driver directly, without TExecucaoSeparacao, so it is the driver itself that
        // has to find the dead run's record, take over its triggers and turn them on again at the
        // end.
        const bool ok = TClassesConversaoController(PastaDoDiario()).FEfetuaConversao(ListaParametros(TGruposSeparacao{true, true, true, true, true}),
                                                                      ibdOrigem, ibdTavrelo, ibtTavrelo, barra, info, "01");
        QVERIFY2(ok, qPrintable(frontEnd.Texts().join('\n')));
    }
    TestConnection b(files->Branch("01"));
    for (bool ativa : TriggerStates(b))
        QVERIFY(ativa);
    // The two triggers were off before the load and the rest had to be switched off for it; a row
    // here would mean that one of them fired.
    QCOMPARE(b.Value("SELECT COUNT(*) FROM TRIGGER_LOG").toInt(), 0);
    QVERIFY(TDiarioTriggers(PastaDoDiario()).Entradas().empty());
}

// The branch fails when one of its triggers cannot be turned on again, and its record stays in the
// journal. The obstacle is a second connection that alters the trigger in the middle of the load
// and does not commit.
void TestPosse::triggersThatStayOffFailTheBranch()
{
    FillSource();
    // Once the branch's triggers are off, another connection takes one of them and keeps it.
    std::optional<TestConnection> outra;
    // Called repeatedly during the load. It looks at MVGERAL_AU0 through a short-lived connection
    // until it finds it off, then takes it once; from then on outra has a value and the hook
    // returns at once.
    frontEnd.onProcessNow = [&] {
        if (outra)
            return;
        TestConnection b(files->Branch("02"));
        if (TriggerStates(b).value("MVGERAL_AU0"))
            return;
        outra.emplace(files->Branch("02"));
        // Exec leaves the transaction open, unlike ExecCommit. The pending change to the trigger
        // is what makes the driver's own ALTER TRIGGER conflict, so a commit here would remove the
        // obstacle.
        outra->Exec("ALTER TRIGGER MVGERAL_AU0 POSITION 3");
    };
    RecordingGauge barra;
    RecordingLabel info;
    bool ok = true;
    {
        TFrontEndScope escopo(frontEnd);
        TIBDatabase ibdOrigem, ibdTavrelo;
        TIBTransaction ibtOrigem, ibtTavrelo;
        ibdOrigem.SetDefaultTransaction(&ibtOrigem);
        ibdOrigem.SetDatabaseName(files->source);
        ibdTavrelo.SetDefaultTransaction(&ibtTavrelo);
        // Bounds the wait of each attempt on the conflicting change; otherwise the driver could
        // wait for a connection that is let go of just after it returns.
        ibtTavrelo.SetLockTimeout(1);
        ibdTavrelo.SetDatabaseName(files->Branch("02"));
        ibdTavrelo.Open();
        ok = TClassesConversaoController(PastaDoDiario()).FEfetuaConversao(ListaParametros(TGruposSeparacao{false, true, false, false, false}), ibdOrigem,
                                                           ibdTavrelo, ibtTavrelo, barra, info, "02");
    }
    // The hook refers to local variables of this case, so it must not outlive them.
    frontEnd.onProcessNow = nullptr;
    // Proves that the hook did find the trigger off and took it; without that, a failure of the
    // load would have some other cause.
    QVERIFY(outra);
    QVERIFY(!ok);
    const QStringList erros = frontEnd.Texts().filter("Não foi possível ativar de novo as triggers");
    QCOMPARE(erros.size(), 1);
    QVERIFY2(erros[0].contains("3 tentativas") && erros[0].contains(files->Branch("02")), qPrintable(erros[0]));
    // The record stays for the next start, which can put it right once the other connection lets go.
    outra->tr().Rollback();
    outra.reset();
    const auto entradas = TDiarioTriggers(PastaDoDiario()).Entradas();
    QCOMPARE(entradas.size(), size_t(1));
    // The record still lists the whole set that a conversion switches off, not just the trigger
    // that was blocked.
    QCOMPARE(entradas[0].triggers, TConversao::Triggers());
}

void TestPosse::recoveryChecksTheDatabaseIsTheOneRecorded()
{
    // The record says FILIAL03 was made at another time: the file there now is another database.
    {
        TestConnection b(files->Branch("03"));
        AlteraTriggers(b.db(), b.tr(), {"PRODUTO_BI0"}, false);
    }
    // The path is right and the creation time is not, as when a file has been replaced by another
    // of the same name.
    TIdentidadeBanco outra{files->Branch("03"), "2001-01-01 00:00:00.0000"};
    GravaDiario(diario, {EntradaMorta("outro", files->Branch("03"), {"PRODUTO_BI0"}, outra)});
    // The result matches the records left unresolved: 1 here, and 2 in the case of the silent
    // server.
    QCOMPARE(TDiarioTriggers(PastaDoDiario()).Recupera(frontEnd, {}), 1);
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QVERIFY2(frontEnd.boxes[0].text.contains("não é o que a separação usou") && frontEnd.boxes[0].text.contains("2001-01-01"),
             qPrintable(frontEnd.boxes[0].text));
    TestConnection b(files->Branch("03"));
    // Still off: a recovery must not alter a database that it cannot match to its record.
    QVERIFY(!TriggerStates(b).value("PRODUTO_BI0"));
    QCOMPARE(TDiarioTriggers(PastaDoDiario()).Entradas().size(), size_t(1));
}

void TestPosse::recoveryFromSilentServerIsBounded()
{
    ServidorMudo mudo;
    QVERIFY(mudo.Porta() > 0);
    const QString a = QStringLiteral("127.0.0.1/%1:/dados/FILIAL00.FB").arg(mudo.Porta());
    const QString b = QStringLiteral("127.0.0.1/%1:/dados/FILIAL01.FB").arg(mudo.Porta());
    GravaDiario(diario, {EntradaMorta("a", a, {"PRODUTO_BI0"}), EntradaMorta("b", b, {"MVGERAL_BI0"})});
    // In milliseconds, and set before Recupera so that it applies to it. cleanup() puts the usual
    // limit back.
    TDiarioTriggers::SetLimiteRecuperacao(1500);
    QElapsedTimer relogio;
    relogio.start();
    QCOMPARE(TDiarioTriggers(PastaDoDiario()).Recupera(frontEnd, {}), 2);
    qInfo("recovery against a silent server ended after %lld ms (limit 1500 ms)", relogio.elapsed());
    // One warning per record, each kept.
    QCOMPARE(frontEnd.boxes.size(), size_t(2));
    // The two addresses differ in the file name, so one match for each shows that both records got
    // a warning of their own, not one of them two.
    QCOMPARE(frontEnd.Texts().filter(a).size(), 1);
    QCOMPARE(frontEnd.Texts().filter(b).size(), 1);
    QCOMPARE(TDiarioTriggers(PastaDoDiario()).Entradas().size(), size_t(2));
}

// Three ways to be unreadable, each caught at a later step: text that does not parse, JSON whose
// top level is not an object, and an object whose entries have the wrong type.
void TestPosse::unreadableJournalSaysWhatToDo_data()
{
    QTest::addColumn<QByteArray>("conteudo");
    QTest::newRow("not JSON") << QByteArray("{ isto não é json");
    QTest::newRow("a list") << QByteArray("[1,2,3]");
    QTest::newRow("records not objects") << QByteArray(R"({"entradas": [1]})");
}

void TestPosse::unreadableJournalSaysWhatToDo()
{
    QFETCH(QByteArray, conteudo);
    FillSource();
    QDir().mkpath(diario);
    const QString arquivo = diario + "/triggers-desativadas.json";
    {
        QFile f(arquivo);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(conteudo);
    }
    const QStringList antes = AllBranchesDump(*files);
    RecordingGauge barra;
    RecordingLabel info, filial;
    TFrontEndScope escopo(frontEnd);
    TExecucaoSeparacao execucao(barra, info, filial);
    execucao.SetContexto(ContextoDeTeste());
    const TResultadoSeparacao r = execucao.Executa(files->source, {files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")},
                                                   TGruposSeparacao{true, true, true, true, true});
    // The run as a whole is refused, not branch by branch: without a journal that can be read,
    // nothing can tell which triggers an earlier run left off.
    QVERIFY(!r.executada);
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    // "no error occurred" is what Qt's JSON parser reports after a successful parse. The list
    // [1,2,3] parses well and is still no journal, so a message that merely quoted the parser
    // would end with those words.
    QVERIFY2(frontEnd.boxes[0].text.contains(arquivo) && frontEnd.boxes[0].text.contains("Mova-o para outro lugar") &&
                 !frontEnd.boxes[0].text.contains("no error occurred"),
             qPrintable(frontEnd.boxes[0].text));
    QCOMPARE(AllBranchesDump(*files), antes);
    // The file is left byte for byte as it was, because it may still hold the one account of
    // triggers left off.
    QCOMPARE(FileContents(arquivo), conteudo);
}

void TestPosse::stateFolderWithoutHome()
{
    const QByteArray casa = qgetenv("HOME"), xdg = qgetenv("XDG_STATE_HOME");
    qunsetenv("HOME");
    qunsetenv("XDG_STATE_HOME");
    // Nothing is checked until both variables are back: a failed QVERIFY returns from the function
    // at once and would leave the later cases without them.
    const QString pasta = PastaDoDiario();
    qputenv("HOME", casa);
    qputenv("XDG_STATE_HOME", xdg);
    QVERIFY2(!pasta.startsWith("//") && QDir::isAbsolutePath(pasta) && pasta.endsWith("/.local/state/Velmora"), qPrintable(pasta));
    // With HOME unset, the home folder is expected from the user's entry in the password database.
    const QString doSistema = QFile::decodeName(getpwuid(getuid())->pw_dir);
    // A home of "/" counts as empty, giving /.local/state/Velmora and not //.local/state/Velmora;
    // a home of /root gives /root/.local/state/Velmora.
    QCOMPARE(pasta, (doSistema == "/" ? QString() : doSistema) + "/.local/state/Velmora");
}

// Four processes share one state folder and one server. B is paused while it holds the four
// branches, A is refused by them, B is let go and finishes; then C is killed in the middle of a
// branch and D has to clear up after it and succeed.
void TestPosse::twoRunsThroughAServer()
{
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    FillSource();
    std::array<QString, 4> filiais;
    for (size_t i = 0; i < 4; ++i)
        filiais[i] = LoopbackServer::Address(files->Branch(kCodigosFiliais[i]));
    // Every database through the server, as two operators on two machines would name them.
    origem = LoopbackServer::Address(files->source);
    // The file by which a paused run is steered: the run creates it on reaching the pause, and
    // goes on once it is removed.
    const QString marca = files->dir.Path("pausada");

    // B stops at the third row of every branch, each branch held (through a server, closed to everyone else).
    QProcess b;
    QProcessEnvironment ambiente = Ambiente();
    // The value is branch:row:file. An empty branch means each of them, and "01:3:" further down
    // means the third row of 01 alone.
    ambiente.insert("VELMORA_TESTE_PAUSA", ":3:" + marca);
    b.setProcessEnvironment(ambiente);
    b.start(cli, Argumentos(filiais));
    // Ends the child's standard input, so that a question on it reads end of file and cannot wait
    // for ever.
    b.closeWriteChannel();
    QElapsedTimer relogio;
    relogio.start();
    // Expects -1 from Posses for each branch, which says that the engine admits nobody else; a
    // count of claims, even above 0, is not enough yet.
    auto todasTomadas = [&] {
        for (const QString& f : filiais)
            if (Posses(f) != -1)
                return false;
        return true;
    };
    // Both conditions are needed: the file shows up when the first branch pauses, and the others
    // may not be held by then. The loop also fails as soon as B ends by itself, showing what it
    // wrote to standard error.
    while (!QFile::exists(marca) || !todasTomadas()) {
        QVERIFY2(b.state() != QProcess::NotRunning && relogio.elapsed() < 120000, b.readAllStandardError().constData());
        QThread::msleep(50);
    }

    // A, meanwhile: every branch refused at once, naming B; nothing of A's touches a trigger.
    QProcess a;
    a.setProcessEnvironment(Ambiente());
    a.start(cli, Argumentos(filiais));
    a.closeWriteChannel();
    const Saida saidaA = Termina(a);
    QVERIFY(saidaA.normal);
    QCOMPARE(saidaA.codigo, 1);
    // One refusal per branch. A's exit code of 1 alone would not tell a refusal from some other
    // failure.
    const QStringList recusas = saidaA.linhas.filter("está fechada aos outros programas (modo de manutenção do Firebird) pela separação do processo");
    QVERIFY2(recusas.size() == 4, qPrintable(saidaA.linhas.join('\n')));
    qInfo("%s", qPrintable(recusas[0]));
    for (const QString& linha : recusas)
        QVERIFY2(linha.contains("processo " + QString::number(b.processId()) + " desta máquina"), qPrintable(linha));

    // B goes on and succeeds; no trigger fired in its load.
    QFile::remove(marca);
    const Saida saidaB = Termina(b);
    QVERIFY(saidaB.normal);
    QCOMPARE(saidaB.codigo, 0);
    for (const QString& f : filiais) {
        QCOMPARE(Marcas(f), 0);
        TestConnection c(f);
        for (bool ativa : TriggerStates(c))
            QVERIFY(ativa);
    }
    QVERIFY(TDiarioTriggers(diario).Entradas().empty());

    // C killed while it holds the branches: a new run claims them without anyone's help.
    QVERIFY(QFile::remove(marca) || !QFile::exists(marca));
    QProcess c;
    ambiente.insert("VELMORA_TESTE_PAUSA", "01:3:" + marca);
    c.setProcessEnvironment(ambiente);
    // One branch after another, so that the kill finds a single branch with its triggers off. That
    // is why D reports exactly one recovery below.
    c.start(cli, Argumentos(filiais, kTodosOsGrupos + QStringList{"--sequencial"}));
    c.closeWriteChannel();
    relogio.restart();
    while (!QFile::exists(marca)) {
        QVERIFY(c.state() != QProcess::NotRunning && relogio.elapsed() < 120000);
        QThread::msleep(20);
    }
    // SIGKILL on Unix: C gets no chance to turn its triggers on or to remove its record.
    c.kill();
    QVERIFY(c.waitForFinished(60000));
    // The server drops a dead client's attachment (and with it the claim) when it sees the socket close.
    relogio.restart();
    // Waits for exactly 0, since -1 (still closed to others) and a positive count (claim still
    // listed) both mean that the server has not dropped C yet. Running out of time is no failure
    // here; D's result decides.
    while (Posses(filiais[1]) != 0 && relogio.elapsed() < 30000)
        QThread::msleep(50);
    QProcess d;
    d.setProcessEnvironment(Ambiente());
    d.start(cli, Argumentos(filiais));
    d.closeWriteChannel();
    const Saida saidaD = Termina(d);
    QVERIFY2(saidaD.normal && saidaD.codigo == 0, qPrintable(saidaD.linhas.join('\n')));
    QCOMPARE(saidaD.linhas.filter("ativadas de novo").size(), 1);
    TestConnection c1(filiais[1]);
    for (bool ativa : TriggerStates(c1))
        QVERIFY(ativa);
    QCOMPARE(c1.Value("SELECT COUNT(*) FROM TRIGGER_LOG").toInt(), 0);
    QVERIFY(TDiarioTriggers(diario).Entradas().empty());
}

// A run started with relative names is killed, and the recovery is started from a folder that
// holds another FILIAL01.FB. The record has to lead back to the first file and leave the second
// alone.
void TestPosse::relativePathRecoveredFromAnotherFolder()
{
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
    FillSource();
    // Folder B holds a FILIAL01.FB of its own, one trigger switched off there on purpose.
    const QString pastaB = files->dir.Path("B");
    QVERIFY(QDir().mkpath(pastaB));
    NewBranchDatabase(pastaB + "/FILIAL01.FB");
    {
        TestConnection b(pastaB + "/FILIAL01.FB");
        AlteraTriggers(b.db(), b.tr(), {"PRODUTO_BI0"}, false);
    }
    const QString marca = files->dir.Path("pausada");
    const std::array<QString, 4> relativos{"FILIAL00.FB", "FILIAL01.FB", "FILIAL02.FB", "FILIAL03.FB"};
    QProcess a;
    QProcessEnvironment ambiente = Ambiente();
    ambiente.insert("VELMORA_TESTE_PAUSA", "01:3:" + marca);
    a.setProcessEnvironment(ambiente);
    // The relative names are resolved from here, so A works on the branches of files.
    a.setWorkingDirectory(files->dir.Path(""));
    a.start(cli, Argumentos(relativos, kTodosOsGrupos + QStringList{"--sequencial"}));
    a.closeWriteChannel();
    QElapsedTimer relogio;
    relogio.start();
    while (!QFile::exists(marca)) {
        QVERIFY2(a.state() != QProcess::NotRunning && relogio.elapsed() < 120000, a.readAllStandardError().constData());
        QThread::msleep(20);
    }
    a.kill();
    QVERIFY(a.waitForFinished(60000));
    const auto entradas = TDiarioTriggers(diario).Entradas();
    QCOMPARE(entradas.size(), size_t(1));
    // A was given just "FILIAL01.FB"; the journal holds the absolute path with links resolved,
    // which means the same file from any working folder.
    QCOMPARE(entradas[0].banco, QFileInfo(files->Branch("01")).canonicalFilePath());

    // A preview started in folder B recovers, as a run would: A's branch, not B's file of that name.
    QProcess previa;
    previa.setProcessEnvironment(Ambiente());
    previa.setWorkingDirectory(pastaB);
    // The name given for branch 01 is relative to folder B, so this command line points at the
    // wrong file on purpose. Had the record kept the bare name, the recovery would have opened
    // that file too.
    previa.start(cli, QStringList{"--origem", files->source, "--filial00", files->Branch("00"), "--filial01", "FILIAL01.FB",
                                  "--filial02", files->Branch("02"), "--filial03", files->Branch("03"), "--previa"});
    previa.closeWriteChannel();
    const Saida saida = Termina(previa);
    QVERIFY(saida.normal);
    QCOMPARE(saida.linhas.filter("ativadas de novo").size(), 1);
    {
        TestConnection b(files->Branch("01"));
        for (bool ativa : TriggerStates(b))
            QVERIFY(ativa);
    }
    TestConnection outra(pastaB + "/FILIAL01.FB");
    // Off as it was set at the start: neither the recovery nor the preview turned it on.
    QVERIFY(!TriggerStates(outra).value("PRODUTO_BI0"));
    QVERIFY(TDiarioTriggers(diario).Entradas().empty());
}

// The exit codes follow the shell's convention of 128 plus the signal's number: 130 for SIGINT (2)
// and 143 for SIGTERM (15).
void TestPosse::silentServerAnswersSignal_data()
{
    QTest::addColumn<int>("sinal");
    QTest::addColumn<int>("codigo");
    QTest::addColumn<bool>("previa");
    QTest::newRow("SIGINT, run") << int(SIGINT) << 130 << false;
    QTest::newRow("SIGTERM, run") << int(SIGTERM) << 143 << false;
    QTest::newRow("SIGINT, preview") << int(SIGINT) << 130 << true;
}

void TestPosse::silentServerAnswersSignal()
{
    QFETCH(int, sinal);
    QFETCH(int, codigo);
    QFETCH(bool, previa);
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
    FillSource();
    ServidorMudo mudo;
    QVERIFY(mudo.Porta() > 0);
    const QString a = QStringLiteral("127.0.0.1/%1:/dados/FILIAL00.FB").arg(mudo.Porta());
    const QString b = QStringLiteral("127.0.0.1/%1:/dados/FILIAL01.FB").arg(mudo.Porta());
    // The records of a dead run are what makes the process contact the silent server at start-up;
    // the branches on its command line are ordinary local files.
    GravaDiario(diario, {EntradaMorta("a", a, {"PRODUTO_BI0"}), EntradaMorta("b", b, {"MVGERAL_BI0"})});
    const QStringList antes = AllBranchesDump(*files);
    QProcess p;
    p.setProcessEnvironment(Ambiente());
    p.start(cli, Argumentos({files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")},
                            previa ? QStringList{"--previa"} : kTodosOsGrupos));
    p.closeWriteChannel();
    QVERIFY(p.waitForStarted());
    // Once both records' attaches wait on the server, well inside their own time-out.
    QElapsedTimer espera;
    espera.start();
    // A signal sent earlier could arrive before the recovery began, and the case would then prove
    // nothing about a wait on the server.
    while (mudo.Conexoes() < 2) {
        QVERIFY(p.state() != QProcess::NotRunning && espera.elapsed() < 60000);
        QThread::msleep(20);
    }
    QElapsedTimer relogio;
    relogio.start();
    ::kill(static_cast<pid_t>(p.processId()), sinal);
    // The 5 seconds are the time the process has to end after the signal. If it stayed in the
    // attach beyond them, saida.normal would be false.
    const Saida saida = Termina(p, 5000);
    qInfo("%s during the recovery answered after %lld ms", qPrintable(interrupcao::NomeSinal(sinal)), relogio.elapsed());
    QVERIFY2(saida.normal, "velmora-cli did not end on the signal while recovering");
    QCOMPARE(saida.codigo, codigo);
    // Each record is mentioned once even though the recovery was cut short, so the operator learns
    // which databases were not reached.
    QCOMPARE(saida.linhas.filter(a).size(), 1);
    QCOMPARE(saida.linhas.filter(b).size(), 1);
    QCOMPARE(AllBranchesDump(*files), antes);
    // Both records stay, so the next start tries them again.
    QCOMPARE(TDiarioTriggers(diario).Entradas().size(), size_t(2));
}

void TestPosse::silentServerWaitedForOnce()
{
    ServidorMudo mudo;
    QVERIFY(mudo.Porta() > 0);
    const QString banco = QStringLiteral("127.0.0.1/%1:/dados/EMPRESA.FB").arg(mudo.Porta());
    // The check that no database has two roles, then the run: the server is waited for once.
    QString primeiro, segundo;
    QElapsedTimer relogio;
    relogio.start();
    // A new TIBDatabase each time: what is remembered about the silent server has to live outside
    // the connection object for the second attach to profit from it.
    for (QString* texto : {&primeiro, &segundo}) {
        TIBDatabase db;
        db.SetDatabaseName(banco);
        try {
            db.Open();
        } catch (const EDatabaseError& e) {
            *texto = e.Message();
        }
    }
    qInfo("two attaches to a silent server ended after %lld ms (time-out %d s)", relogio.elapsed(), kConnectTimeoutSeconds);
    // An Open that did not throw would leave primeiro empty and fail here.
    QVERIFY2(primeiro.contains(QStringLiteral("não respondeu (espera máxima de %1 s)").arg(kConnectTimeoutSeconds)), qPrintable(primeiro));
    QCOMPARE(segundo, primeiro);
    // The kernel completes a connection even if nobody accepts it, so a second attempt would be
    // counted. One connection means that the second error was given without going to the network.
    QCOMPARE(mudo.Conexoes(), 1);
}

// The wait given to a connection, by itself or with the run's login lines, is the one its attach has
// and the one its message names; a second attach soon after is given the same error without asking.
void TestPosse::silentServerWaitedForTheGivenTime_data()
{
    QTest::addColumn<bool>("daExecucao");
    QTest::newRow("the connection's own setting") << false;
    QTest::newRow("the run's waits, with its login") << true;
}

void TestPosse::silentServerWaitedForTheGivenTime()
{
    QFETCH(bool, daExecucao);
    ServidorMudo mudo;
    QVERIFY(mudo.Porta() > 0);
    const QString banco = QStringLiteral("127.0.0.1/%1:/dados/EMPRESA.FB").arg(mudo.Porta());
    TContextoExecucao contexto;
    contexto.esperas.conexaoSegundos = kEsperaConexaoCurta;
    QString primeiro, segundo;
    int espera = 0;
    QElapsedTimer relogio;
    relogio.start();
    for (QString* texto : {&primeiro, &segundo}) {
        TIBDatabase db;
        // The same wait by two routes: inside the login lines that the run's context builds, or
        // set on the connection directly.
        if (daExecucao)
            db.SetParams(contexto.ParametrosLogin());
        else
            db.SetConnectTimeout(kEsperaConexaoCurta);
        db.SetDatabaseName(banco);
        // Read back before Open, so the check covers the value that the connection took from
        // either route and not just the constant put in.
        espera = db.ConnectTimeout();
        try {
            db.Open();
        } catch (const EDatabaseError& e) {
            *texto = e.Message();
        }
    }
    qInfo("two attaches to a silent server ended after %lld ms (time-out %d s)", relogio.elapsed(), espera);
    QCOMPARE(espera, kEsperaConexaoCurta);
    QVERIFY2(primeiro.contains(QStringLiteral("não respondeu (espera máxima de %1 s)").arg(espera)), qPrintable(primeiro));
    QCOMPARE(segundo, primeiro);
    QCOMPARE(mudo.Conexoes(), 1);
}

// velmora-cli takes the wait from VELMORA_ESPERA_CONEXAO: a source behind a silent server is given up
// after it, and the message names it.
void TestPosse::silentSourceWaitedForTheFrontEndsTime()
{
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
    ServidorMudo mudo;
    QVERIFY(mudo.Porta() > 0);
    // Makes Argumentos name the silent server as the source; the branches stay local files.
    origem = QStringLiteral("127.0.0.1/%1:/dados/EMPRESA.FB").arg(mudo.Porta());
    const QStringList antes = AllBranchesDump(*files);
    QProcessEnvironment ambiente = Ambiente();
    ambiente.insert(QStringLiteral("VELMORA_ESPERA_CONEXAO"), QString::number(kEsperaConexaoCurta));
    QProcess p;
    p.setProcessEnvironment(ambiente);
    QElapsedTimer relogio;
    relogio.start();
    p.start(cli, Argumentos({files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")}));
    p.closeWriteChannel();
    const Saida saida = Termina(p);
    qInfo("a run from a silent source ended after %lld ms (time-out %d s)", relogio.elapsed(), kEsperaConexaoCurta);
    QVERIFY(saida.normal);
    QVERIFY(saida.codigo != 0);
    // With the wait at 1 the text sought is "espera máxima de 1 s", which shows that the value of
    // the variable reached the connection.
    const QStringList aviso = saida.linhas.filter(QStringLiteral("não respondeu (espera máxima de %1 s)").arg(kEsperaConexaoCurta));
    QVERIFY2(!aviso.isEmpty(), qPrintable(saida.linhas.join(u'\n')));
    QCOMPARE(AllBranchesDump(*files), antes);
}

// A run that cannot record which triggers it switches off must not switch any: it ends with an
// error and leaves the branches as they were.
void TestPosse::journalThatCannotBeWrittenStopsTheRun()
{
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
    FillSource();
    // The journal's folder is a file: nothing could be recorded.
    QVERIFY(QDir().mkpath(estado));
    {
        // Opening for writing creates an empty file under the name the journal's folder should
        // have, so neither the folder nor a journal inside it can be made.
        QFile f(diario);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QStringList antes = AllBranchesDump(*files);
    QProcess p;
    p.setProcessEnvironment(Ambiente());
    p.start(cli, Argumentos({files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")}));
    p.closeWriteChannel();
    const Saida saida = Termina(p);
    QVERIFY(saida.normal);
    QVERIFY(saida.codigo != 0);
    // The path is reported once for the whole run, not once per branch.
    QCOMPARE(saida.linhas.filter(diario).size(), 1);
    QCOMPARE(AllBranchesDump(*files), antes);
}

QTEST_GUILESS_MAIN(TestPosse)
#include "tst_posse.moc"
