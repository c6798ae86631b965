// A branch's session of a load (claim, journal record, triggers off and on again), on its own: the
// triggers come back on, and the journal's record goes, on every way the session is left.
#include "ClassesConversaoController.h"
#include "ContextoDoAmbiente.h"
#include "DiarioTriggers.h"
#include "Errors.h"
#include "Fixtures.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "PosseFilial.h"
#include "SessaoFilial.h"
#include "TestSupport.h"
#include "classConversao.h"

#include <QTest>

#include <csignal>
#include <memory>
#include <stdexcept>

// Takes one branch session through four ways out and checks the same end state after each. The
// init method gives each row new files and a state folder of its own, the test then claims the
// branch, switches the triggers off where the row asks for it, and leaves by Religa, by an
// exception or by plain end of scope. The session lives inside the try block, so it is destroyed
// before the closing checks, which read the result through a connection of their own.
class TestSessaoFilial : public QObject {
    Q_OBJECT

private slots:
    void init();
    void triggersBackOnWhicheverWayOut_data();
    void triggersBackOnWhicheverWayOut();

private:
    std::unique_ptr<SeparationFiles> files;
    RecordingFrontEnd frontEnd;
};

void TestSessaoFilial::init()
{
    files = std::make_unique<SeparationFiles>();
    frontEnd = {};
    // Set again with each new set of files, so that a journal record left by one row cannot be
    // counted in the next.
    qputenv("XDG_STATE_HOME", files->dir.Path(QStringLiteral("estado")).toUtf8());
}

void TestSessaoFilial::triggersBackOnWhicheverWayOut_data()
{
    QTest::addColumn<QString>("saida");
    QTest::addColumn<bool>("desligadas");  // the triggers went off before the session was left
    QTest::newRow("switched on by Religa") << QStringLiteral("religa") << true;
    QTest::newRow("an exception while loading") << QStringLiteral("excecao") << true;
    QTest::newRow("an interruption while loading") << QStringLiteral("interrupcao") << true;
    // The value "aberta" matches none of the tests on saida, so this row simply runs off the end
    // of the try block.
    QTest::newRow("left before the triggers went off") << QStringLiteral("aberta") << false;
}

void TestSessaoFilial::triggersBackOnWhicheverWayOut()
{
    QFETCH(QString, saida);
    QFETCH(bool, desligadas);
    const QString caminho = files->Branch(QStringLiteral("02"));
    TFrontEndScope escopo(frontEnd);
    TestConnection destino(caminho, 1);
    TClassesConversaoController driver(PastaDoDiario());
    TConversao conversao(&destino.db());
    try {
        TSessaoFilial sessao(destino.db(), destino.tr(), QStringLiteral("02"), -1, PastaDoDiario(),
                             [&](const QStringList& triggers, QString& erro) {
                                 // The callback captures driver and destino by reference; both are
                                 // declared outside the try block and so outlive the session that
                                 // may call it while being destroyed.
                                 return driver.ReativaTriggers(destino.db(), destino.tr(), triggers, erro);
                             });
        QVERIFY(!sessao.Abre());
        // The branch is the session's: another run cannot claim it.
        QVERIFY_THROWS_EXCEPTION(EFilialOcupada, TPosseFilial(caminho, {}));
        if (desligadas) {
            QVERIFY(!sessao.DesligaTriggers(conversao));
            QCOMPARE(TDiarioTriggers(PastaDoDiario()).Entradas().size(), size_t(1));
            // A second connection sees committed work, so inactive triggers here mean that the
            // switch was committed and is not just pending in destino.
            TestConnection outra(caminho);
            for (bool ativa : TriggerStates(outra))
                QVERIFY(!ativa);
        }
        if (saida == u"religa") {
            QString erro;
            QVERIFY2(sessao.Religa(erro), qPrintable(erro));
        } else if (saida == u"excecao") {
            throw std::runtime_error("a load that failed");
        } else if (saida == u"interrupcao") {
            throw EInterrupcao(SIGINT);
        }
    } catch (const std::exception&) {
        // An exception in the "religa" or "aberta" row is a failure, although the handler takes
        // it.
        QVERIFY(saida == u"excecao" || saida == u"interrupcao");
    }
    QVERIFY(frontEnd.boxes.empty());
    TestConnection depois(caminho);
    for (bool ativa : TriggerStates(depois))
        QVERIFY(ativa);
    QVERIFY(TDiarioTriggers(PastaDoDiario()).Entradas().empty());
    // The claim went with the session.
    TPosseFilial posse(caminho, {});
}

QTEST_GUILESS_MAIN(TestSessaoFilial)

#include "tst_sessaofilial.moc"
