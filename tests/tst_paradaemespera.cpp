// velmora-cli stopped by SIGINT or SIGTERM where it reads for long without reaching a row: while the
// clients' selection is being read into its temporary file, and while the branches beside the one
// that reads it wait for that shared selection; embedded and through a server. The program must end
// within a second, with 128 + the signal's number, every branch undone with its triggers on.
//
// Where the run is when the signal goes is seen from outside: the temporary file of the selection
// (velmora-rows-*, unlinked, in TMPDIR) is found among the process's open files, and the signal goes
// only once that file is seen growing, with more than a second of reading still ahead at the rate
// seen. The run's own lines then say which branches were at work. That the waiting branches stop by
// themselves, and not only because their reader stops, is seen with the reader's thread held.
#include "Apoio.h"
#include "DiarioTriggers.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using apoio::Saida;

// Clients in the source: the fewest whose selection, read embedded (the fastest way) into its file,
// still has well over a second to go when the signal is sent.
constexpr int kClientes = 3'000'000;
// Every client's texts have their full length (code 6, company 2, name 60, CPF 18 letters): each row
// takes at least that many bytes in the temporary file, however the rest of the row is laid out.
constexpr qint64 kBytesMinimosPorLinha = 6 + 2 + 60 + 18;
// The time the program has to end after the signal.
constexpr qint64 kLimiteMs = 1000;

// The temporary files of a selection that the process has open: their sizes, by descriptor.
QList<qint64> ArquivosDeLinhas(qint64 pid, const QString& pasta)
{
    QList<qint64> tamanhos;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::Dirs)) {
        const QString caminho = fds + u'/' + fd;
        const QString alvo = QFile::symLinkTarget(caminho);
        if (!alvo.startsWith(pasta + QStringLiteral("/velmora-rows-")))
            continue;
        struct stat info {};
        if (::stat(QFile::encodeName(caminho).constData(), &info) == 0)
            tamanhos << qint64(info.st_size);
    }
    return tamanhos;
}

// The bytes each thread of the process has written so far, by thread id.
QMap<qint64, qint64> EscritasPorThread(qint64 pid)
{
    QMap<qint64, qint64> escritas;
    const QString tarefas = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tarefas).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile io(tarefas + u'/' + tid + QStringLiteral("/io"));
        if (!io.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& linha : io.readAll().split('\n'))
            if (linha.startsWith("wchar: "))
                escritas.insert(tid.toLongLong(), linha.mid(7).toLongLong());
    }
    return escritas;
}

// The branches whose triggers the journal has off (through a server a branch held for its load has a
// record of its own besides).
QSet<QString> ComTriggersDesligadas(const TDiarioTriggers& diario)
{
    QSet<QString> bancos;
    for (const TDiarioTriggers::TEntrada& e : diario.Entradas())
        if (!e.triggers.isEmpty())
            bancos.insert(e.banco);
    return bancos;
}

QString NomeSinal(int sinal)
{
    return sinal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
}

} // namespace

class TestParadaEmEspera : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sinalSemLinha_data();
    void sinalSemLinha();
    void esperaParaSemALeitura_data();
    void esperaParaSemALeitura();

private:
    // A run of velmora-cli separating the clients, started and watched until the clients' selection is
    // being read into its file.
    struct TCorrida {
        std::unique_ptr<SeparationFiles> files;
        QStringList filiais;
        std::array<QStringList, 4> antes;
        QString temporaria, estado;
        QProcess processo;
        qint64 pid = 0;
        qint64 leitor = 0;  // the thread that writes the file
    };
    // servidor: every database through the test server; ladoALado: the four branches at once.
    void Inicia(TCorrida& corrida, bool servidor, bool ladoALado);
    // After the end: every branch as it was, its triggers on, nothing left in the journal or the
    // temporary folder; and the run's own account of what it undid.
    void VerificaDesfeitas(TCorrida& corrida, int sinal, bool ladoALado);

    QString cli;
    TestDir modelos;
    QString origem;
};

void TestParadaEmEspera::initTestCase()
{
#ifdef VELMORA_CLI
    cli = QStringLiteral(VELMORA_CLI);
#endif
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
    QVERIFY(modelos.IsValid());
    // Made once, by the engine itself in one statement; every row of the test reads it (a run only
    // reads its source).
    origem = NewSourceDatabase(modelos.Path(QStringLiteral("ORIGEM.FB")));
    TestConnection s(origem);
    FillSourceSingleTables(s);
    s.Exec(QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN "
                          "INSERT INTO CLIENTE (CODCLIENTE, CODEMPRESA, NOME, CPFCNPJ, PONTOS) VALUES "
                          "(LPAD(MOD(:I, 1000000), 6, '0'), '00', RPAD('Cliente ' || :I || ' ', 60, '.'), "
                          "'000.000.000-00/000', :I); I = I + 1; END END")
               .arg(kClientes));
    s.Commit();
}

void TestParadaEmEspera::Inicia(TCorrida& corrida, bool servidor, bool ladoALado)
{
    corrida.files = std::make_unique<SeparationFiles>();
    const SeparationFiles& files = *corrida.files;
    const auto endereco = [&](const QString& caminho) { return servidor ? LoopbackServer::Address(caminho) : caminho; };
    for (size_t i = 0; i < kCodigosFiliais.size(); ++i) {
        corrida.filiais << endereco(files.Branch(kCodigosFiliais[i]));
        TestConnection b(corrida.filiais.last());
        corrida.antes[i] = BranchDump(b);
    }
    corrida.temporaria = files.dir.Path(QStringLiteral("tmp"));
    corrida.estado = files.dir.Path(QStringLiteral("estado"));
    QVERIFY(QDir().mkpath(corrida.temporaria));
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("TMPDIR"), corrida.temporaria);
    ambiente.insert(QStringLiteral("XDG_STATE_HOME"), corrida.estado);
    ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), files.dir.Path(QStringLiteral("config")));
    ambiente.remove(QStringLiteral("VELMORA_TESTE_PAUSA"));
    if (servidor && ladoALado)
        ambiente.insert(QStringLiteral("VELMORA_INSTANTANEO_UNICO"), QStringLiteral("1"));
    else
        ambiente.remove(QStringLiteral("VELMORA_INSTANTANEO_UNICO"));
    QStringList argumentos{QStringLiteral("--origem"), endereco(origem), QStringLiteral("--clientes")};
    for (size_t i = 0; i < kCodigosFiliais.size(); ++i)
        argumentos << QStringLiteral("--filial") + kCodigosFiliais[i] << corrida.filiais[qsizetype(i)];
    if (!ladoALado)
        argumentos << QStringLiteral("--sequencial");
    QProcess& processo = corrida.processo;
    processo.setProcessEnvironment(ambiente);
    processo.start(cli, argumentos);
    processo.closeWriteChannel();
    QVERIFY(processo.waitForStarted(10000));
    corrida.pid = processo.processId();

    // One selection's file open, growing, and no other: two looks 100 ms apart that both see it alone
    // (a branch still at its branches table has that table's few rows in a file of their own), with
    // every branch at work in the journal (its triggers off). Side by side, the branches beside the
    // reader are then past their branches table, and the clients they need are the ones being read.
    const TDiarioTriggers diario(corrida.estado + QStringLiteral("/Velmora"));
    const qsizetype aTrabalhar = ladoALado ? 4 : 1;
    QElapsedTimer espera;
    espera.start();
    QList<qint64> primeira, segunda;
    QMap<qint64, qint64> escritasAntes, escritasDepois;
    qint64 intervaloMs = 0;
    for (;;) {
        QVERIFY2(processo.state() == QProcess::Running, processo.readAllStandardError().constData());
        QVERIFY2(espera.elapsed() < 120000, "the run never read the clients into a temporary file of their own");
        primeira = ArquivosDeLinhas(corrida.pid, corrida.temporaria);
        if (primeira.size() != 1 || primeira.first() == 0) {
            QThread::msleep(5);
            continue;
        }
        escritasAntes = EscritasPorThread(corrida.pid);
        QElapsedTimer entreOlhares;
        entreOlhares.start();
        QThread::msleep(100);
        segunda = ArquivosDeLinhas(corrida.pid, corrida.temporaria);
        escritasDepois = EscritasPorThread(corrida.pid);
        intervaloMs = entreOlhares.elapsed();
        if (segunda.size() == 1 && segunda.first() > primeira.first() && ComTriggersDesligadas(diario).size() == aTrabalhar)
            break;
    }
    qint64 maisEscreveu = 0;
    for (auto t = escritasDepois.cbegin(); t != escritasDepois.cend(); ++t)
        if (t.value() - escritasAntes.value(t.key(), t.value()) > maisEscreveu) {
            maisEscreveu = t.value() - escritasAntes.value(t.key());
            corrida.leitor = t.key();
        }
    const double bytesPorMs = double(segunda.first() - primeira.first()) / double(intervaloMs);
    const qint64 restante = kClientes * kBytesMinimosPorLinha - segunda.first();
    qInfo("%lld bytes of the clients in the file, growing %.0f bytes/ms: at least %.0f ms of reading left", segunda.first(), bytesPorMs,
          double(restante) / bytesPorMs);
    QVERIFY2(double(restante) / bytesPorMs > 1.5 * kLimiteMs,
             "the reading would end by itself within the time allowed: the source needs more clients for this test to mean anything");
}

void TestParadaEmEspera::VerificaDesfeitas(TCorrida& corrida, int sinal, bool ladoALado)
{
    QProcess& processo = corrida.processo;
    const Saida saida{processo.exitCode(), processo.exitStatus() == QProcess::NormalExit,
                      QString::fromUtf8(processo.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts)};
    QVERIFY(saida.normal);
    QCOMPARE(saida.codigo, 128 + sinal);
    // The run's own account: side by side, all four were at work (one reading, three waiting for
    // it) and are undone; one at a time, branch 00 was reading and the others were never reached.
    const QStringList esperadas =
        ladoALado ? QStringList{QStringLiteral("erro: separação interrompida por %1.").arg(NomeSinal(sinal)),
                                QStringLiteral("info: as filiais 00, 01, 02, 03 foram desfeitas (triggers ativadas de novo).")}
                  : QStringList{QStringLiteral("erro: separação interrompida por %1.").arg(NomeSinal(sinal)),
                                QStringLiteral("info: a filial 00 foi desfeita (triggers ativadas de novo)."),
                                QStringLiteral("info: as filiais 01, 02, 03 não foram separadas.")};
    QCOMPARE(saida.linhas.mid(saida.linhas.size() - esperadas.size()), esperadas);
    for (size_t i = 0; i < kCodigosFiliais.size(); ++i) {
        TestConnection b(corrida.filiais[qsizetype(i)]);
        QCOMPARE(BranchDump(b), corrida.antes[i]);
        for (bool ativa : TriggerStates(b))
            QVERIFY2(ativa, qPrintable(kCodigosFiliais[i]));
    }
    QVERIFY(TDiarioTriggers(corrida.estado + QStringLiteral("/Velmora")).Entradas().empty());
    // Nothing of the reading is left behind.
    QVERIFY(QDir(corrida.temporaria).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

void TestParadaEmEspera::sinalSemLinha_data()
{
    QTest::addColumn<int>("sinal");
    QTest::addColumn<bool>("servidor");
    // false: one branch at a time, so no branch waits for another. Side by side through a server the
    // branches read each its own unless they share one snapshot, which the row asks for.
    QTest::addColumn<bool>("ladoALado");
    for (const bool servidor : {false, true})
        for (const bool ladoALado : {false, true})
            for (const int sinal : {SIGINT, SIGTERM})
                QTest::addRow("%s, %s, %s", qPrintable(NomeSinal(sinal)), servidor ? "through a server" : "embedded",
                              ladoALado ? "branches waiting for the shared selection" : "selection being spooled")
                    << sinal << servidor << ladoALado;
}

// The signal right after the second look at the growing file.
void TestParadaEmEspera::sinalSemLinha()
{
    QFETCH(int, sinal);
    QFETCH(bool, servidor);
    QFETCH(bool, ladoALado);
    std::optional<LoopbackServer> loopback;
    if (servidor) {
        loopback.emplace();
        if (!loopback->Available())
            QSKIP(qPrintable(loopback->Reason()));
    }
    TCorrida corrida;
    Inicia(corrida, servidor, ladoALado);
    if (QTest::currentTestFailed())
        return;
    QElapsedTimer relogio;
    relogio.start();
    QVERIFY(::kill(pid_t(corrida.pid), sinal) == 0);
    const bool terminou = corrida.processo.waitForFinished(30000);
    const qint64 ms = relogio.elapsed();
    qInfo("%s answered after %lld ms", qPrintable(NomeSinal(sinal)), ms);
    QVERIFY2(terminou, "velmora-cli did not end on the signal");
    QVERIFY2(ms <= kLimiteMs, qPrintable(QStringLiteral("ended %1 ms after the signal").arg(ms)));
    VerificaDesfeitas(corrida, sinal, ladoALado);
}

void TestParadaEmEspera::esperaParaSemALeitura_data()
{
    QTest::addColumn<int>("sinal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// The branches waiting for the shared selection stop by themselves: the thread that reads it is held
// (stopped through ptrace, as a reading held up on a slow disk would be) when the signal comes, and
// the three others are undone, their triggers on and their entries gone from the journal, within a
// second, while the reader stays; let go, the reader stops at its next piece and the program ends.
void TestParadaEmEspera::esperaParaSemALeitura()
{
    QFETCH(int, sinal);
    TCorrida corrida;
    Inicia(corrida, false, true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(corrida.leitor > 0);
    const TDiarioTriggers diario(corrida.estado + QStringLiteral("/Velmora"));
    const pid_t leitor = pid_t(corrida.leitor);
    if (::ptrace(PTRACE_SEIZE, leitor, nullptr, nullptr) != 0)
        QSKIP(qPrintable(QStringLiteral("a thread of the run cannot be held here (ptrace: %1)").arg(QString::fromLocal8Bit(std::strerror(errno)))));
    struct Solta {
        pid_t leitor;
        ~Solta() { ::ptrace(PTRACE_DETACH, leitor, nullptr, nullptr); }
    } solta{leitor};
    QVERIFY(::ptrace(PTRACE_INTERRUPT, leitor, nullptr, nullptr) == 0);
    int status = 0;
    QCOMPARE(::waitpid(leitor, &status, __WALL), leitor);
    QVERIFY(WIFSTOPPED(status));
    // Held: its file grows no more.
    const QList<qint64> antes = ArquivosDeLinhas(corrida.pid, corrida.temporaria);
    QThread::msleep(100);
    QCOMPARE(ArquivosDeLinhas(corrida.pid, corrida.temporaria), antes);

    QElapsedTimer relogio;
    relogio.start();
    QVERIFY(::kill(pid_t(corrida.pid), sinal) == 0);
    while (ComTriggersDesligadas(diario).size() > 1 && relogio.elapsed() < 10 * kLimiteMs)
        QThread::msleep(10);
    const qint64 ms = relogio.elapsed();
    qInfo("%lld branch(es) with their triggers off %lld ms after %s, their reader held", qint64(ComTriggersDesligadas(diario).size()), ms,
          qPrintable(NomeSinal(sinal)));
    QCOMPARE(ComTriggersDesligadas(diario).size(), 1);
    QVERIFY2(ms <= kLimiteMs, qPrintable(QStringLiteral("undone %1 ms after the signal").arg(ms)));
    QVERIFY2(corrida.processo.state() == QProcess::Running, "the program ended with its reader held: it did not wait for it");

    // Let go, the reader stops too.
    QVERIFY(::ptrace(PTRACE_DETACH, leitor, nullptr, nullptr) == 0);
    solta.leitor = -1;
    relogio.restart();
    QVERIFY2(corrida.processo.waitForFinished(30000), "velmora-cli did not end once its reader was let go");
    const qint64 depois = relogio.elapsed();
    QVERIFY2(depois <= kLimiteMs, qPrintable(QStringLiteral("ended %1 ms after the reader was let go").arg(depois)));
    VerificaDesfeitas(corrida, sinal, true);
}

QTEST_GUILESS_MAIN(TestParadaEmEspera)
#include "tst_paradaemespera.moc"
