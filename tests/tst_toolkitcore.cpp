// The toolkit's transaction operations, table clearing and trigger switches on a real branch file.
#include "Abort.h"
#include "Errors.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Fixtures.h"
#include "TestSupport.h"
#include "TriggersBanco.h"
#include "classConversao.h"

#include <QScopeGuard>
#include <QTest>

// Runs the toolkit's operations against a branch database made new for each test, and reads the
// outcome back through SQL. The recording front end stands in for the window: a TFrontEndScope
// installs it for one test, after which its boxes tell what the user would have been shown. Tests
// that need to see committed state, or a lock held by someone else, open a second TestConnection
// on the same file. The last pair of methods needs no SQL and works on a label alone.
class TestToolkitCore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void transactionOperations();
    void clearingStaysInTheTransaction();
    void clearingAMissingTableFailsOnce();
    void clearingALockedTableGivesUp();
    void triggersSwitchAndCommit();
    void missingTriggerChangesNothing();
    void switchOnClosedConnectionWarns();
    void namesThatAreNotPlainAreRefused_data();
    void namesThatAreNotPlainAreRefused();
    void longStepsLetTheWindowCatchUp_data();
    void longStepsLetTheWindowCatchUp();
    void aNumberedCaptionReadsAsItsText_data();
    void aNumberedCaptionReadsAsItsText();

private:
    std::unique_ptr<TestDir> dir;
    QString branch;
    RecordingFrontEnd frontEnd;
};

void TestToolkitCore::init()
{
    dir = std::make_unique<TestDir>();
    branch = dir->Path(QStringLiteral("FILIAL.FB"));
    NewBranchDatabase(branch);
    // The recorder is a member shared by the tests, so boxes left by one would spoil the counts of
    // the next. The hook and the processed counters are not touched here; the test that uses them
    // resets them itself.
    frontEnd.boxes.clear();
}

void TestToolkitCore::transactionOperations()
{
    TestConnection c(branch);
    TConversao conversao(&c.db());
    conversao.PConfirmaTransacao(c.tr());  // none running: nothing happens
    conversao.PCancelaTransacao(c.tr());
    QVERIFY(!c.tr().InTransaction());
    conversao.PIniciaTransacao(c.tr());
    QVERIFY(c.tr().InTransaction());
    // Left uncommitted on purpose: the second PIniciaTransacao must neither commit this row nor
    // start over, and the count of 0 after the cancel shows that the row was still part of the
    // first transaction.
    c.Exec(QStringLiteral("INSERT INTO FILIAIS (CODEMPRESA) VALUES ('00')"));
    conversao.PIniciaTransacao(c.tr());  // running: the same transaction goes on
    conversao.PCancelaTransacao(c.tr());
    QVERIFY(!c.tr().InTransaction());
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(), 0);
    c.Exec(QStringLiteral("INSERT INTO FILIAIS (CODEMPRESA) VALUES ('01')"));
    conversao.PConfirmaTransacao(c.tr());
    QVERIFY(!c.tr().InTransaction());
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(), 1);
    // Starting, committing and cancelling leave the counter at 0; in this test it moves when
    // SetQuantRegistro is called.
    QCOMPARE(conversao.QuantRegistro(), 0);
    conversao.SetQuantRegistro(7);
    QCOMPARE(conversao.QuantRegistro(), 7);
}

void TestToolkitCore::clearingStaysInTheTransaction()
{
    TFrontEndScope scope(frontEnd);
    TestConnection c(branch);
    c.ExecCommit(QStringLiteral("INSERT INTO FORNECE (CODFORNEC) VALUES ('F1')"));
    TConversao conversao(&c.db());
    conversao.PLimpaTabela(QStringLiteral("FORNECE"));
    // The clearing leaves its transaction open. Whether the deletion lasts is up to the caller,
    // which is what lets a failed load get its old rows back.
    QVERIFY(c.tr().InTransaction());
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 0);
    c.tr().Rollback();  // the branch's rollback brings the rows back
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 1);
    conversao.PLimpaTabela(QStringLiteral("MVGERAL"));  // an empty table clears without complaint
    QVERIFY(frontEnd.boxes.empty());
}

void TestToolkitCore::clearingAMissingTableFailsOnce()
{
    TFrontEndScope scope(frontEnd);
    TestConnection c(branch);
    TConversao conversao(&c.db());
    try {
        conversao.PLimpaTabela(QStringLiteral("NAOEXISTE"));
        // Reached when the clearing returns normally. QFAIL leaves the test, so the catch block
        // does not have to allow for this case.
        QFAIL("no error");
    } catch (const EAbort& e) {
        QCOMPARE(frontEnd.boxes.size(), size_t(1));
        QCOMPARE(frontEnd.boxes[0].kind, TMsgDlgType::mtError);
        const QString text = frontEnd.boxes[0].text;
        // The message is put together in three pieces parted by carriage returns: the table's
        // name, the engine's reason and the advice. Start, middle and end are checked apart, so
        // that the engine's wording around "Table unknown" may vary.
        QVERIFY2(text.startsWith(QStringLiteral("Erro na Exclusão da tabela NAOEXISTE.\r")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Table unknown")), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("\rVerifique se a tabela está em Transação.")));
        // The exception carries the same text the box showed, so a caller can pass it on without
        // showing it again.
        QCOMPARE(e.Message(), text);
    }
}

void TestToolkitCore::clearingALockedTableGivesUp()
{
    TFrontEndScope scope(frontEnd);
    TestConnection holder(branch);
    // Committed first, so that the clearing has a row to delete. The UPDATE that follows stays
    // uncommitted and keeps that row locked for as long as holder's transaction runs, which is
    // what the deletion from c runs into.
    holder.ExecCommit(QStringLiteral("INSERT INTO DOCUPAG (CODEMPRESA, DOCUMENTO) VALUES ('00', 'D1')"));
    holder.Exec(QStringLiteral("UPDATE DOCUPAG SET SITUACAO = 1"));
    TestConnection c(branch, 1);
    TConversao conversao(&c.db());
    QVERIFY_THROWS_EXCEPTION(EAbort, conversao.PLimpaTabela(QStringLiteral("DOCUPAG")));
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QVERIFY2(frontEnd.boxes[0].text.contains(QStringLiteral("O banco de dados está em uso por outra conexão.")),
             qPrintable(frontEnd.boxes[0].text));
}

void TestToolkitCore::triggersSwitchAndCommit()
{
    TFrontEndScope scope(frontEnd);
    TestConnection c(branch);
    TConversao conversao(&c.db());
    // The switch is handed a transaction that is already running and must end it: after the call
    // none is running, and the new states are in force for the inserts that follow.
    c.tr().StartTransaction();
    QVERIFY(conversao.DesativaTriggers(c.db(), c.tr()));
    QVERIFY(!c.tr().InTransaction());
    for (bool active : TriggerStates(c))
        QVERIFY(!active);
    c.ExecCommit(QStringLiteral("INSERT INTO MVGERAL (CODPROD) VALUES ('1')"));
    // The insert of product 1 left no trace, which shows that the switch has an effect on the rows
    // written and not just on the flag in the system tables.
    QVERIFY(FiredTriggers(c).isEmpty());
    QVERIFY(conversao.AtivaTriggers(c.db(), c.tr()));
    QVERIFY(!c.tr().InTransaction());
    for (bool active : TriggerStates(c))
        QVERIFY(active);
    c.ExecCommit(QStringLiteral("INSERT INTO MVGERAL (CODPROD) VALUES ('2')"));
    // The comparison minds order and count: just the insert of product 2 appears, with the before
    // trigger ahead of the after trigger.
    QCOMPARE(FiredTriggers(c), (QStringList{"MVGERAL_BI0", "MVGERAL_AI0"}));
    QVERIFY(frontEnd.boxes.empty());
}

void TestToolkitCore::missingTriggerChangesNothing()
{
    TFrontEndScope scope(frontEnd);
    TestConnection c(branch);
    // With one trigger gone the switch fails part of the way through its list. The six others
    // named below must still be active afterwards, so the switch takes effect for the whole list
    // or for none of it.
    c.ExecCommit(QStringLiteral("DROP TRIGGER MVGERAL_BD0"));
    TConversao conversao(&c.db());
    QVERIFY(!conversao.DesativaTriggers(c.db(), c.tr()));
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QCOMPARE(frontEnd.boxes[0].kind, TMsgDlgType::mtWarning);
    QVERIFY(frontEnd.boxes[0].text.startsWith(QStringLiteral("Erro ao desativar as Triggers: ")));
    // A failed switch also ends its transaction, so the states read next do not come from a
    // half-finished one.
    QVERIFY(!c.tr().InTransaction());
    const auto states = TriggerStates(c);
    for (const char* name : {"PRODUTO_BI0", "MVGERAL_AD0", "MVGERAL_AI0", "MVGERAL_AU0", "MVGERAL_BI0", "MVGERAL_BU0"})
        QVERIFY2(states.value(name), qPrintable(name));
}

void TestToolkitCore::switchOnClosedConnectionWarns()
{
    TFrontEndScope scope(frontEnd);
    TIBDatabase closed;
    TIBTransaction t;
    // The database has a transaction and a file name but is never opened. The switch must answer
    // with false and a warning rather than an exception, and must not open the connection on its
    // own.
    closed.SetDefaultTransaction(&t);
    closed.SetDatabaseName(branch);
    TConversao conversao(&closed);
    QVERIFY(!conversao.AtivaTriggers(closed, t));
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QVERIFY(frontEnd.boxes[0].text.startsWith(QStringLiteral("Erro ao ativar as Triggers: ")));
    QVERIFY(!closed.Connected());
}

void TestToolkitCore::namesThatAreNotPlainAreRefused_data()
{
    // The names go into the switch's SQL text (a journal written by hand may hold anything).
    QTest::addColumn<QString>("nome");
    QTest::newRow("lower case: another trigger") << "produto_bi0";
    // Taken as plain text, this name would close the quoted part of the statement and add one that
    // drops a table, which is why the test ends by counting MVGERAL in the system tables.
    QTest::newRow("a quote") << "PRODUTO_BI0'; DROP TABLE MVGERAL; --";
    QTest::newRow("a space") << "PRODUTO BI0";
    QTest::newRow("empty") << "";
    QTest::newRow("starts with a digit") << "1PRODUTO";
}

void TestToolkitCore::namesThatAreNotPlainAreRefused()
{
    QFETCH(QString, nome);
    TestConnection c(branch);
    // With a good name first: nothing of the list is switched.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, AlteraTriggers(c.db(), c.tr(), {QStringLiteral("MVGERAL_BI0"), nome}, false));
    // Ends the refused call's transaction before the states are read. A switch of the good name
    // that had been committed before the bad one was met would still show as inactive.
    c.tr().Rollback();
    for (bool active : TriggerStates(c))
        QVERIFY(active);
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'MVGERAL'")).toInt(), 1);
}

void TestToolkitCore::longStepsLetTheWindowCatchUp_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("before");  // what the front end sees at its first call, and at its last
    QTest::addColumn<QString>("after");
    QTest::newRow("clearing") << QStringLiteral("clearing") << QStringLiteral("1 row") << QStringLiteral("0 rows");
    QTest::newRow("commit") << QStringLiteral("commit") << QStringLiteral("0 rows") << QStringLiteral("1 row");
    QTest::newRow("rollback") << QStringLiteral("rollback") << QStringLiteral("1 row") << QStringLiteral("0 rows");
    QTest::newRow("triggers off") << QStringLiteral("triggers off") << QStringLiteral("active") << QStringLiteral("inactive");
}

void TestToolkitCore::longStepsLetTheWindowCatchUp()
{
    // A front end is given its pending messages right before a long step and right after it.
    QFETCH(QString, step);
    QFETCH(QString, before);
    QFETCH(QString, after);
    TFrontEndScope scope(frontEnd);
    frontEnd.processed = 0;
    frontEnd.processedNow = 0;
    TestConnection c(branch);
    // Each step needs its own starting point: the clearing a committed row to delete, the commit
    // and the rollback a row still pending in c, and the trigger switch no row, since its hook
    // reads the trigger states instead.
    if (step == u"clearing")
        c.ExecCommit(QStringLiteral("INSERT INTO FORNECE (CODFORNEC) VALUES ('F1')"));
    else if (step != u"triggers off")
        c.Exec(QStringLiteral("INSERT INTO FORNECE (CODFORNEC) VALUES ('F1')"));
    QStringList seen;
    // Each call adds what the database looks like at that moment, so the order of the entries is
    // the order of the front end's turns. For the commit the list begins with "0 rows", while the
    // insert is still private to c, and ends with "1 row".
    frontEnd.onProcessNow = [&] {
        if (step == u"triggers off") {
            TestConnection other(branch);
            seen << (TriggerStates(other).value(QStringLiteral("PRODUTO_BI0")) ? QStringLiteral("active") : QStringLiteral("inactive"));
            return;
        }
        // A commit is seen from a second connection; a clearing and a rollback from the branch's own.
        const QString count = QStringLiteral("SELECT COUNT(*) FROM FORNECE");
        int rows = 0;
        if (step == u"commit") {
            TestConnection other(branch);
            rows = other.Value(count).toInt();
        } else {
            rows = c.Value(count).toInt();
        }
        seen << (rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows));
    };
    // The hook refers to locals of this test while the recorder outlives it, so it must be removed
    // on every way out, including the early return of a failed check.
    const auto reset = qScopeGuard([&] { frontEnd.onProcessNow = nullptr; });

    TConversao conversao(&c.db());
    if (step == u"clearing")
        conversao.PLimpaTabela(QStringLiteral("FORNECE"));
    else if (step == u"commit")
        conversao.PConfirmaTransacao(c.tr());
    else if (step == u"rollback")
        conversao.PCancelaTransacao(c.tr());
    else
        QVERIFY(conversao.DesativaTriggers(c.db(), c.tr()));
    // With one entry, first and last would be the same one, and with none, reading them would be
    // invalid. Two is the least that shows a turn before the step and another after it.
    QVERIFY2(seen.size() >= 2, qPrintable(seen.join(u',')));
    QCOMPARE(seen.first(), before);
    QCOMPARE(seen.last(), after);
    QCOMPARE(frontEnd.processed, 0);  // nothing of the rows' pace
    QVERIFY(frontEnd.boxes.empty());
}

void TestToolkitCore::aNumberedCaptionReadsAsItsText_data()
{
    // Steps on one label: "n:N" a numbered caption with row N, "t:TEXT" a plain one; the caption read
    // after each step, and whether the step was heard as a change.
    QTest::addColumn<QStringList>("passos");
    QTest::addColumn<QStringList>("lidas");
    QTest::addColumn<QList<bool>>("mudancas");
    QTest::newRow("rows one after another") << QStringList{"n:1", "n:2", "n:3"}
                                            << QStringList{"Separando Filiais - Registro 1 de 3", "Separando Filiais - Registro 2 de 3",
                                                           "Separando Filiais - Registro 3 de 3"}
                                            << QList<bool>{true, true, true};
    // Row 7 of 3 is accepted: the number is just text between prefix and suffix and is not held
    // against the total. Setting the same row again is not a change.
    QTest::newRow("the same row twice") << QStringList{"n:7", "n:7"}
                                        << QStringList{"Separando Filiais - Registro 7 de 3", "Separando Filiais - Registro 7 de 3"}
                                        << QList<bool>{true, false};
    QTest::newRow("emptied at the end and numbered again")
        << QStringList{"n:1", "t:", "n:1"}
        << QStringList{"Separando Filiais - Registro 1 de 3", "", "Separando Filiais - Registro 1 de 3"} << QList<bool>{true, true, true};
    // Plain and numbered captions are compared by the text they give, whichever way it was set.
    // The first step makes the text with a plain caption, so the numbered row 2 and the repeated
    // plain text change nothing.
    QTest::newRow("the plain text it already holds")
        << QStringList{"t:Separando Filiais - Registro 2 de 3", "n:2", "t:Separando Filiais - Registro 2 de 3"}
        << QStringList{"Separando Filiais - Registro 2 de 3", "Separando Filiais - Registro 2 de 3", "Separando Filiais - Registro 2 de 3"}
        << QList<bool>{true, false, false};
}

// A label set with a row number makes its text only when it is read; it reads, and is heard as
// changed, exactly as if the text had been set.
void TestToolkitCore::aNumberedCaptionReadsAsItsText()
{
    QFETCH(QStringList, passos);
    QFETCH(QStringList, lidas);
    QFETCH(QList<bool>, mudancas);
    // Counts the notifications without looking at the caption, so that a change has to be detected
    // by the label itself and not as a side effect of someone reading it.
    class Contador final : public TLabel {
    public:
        int vezes = 0;

    protected:
        void Changed() override { ++vezes; }  // without reading the caption, as a front end that shows some rows
    } rotulo;
    const QString prefixo = QStringLiteral("Separando Filiais - Registro ");
    const QString sufixo = QStringLiteral(" de 3");
    for (int i = 0; i < passos.size(); ++i) {
        const int antes = rotulo.vezes;
        // The two characters of the mark are cut off before use: "n:7" gives the number 7 and the
        // caption "Separando Filiais - Registro 7 de 3", while "t:" leaves an empty text and so
        // empties the label.
        if (passos[i].startsWith(u"n:"))
            rotulo.SetCaptionNumbered(prefixo, passos[i].mid(2).toLongLong(), sufixo);
        else
            rotulo.SetCaption(passos[i].mid(2));
        // The count is compared before Caption is called, so it reflects the setting alone.
        QCOMPARE(rotulo.vezes - antes, mudancas[i] ? 1 : 0);
        QCOMPARE(rotulo.Caption(), lidas[i]);
        QCOMPARE(rotulo.Caption(), lidas[i]);  // read twice, the same
    }
}

QTEST_GUILESS_MAIN(TestToolkitCore)
#include "tst_toolkitcore.moc"
