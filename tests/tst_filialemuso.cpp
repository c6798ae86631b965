// A branch behind a server is the run's alone, through a real loopback server and velmora-cli: a
// branch another program uses is refused untouched, naming the program; a program that comes while the
// branch is loaded cannot write into it with its triggers off; a run killed while it holds a branch
// leaves it to the next start, which gives it back with its triggers on. The other branches separate.
#include "Apoio.h"
#include "ClassesConversaoController.h"
#include "ContextoDoAmbiente.h"
#include "FrontEnd.h"
#include "GruposSeparacao.h"
#include "StringList.h"
#include "DiarioTriggers.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "Errors.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "Login.h"
#include "LoopbackServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

using apoio::Saida;
using apoio::Termina;

const QStringList kTodosOsGrupos = {"--clientes", "--fornecedores", "--produtos", "--contas-pagar", "--contas-receber"};

// A point-of-sale: every ~10 ms it attaches to the branch, inserts one movement, commits and lets
// go. Each insert is checked in its own transaction: the branch's triggers leave their marks in
// TRIGGER_LOG, so an insert that left none ran with the triggers off.
class Escritor {
public:
    explicit Escritor(QString banco) : banco_(std::move(banco)) {}
    ~Escritor() { Para(); }
    void Inicia()
    {
        thread_ = std::thread([this] {
            while (!parar_) {
                try {
                    TestConnection c(banco_, 1);
                    const int antes = c.Value("SELECT COUNT(*) FROM TRIGGER_LOG").toInt();
                    c.Exec("INSERT INTO MVGERAL (CODEMPRESA, DOCUMENTO, TIPOMOV, QUANTIDADE) VALUES ('02', 'PDV', 'VE', 1)");
                    const bool marcou = c.Value("SELECT COUNT(*) FROM TRIGGER_LOG").toInt() > antes;
                    c.Commit();
                    ++(marcou ? comMarca : semMarca);
                } catch (const std::exception& e) {
                    ++recusadas;
                    const std::lock_guard lock(guarda_);
                    ultimoErro_ = MessageOf(e);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void Para()
    {
        parar_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    QString UltimoErro()
    {
        const std::lock_guard lock(guarda_);
        return ultimoErro_;
    }
    std::atomic<int> comMarca{0}, semMarca{0}, recusadas{0};

private:
    QString banco_;
    std::thread thread_;
    std::atomic<bool> parar_{false};
    std::mutex guarda_;
    QString ultimoErro_;
};

int ModoShutdown(const QString& banco)
{
    TestConnection c(banco);
    return c.Value("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE").toInt();
}

bool TodasAtivas(const QString& banco)
{
    TestConnection c(banco);
    const QMap<QString, bool> estados = TriggerStates(c);
    return estados.size() == 7 && !estados.values().contains(false);
}

QStringList Retrato(const QString& banco)
{
    TestConnection c(banco);
    return BranchDump(c);
}

// Waits until the marker file exists (the run paused at its point) while the run goes on.
bool EsperaPausa(QProcess& processo, const QString& marca)
{
    QElapsedTimer relogio;
    relogio.start();
    while (!QFile::exists(marca)) {
        if (processo.state() == QProcess::NotRunning || relogio.elapsed() > 120000)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

class TestFilialEmUso : public QObject {
    Q_OBJECT

private slots:
    void init();
    void branchInUseIsRefusedUntouched_data();
    void branchInUseIsRefusedUntouched();
    void writerDuringTheRunIsKeptOut_data();
    void writerDuringTheRunIsKeptOut();
    void killedWhileHeldIsGivenBack_data();
    void killedWhileHeldIsGivenBack();
    void signalWhileHeldGivesTheBranchBack_data();
    void signalWhileHeldGivesTheBranchBack();
    void loginWithoutTheRightIsRefusedFirst();

private:
    QProcessEnvironment Ambiente() const;
    QStringList Argumentos() const;
    Saida Separa(const QString& pausa = {}, QProcess* processo = nullptr);
    QString Filial(const QString& codigo) const { return LoopbackServer::Address(files->Branch(codigo)); }

    QString cli;
    std::unique_ptr<SeparationFiles> files;
    QString estado;
    QString diario;
};

void TestFilialEmUso::init()
{
#ifdef VELMORA_CLI
    cli = QStringLiteral(VELMORA_CLI);
#endif
    files = std::make_unique<SeparationFiles>();
    estado = files->dir.Path("estado");
    diario = estado + "/Velmora";
    qputenv("XDG_STATE_HOME", estado.toUtf8());
    TestConnection s(files->source);
    FillSourceSingleTables(s);
    for (int i = 0; i < 6; ++i)
        s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES (:C, 'Cliente')"), {QStringLiteral("C%1").arg(i)});
    s.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES ('200023', 'Porca')"));
    s.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES ('200023', '02', 7, 2.5, 2.25)"));
    s.Commit();
}

QProcessEnvironment TestFilialEmUso::Ambiente() const
{
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("XDG_STATE_HOME"), estado);
    ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), files->dir.Path(QStringLiteral("config")));
    // Others that do not leave are waited for one second, not the usual few.
    ambiente.insert(QStringLiteral("VELMORA_ESPERA_RETENCAO"), QStringLiteral("1"));
    ambiente.remove(QStringLiteral("VELMORA_TESTE_PAUSA"));
    return ambiente;
}

QStringList TestFilialEmUso::Argumentos() const
{
    QStringList args = {QStringLiteral("--origem"), LoopbackServer::Address(files->source)};
    for (const QString& codigo : kCodigosFiliais)
        args << QStringLiteral("--filial") + codigo << Filial(codigo);
    return args + kTodosOsGrupos;
}

// Runs velmora-cli to its end; with pausa ("02:retida:FILE") in a process the caller drives.
Saida TestFilialEmUso::Separa(const QString& pausa, QProcess* processo)
{
    QProcess proprio;
    QProcess& p = processo ? *processo : proprio;
    QProcessEnvironment ambiente = Ambiente();
    if (!pausa.isEmpty())
        ambiente.insert(QStringLiteral("VELMORA_TESTE_PAUSA"), pausa);
    p.setProcessEnvironment(ambiente);
    p.start(cli, Argumentos());
    p.closeWriteChannel();
    if (processo)
        return {};
    return Termina(p);
}

void TestFilialEmUso::branchInUseIsRefusedUntouched_data()
{
    QTest::addColumn<QString>("filial");
    QTest::addColumn<QString>("uso");  // what the other program does there when the run starts
    QTest::newRow("attached, idle") << "02" << "";
    QTest::newRow("a transaction left open") << "02" << "INSERT INTO MVGERAL (CODEMPRESA, DOCUMENTO) VALUES ('02', 'ABERTA')";
    QTest::newRow("a locked row") << "01" << "UPDATE PRODUTO SET DESCRICAO = 'TRAVADO' WHERE CODPROD = '099999'";
}

void TestFilialEmUso::branchInUseIsRefusedUntouched()
{
    QFETCH(QString, filial);
    QFETCH(QString, uso);
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    const QStringList antes = Retrato(Filial(filial));

    Saida saida, previa;
    {
        TestConnection outro(Filial(filial), 1);
        if (!uso.isEmpty())
            outro.Exec(uso);
        QProcess p;
        p.setProcessEnvironment(Ambiente());
        p.start(cli, Argumentos() << QStringLiteral("--previa"));
        p.closeWriteChannel();
        previa = Termina(p);
        saida = Separa();
        if (outro.tr().InTransaction())
            outro.tr().Rollback();
    }
    // The preview says the separation would fail there, and why.
    QVERIFY(previa.normal);
    QCOMPARE(previa.codigo, 1);
    const QStringList falharia = previa.linhas.filter(QStringLiteral("Filial %1: a separação falharia nesta filial.").arg(filial));
    QVERIFY2(falharia.size() == 1 && falharia[0].contains(QStringLiteral("(pid %1)").arg(QCoreApplication::applicationPid())),
             qPrintable(previa.linhas.join('\n')));
    QVERIFY(saida.normal);
    QCOMPARE(saida.codigo, 1);
    const QStringList recusas = saida.linhas.filter(QStringLiteral("está em uso por outros programas"));
    QVERIFY2(recusas.size() == 1 && recusas[0].contains(files->Branch(filial)), qPrintable(saida.linhas.join('\n')));
    qInfo("%s", qPrintable(recusas[0]));
    // The program and its pid, the users and what to do.
    const QString& recusa = recusas[0];
    QVERIFY2(recusa.contains(QStringLiteral("programa %1 (pid %2)")
                                 .arg(QCoreApplication::applicationFilePath())
                                 .arg(QCoreApplication::applicationPid())),
             qPrintable(recusa));
    QVERIFY(recusa.contains(QStringLiteral("usuário do banco SYSDBA")));
    QVERIFY(recusa.contains(QStringLiteral("Feche esses programas e separe de novo.")));

    // Untouched: every row as it was, its triggers on, open to everyone.
    QCOMPARE(Retrato(Filial(filial)), antes);
    QVERIFY(TodasAtivas(Filial(filial)));
    QCOMPARE(ModoShutdown(Filial(filial)), 0);
    QVERIFY(TDiarioTriggers(diario).Entradas().empty());
    // The other three separated as usual.
    for (const QString& codigo : kCodigosFiliais) {
        if (codigo == filial)
            continue;
        TestConnection b(Filial(codigo));
        QCOMPARE(b.Value("SELECT COUNT(*) FROM CLIENTE").toInt(), 6);
        QCOMPARE(b.Value("SELECT COUNT(*) FROM TRIGGER_LOG").toInt(), 0);
        QCOMPARE(ModoShutdown(Filial(codigo)), 0);
        QVERIFY(TodasAtivas(Filial(codigo)));
    }
}

void TestFilialEmUso::writerDuringTheRunIsKeptOut_data()
{
    QTest::addColumn<QString>("ponto");  // where branch 02's load stands when the writer starts
    QTest::newRow("held, triggers still on") << "retida";
    QTest::newRow("copying, triggers off") << "3";
}

void TestFilialEmUso::writerDuringTheRunIsKeptOut()
{
    QFETCH(QString, ponto);
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    // What a separation makes of the four branches, with nobody else there.
    const Saida referencia = Separa();
    QVERIFY2(referencia.normal && referencia.codigo == 0, qPrintable(referencia.linhas.join('\n')));
    QStringList separada[4];
    for (size_t i = 0; i < 4; ++i)
        separada[i] = Retrato(Filial(kCodigosFiliais[i]));

    const QString marca = files->dir.Path("pausada");
    QProcess run;
    Separa("02:" + ponto + ":" + marca, &run);
    QVERIFY(EsperaPausa(run, marca));
    Escritor escritor(Filial("02"));
    escritor.Inicia();
    QElapsedTimer relogio;
    relogio.start();
    while (escritor.recusadas < 5 && relogio.elapsed() < 10000)
        QThread::msleep(10);
    QFile::remove(marca);
    const Saida saida = Termina(run);
    // Some writes after the branch was given back.
    const int depois = escritor.comMarca + 5;
    relogio.restart();
    while (escritor.comMarca < depois && relogio.elapsed() < 10000)
        QThread::msleep(10);
    escritor.Para();
    qInfo("writer: %d marked, %d unmarked, %d refused (%s)", escritor.comMarca.load(), escritor.semMarca.load(), escritor.recusadas.load(),
          qPrintable(escritor.UltimoErro()));

    QVERIFY2(saida.normal && saida.codigo == 0, qPrintable(saida.linhas.join('\n')));
    QCOMPARE(escritor.semMarca.load(), 0);
    QVERIFY(escritor.recusadas >= 5);
    QVERIFY(escritor.UltimoErro().contains(QStringLiteral("shutdown")));
    QVERIFY(escritor.comMarca >= 5);
    QVERIFY(TodasAtivas(Filial("02")));
    QCOMPARE(ModoShutdown(Filial("02")), 0);
    QVERIFY(TDiarioTriggers(diario).Entradas().empty());
    // Exactly separated, beside the writer's own rows (each marked by its triggers).
    {
        TestConnection b(Filial("02"));
        QCOMPARE(b.Value("SELECT COUNT(*) FROM MVGERAL WHERE DOCUMENTO = 'PDV'").toInt(), escritor.comMarca.load());
        b.Exec("DELETE FROM MVGERAL WHERE DOCUMENTO = 'PDV'");
        b.Exec("DELETE FROM TRIGGER_LOG");
        b.Commit();
    }
    for (size_t i = 0; i < 4; ++i)
        QCOMPARE(Retrato(Filial(kCodigosFiliais[i])), separada[i]);
}

void TestFilialEmUso::killedWhileHeldIsGivenBack_data()
{
    QTest::addColumn<QString>("ponto");      // where branch 02's load stands when the run is killed
    QTest::addColumn<bool>("separada");      // what the load had made permanent then
    QTest::addColumn<bool>("inicioJanela");  // given back by the recovery the window runs at its start, called here in-process
    QTest::newRow("held, triggers still on") << "retida" << false << false;
    QTest::newRow("copying, triggers off") << "3" << false << false;
    QTest::newRow("copying, triggers off, put right by the start-up recovery in-process") << "3" << false << true;
    QTest::newRow("loaded, triggers on, not yet given back") << "devolucao" << true << false;
}

void TestFilialEmUso::killedWhileHeldIsGivenBack()
{
    QFETCH(QString, ponto);
    QFETCH(bool, separada);
    QFETCH(bool, inicioJanela);
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    const Saida referencia = Separa();
    QVERIFY2(referencia.normal && referencia.codigo == 0, qPrintable(referencia.linhas.join('\n')));
    const QStringList depois = Retrato(Filial("02"));
    // A row the load would remove, so that "before" and "separated" differ.
    {
        TestConnection b(Filial("02"));
        b.Exec("INSERT INTO FORNECE (CODFORNEC, RAZAOSOCIAL) VALUES ('F98', 'SÓ ANTES')");
        b.Commit();
    }
    const QStringList antes = Retrato(Filial("02"));

    const QString marca = files->dir.Path("pausada");
    QProcess run;
    Separa("02:" + ponto + ":" + marca, &run);
    QVERIFY(EsperaPausa(run, marca));
    run.kill();
    QVERIFY(run.waitForFinished(60000));

    // The hold outlives the run: once the server has dropped the dead run's attachment, the one place
    // the branch admits is free, and a second attachment is refused.
    std::unique_ptr<TestConnection> unica;
    QElapsedTimer relogio;
    relogio.start();
    while (!unica && relogio.elapsed() < 30000) {
        try {
            unica = std::make_unique<TestConnection>(Filial("02"));
        } catch (const std::exception&) {
            QThread::msleep(50);
        }
    }
    QVERIFY(unica);
    QCOMPARE(unica->Value("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE").toInt(), 2);
    QVERIFY_THROWS_EXCEPTION(std::exception, TestConnection(Filial("02")));
    unica.reset();
    bool retida = false;
    for (const auto& e : TDiarioTriggers(diario).Entradas())
        retida = retida || (e.retida && e.banco == Filial("02"));
    QVERIFY(retida);

    if (inicioJanela) {
        // What either front end does first at its start.
        RecordingFrontEnd frontEnd;
        QCOMPARE(TDiarioTriggers(diario).Recupera(frontEnd, LoginDoAmbiente().Params()), 0);
        QVERIFY2(frontEnd.Texts().filter(QStringLiteral("foi devolvida ao uso normal")).filter(Filial("02")).size() == 1,
                 qPrintable(frontEnd.Texts().join('\n')));
        QCOMPARE(Retrato(Filial("02")), separada ? depois : antes);
    } else {
        const Saida saida = Separa();
        QVERIFY2(saida.normal && saida.codigo == 0, qPrintable(saida.linhas.join('\n')));
        QVERIFY2(saida.linhas.filter(QStringLiteral("foi devolvida ao uso normal")).filter(Filial("02")).size() == 1,
                 qPrintable(saida.linhas.join('\n')));
        QCOMPARE(Retrato(Filial("02")), depois);
    }
    QCOMPARE(ModoShutdown(Filial("02")), 0);
    QVERIFY(TodasAtivas(Filial("02")));
    QVERIFY(TDiarioTriggers(diario).Entradas().empty());
}

void TestFilialEmUso::signalWhileHeldGivesTheBranchBack_data()
{
    QTest::addColumn<int>("sinal");
    QTest::addColumn<int>("codigo");
    QTest::newRow("Ctrl+C") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

void TestFilialEmUso::signalWhileHeldGivesTheBranchBack()
{
    QFETCH(int, sinal);
    QFETCH(int, codigo);
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    const QStringList antes = Retrato(Filial("02"));
    const QString marca = files->dir.Path("pausada");
    QProcess run;
    Separa("02:3:" + marca, &run);
    QVERIFY(EsperaPausa(run, marca));
    ::kill(static_cast<pid_t>(run.processId()), sinal);
    const Saida saida = Termina(run);
    QVERIFY(saida.normal);
    QCOMPARE(saida.codigo, codigo);
    // Undone, its triggers on and given back before the program ended: nothing left for a next start.
    QCOMPARE(Retrato(Filial("02")), antes);
    QCOMPARE(ModoShutdown(Filial("02")), 0);
    QVERIFY(TodasAtivas(Filial("02")));
    QVERIFY(TDiarioTriggers(diario).Entradas().empty());
}

void TestFilialEmUso::loginWithoutTheRightIsRefusedFirst()
{
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    // A user of the server's own, neither SYSDBA nor the branch's owner, for this test only.
    const QString usuario = QStringLiteral("VELMORA_TESTE_%1").arg(QCoreApplication::applicationPid());
    {
        TestConnection c(Filial("02"));
        c.Exec(QStringLiteral("CREATE USER %1 PASSWORD 'vendedor' USING PLUGIN Srp").arg(usuario));
        c.Commit();
    }
    struct Remove {
        QString banco, usuario;
        ~Remove()
        {
            try {
                TestConnection c(banco);
                c.Exec(QStringLiteral("DROP USER %1 USING PLUGIN Srp").arg(usuario));
                c.Commit();
            } catch (const std::exception&) {
            }
        }
    } remove{Filial("02"), usuario};
    const QStringList antes = Retrato(Filial("02"));

    RecordingFrontEnd frontEnd;
    RecordingGauge barra;
    RecordingLabel info;
    bool ok = true;
    {
        TFrontEndScope escopo(frontEnd);
        TIBDatabase ibdOrigem, ibdTavrelo;
        TIBTransaction ibtOrigem, ibtTavrelo;
        ibdOrigem.SetParams(LoginDoAmbiente().Params());
        ibdOrigem.SetDefaultTransaction(&ibtOrigem);
        ibdOrigem.SetDatabaseName(LoopbackServer::Address(files->source));
        ibdTavrelo.SetParams({QStringLiteral("user_name=") + usuario, QStringLiteral("password=vendedor")});
        ibdTavrelo.SetDefaultTransaction(&ibtTavrelo);
        ibdTavrelo.SetDatabaseName(Filial("02"));
        ibdTavrelo.Open();
        ok = TClassesConversaoController(PastaDoDiario()).FEfetuaConversao(ListaParametros(TGruposSeparacao{true, true, true, true, true}), ibdOrigem,
                                                           ibdTavrelo, ibtTavrelo, barra, info, "02");
    }
    QVERIFY(!ok);
    const QStringList recusas = frontEnd.Texts().filter(QStringLiteral("não pode separar a filial"));
    QVERIFY2(recusas.size() == 1, qPrintable(frontEnd.Texts().join('\n')));
    QVERIFY2(recusas[0].contains(usuario) && recusas[0].contains(QStringLiteral("o SYSDBA, o dono do banco (SYSDBA) ou quem entra com o papel RDB$ADMIN")),
             qPrintable(recusas[0]));
    QCOMPARE(Retrato(Filial("02")), antes);
    QVERIFY(TodasAtivas(Filial("02")));
    QCOMPARE(ModoShutdown(Filial("02")), 0);
    QVERIFY(TDiarioTriggers(diario).Entradas().empty());
}

QTEST_GUILESS_MAIN(TestFilialEmUso)
#include "tst_filialemuso.moc"
