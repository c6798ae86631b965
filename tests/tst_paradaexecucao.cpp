// The stop of a run (interrupcao::TParadaExecucao): who asked first is what the run raises, and a
// signal asks every run alive to stop, and any run made after it.
#include "IBDatabase.h"
#include "Interrupcao.h"
#include "Parada.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <csignal>
#include <optional>

class TestParadaExecucao : public QObject {
    Q_OBJECT

private slots:
    void firstRequestIsRaised_data();
    void firstRequestIsRaised();
    void connectionWaitRaisesTheRunsStop();
    void signalStopsEveryRun();  // last: the signal stays noted for the rest of the process
};

void TestParadaExecucao::firstRequestIsRaised_data()
{
    QTest::addColumn<int>("sinal");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("SIGINT") << int(SIGINT) << QString() << QStringLiteral("Separação interrompida (SIGINT).");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QString() << QStringLiteral("Separação interrompida (SIGTERM).");
    QTest::newRow("the operator") << int(SIGINT) << QStringLiteral("Separação interrompida pelo operador.")
                                  << QStringLiteral("Separação interrompida pelo operador.");
}

void TestParadaExecucao::firstRequestIsRaised()
{
    QFETCH(int, sinal);
    QFETCH(QString, texto);
    QFETCH(QString, esperado);
    interrupcao::TParadaExecucao parada;
    QVERIFY(!parada.Pedida());
    parada.Verifica();  // nothing asked: nothing raised
    parada.Pede(sinal, texto);
    parada.Pede(SIGTERM, QStringLiteral("outro"));  // a later request changes nothing
    QVERIFY(parada.Pedida());
    QVERIFY(parada.Token().stop_requested());
    QCOMPARE(parada.Sinal(), sinal);
    QVERIFY(!parada.PorSinal());
    try {
        parada.Verifica();
        QFAIL("no EInterrupcao");
    } catch (const EInterrupcao& e) {
        QCOMPARE(e.Message(), esperado);
        QCOMPARE(e.Sinal(), sinal);
    }
}

// A connection given the run's stop raises the run's own exception where it waits.
void TestParadaExecucao::connectionWaitRaisesTheRunsStop()
{
    interrupcao::TParadaExecucao parada;
    TIBDatabase banco;
    banco.SetStopToken(parada.Token(), [&parada] { parada.Levanta(); });
    VerificaParada(banco.Parada());  // nothing asked: nothing raised
    parada.Pede(SIGINT, QStringLiteral("Separação interrompida pelo operador."));
    QVERIFY_THROWS_EXCEPTION(EInterrupcao, VerificaParada(banco.Parada()));
}

void TestParadaExecucao::signalStopsEveryRun()
{
    interrupcao::InstalaTratadores();
    std::optional<interrupcao::TParadaExecucao> primeira(std::in_place), segunda(std::in_place);
    segunda->Pede(SIGINT, QStringLiteral("Separação interrompida pelo operador."));  // asked for before the signal
    QCOMPARE(std::raise(SIGTERM), 0);
    QElapsedTimer relogio;
    relogio.start();
    while (!primeira->Pedida() && relogio.elapsed() < 5000)
        QThread::msleep(5);
    QVERIFY(primeira->Pedida());
    QVERIFY(relogio.elapsed() < 1000);
    QVERIFY(primeira->PorSinal());
    QCOMPARE(primeira->Sinal(), int(SIGTERM));
    QVERIFY_THROWS_EXCEPTION(EInterrupcao, primeira->Verifica());
    // The operator's stop came first: it stays the operator's.
    QVERIFY(!segunda->PorSinal());
    // A run that begins after the signal is stopped at its first check.
    primeira.reset();
    interrupcao::TParadaExecucao depois;
    QVERIFY(depois.Pedida());
    QCOMPARE(depois.Sinal(), int(SIGTERM));
}

QTEST_GUILESS_MAIN(TestParadaExecucao)

#include "tst_paradaexecucao.moc"
