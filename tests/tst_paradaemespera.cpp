// velmora-cli stopped by SIGINT or SIGTERM where it reads for long without reaching a row: while the
// clients' selection is being read into its temporary file, and while the branches beside the one
// that reads it wait for that shared selection; embedded and through a server. The program must end
// within a second, with 128 + the signal's number, every branch undone with its triggers on.
//
// Where the run is when the signal goes is seen from outside: the temporary file of the selection
// (velmora-rows-*, unlinked, in TMPDIR) is found among the process's open files, and the signal goes
// only once that file is seen growing, with more than a second of reading still ahead at the rate
// seen. The run's own lines then say which branches were at work.
#include "Apoio.h"
#include "DiarioTriggers.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>
#include <optional>

#include <sys/stat.h>

namespace {

using apoio::Saida;

// Clients in the source: the fewest whose selection, read embedded (the fastest way) into its file,
// still has well over a second to go when the signal is sent.
constexpr int kClientes = 2'500'000;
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

} // namespace

class TestParadaEmEspera : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sinalSemLinha_data();
    void sinalSemLinha();

private:
    QString cli;
    TestDir modelos;
    QString origemModelo;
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
    origemModelo = NewSourceDatabase(modelos.Path(QStringLiteral("ORIGEM.FB")));
    TestConnection s(origemModelo);
    FillSourceSingleTables(s);
    s.Exec(QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN "
                          "INSERT INTO CLIENTE (CODCLIENTE, CODEMPRESA, NOME, CPFCNPJ, PONTOS) VALUES "
                          "(LPAD(MOD(:I, 1000000), 6, '0'), '00', RPAD('Cliente ' || :I || ' ', 60, '.'), "
                          "'000.000.000-00/000', :I); I = I + 1; END END")
               .arg(kClientes));
    s.Commit();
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
                QTest::addRow("%s, %s, %s", sinal == SIGINT ? "SIGINT" : "SIGTERM", servidor ? "through a server" : "embedded",
                              ladoALado ? "branches waiting for the shared selection" : "selection being spooled")
                    << sinal << servidor << ladoALado;
}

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
    SeparationFiles files;
    const QString& origem = origemModelo;
    const auto endereco = [&](const QString& caminho) { return servidor ? LoopbackServer::Address(caminho) : caminho; };
    QStringList filiais;
    std::array<QStringList, 4> antes;
    for (size_t i = 0; i < kCodigosFiliais.size(); ++i) {
        filiais << endereco(files.Branch(kCodigosFiliais[i]));
        TestConnection b(filiais.last());
        antes[i] = BranchDump(b);
    }

    const QString temporaria = files.dir.Path(QStringLiteral("tmp"));
    const QString estado = files.dir.Path(QStringLiteral("estado"));
    QVERIFY(QDir().mkpath(temporaria));
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("TMPDIR"), temporaria);
    ambiente.insert(QStringLiteral("XDG_STATE_HOME"), estado);
    ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), files.dir.Path(QStringLiteral("config")));
    ambiente.remove(QStringLiteral("VELMORA_TESTE_PAUSA"));
    if (servidor && ladoALado)
        ambiente.insert(QStringLiteral("VELMORA_INSTANTANEO_UNICO"), QStringLiteral("1"));
    else
        ambiente.remove(QStringLiteral("VELMORA_INSTANTANEO_UNICO"));
    QStringList argumentos{QStringLiteral("--origem"), endereco(origem), QStringLiteral("--clientes")};
    for (size_t i = 0; i < kCodigosFiliais.size(); ++i)
        argumentos << QStringLiteral("--filial") + kCodigosFiliais[i] << filiais[qsizetype(i)];
    if (!ladoALado)
        argumentos << QStringLiteral("--sequencial");
    QProcess processo;
    processo.setProcessEnvironment(ambiente);
    processo.start(cli, argumentos);
    processo.closeWriteChannel();
    QVERIFY(processo.waitForStarted(10000));
    const qint64 pid = processo.processId();

    // One selection's file open, growing, and no other: two looks 100 ms apart that both see it alone
    // (a branch still at its branches table has that table's few rows in a file of their own), the
    // signal right after the second. Side by side, the branches beside the reader are then past
    // their branches table, and the clients they need are the ones being read.
    QElapsedTimer espera;
    espera.start();
    QList<qint64> primeira, segunda;
    qint64 intervaloMs = 0;
    for (;;) {
        QVERIFY2(processo.state() == QProcess::Running, processo.readAllStandardError().constData());
        QVERIFY2(espera.elapsed() < 120000, "the run never read the clients into a temporary file of their own");
        primeira = ArquivosDeLinhas(pid, temporaria);
        if (primeira.size() != 1 || primeira.first() == 0) {
            QThread::msleep(5);
            continue;
        }
        QElapsedTimer entreOlhares;
        entreOlhares.start();
        QThread::msleep(100);
        segunda = ArquivosDeLinhas(pid, temporaria);
        intervaloMs = entreOlhares.elapsed();
        if (segunda.size() == 1 && segunda.first() > primeira.first())
            break;
    }
    const double bytesPorMs = double(segunda.first() - primeira.first()) / double(intervaloMs);
    const qint64 restante = kClientes * kBytesMinimosPorLinha - segunda.first();
    qInfo("signal with %lld bytes of the clients in the file, growing %.0f bytes/ms: at least %.0f ms of reading left", segunda.first(),
          bytesPorMs, double(restante) / bytesPorMs);
    QVERIFY2(double(restante) / bytesPorMs > 1.5 * kLimiteMs,
             "the reading would end by itself within the time allowed: the source needs more clients for this test to mean anything");

    QElapsedTimer relogio;
    relogio.start();
    QVERIFY(::kill(pid_t(pid), sinal) == 0);
    const bool terminou = processo.waitForFinished(30000);
    const qint64 ms = relogio.elapsed();
    qInfo("%s answered after %lld ms", sinal == SIGINT ? "SIGINT" : "SIGTERM", ms);
    QVERIFY2(terminou, "velmora-cli did not end on the signal");
    const Saida saida{processo.exitCode(), processo.exitStatus() == QProcess::NormalExit,
                      QString::fromUtf8(processo.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts)};
    QVERIFY2(ms <= kLimiteMs, qPrintable(QStringLiteral("ended %1 ms after the signal").arg(ms)));
    QVERIFY(saida.normal);
    QCOMPARE(saida.codigo, 128 + sinal);

    // The run's own account: side by side, all four were at work (one reading, three waiting for
    // it) and are undone; one at a time, branch 00 was reading and the others were never reached.
    const QString nome = sinal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
    const QStringList esperadas =
        ladoALado ? QStringList{QStringLiteral("erro: separação interrompida por %1.").arg(nome),
                                QStringLiteral("info: as filiais 00, 01, 02, 03 foram desfeitas (triggers ativadas de novo).")}
                  : QStringList{QStringLiteral("erro: separação interrompida por %1.").arg(nome),
                                QStringLiteral("info: a filial 00 foi desfeita (triggers ativadas de novo)."),
                                QStringLiteral("info: as filiais 01, 02, 03 não foram separadas.")};
    QCOMPARE(saida.linhas.mid(saida.linhas.size() - esperadas.size()), esperadas);

    for (size_t i = 0; i < kCodigosFiliais.size(); ++i) {
        TestConnection b(filiais[qsizetype(i)]);
        QCOMPARE(BranchDump(b), antes[i]);
        for (bool ativa : TriggerStates(b))
            QVERIFY2(ativa, qPrintable(kCodigosFiliais[i]));
    }
    QVERIFY(TDiarioTriggers(estado + QStringLiteral("/Velmora")).Entradas().empty());
    // Nothing of the reading is left behind.
    QVERIFY(QDir(temporaria).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(TestParadaEmEspera)
#include "tst_paradaemespera.moc"
