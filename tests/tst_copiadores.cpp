// The single-table copiers (branches, suppliers, payables, receivables) on real Firebird files:
// their selections, INSERT statements, bindings, labels and gauge.
#include "ContasPagarController.h"
#include "ContasReceberController.h"
#include "Errors.h"
#include "FiliaisController.h"
#include "Fixtures.h"
#include "FornecedoresController.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"

#include <QTest>

// Qt Test calls init before each test function and each data row, so a test starts on new files
// and may alter or drop source tables freely. The tests take two routes: some read the SQL text a
// controller builds, others run a PreencheDados method from a source connection to a branch
// connection and compare the tables, captions and gauge states left behind.
class TestCopiadores : public QObject {
    Q_OBJECT

private slots:
    void init();
    void sourceSelections_data();
    void sourceSelections();
    void insertForOneField();
    void insertForSeveralFields();
    void branchesTable();
    void labelsAndGauge();
    void countsPassedAsValues();
    void noRowForTheBranch();
    void suppliersAllWithTextCode();
    void payablesAndReceivablesOnlyOpen_data();
    void payablesAndReceivablesOnlyOpen();
    void missingDestinationColumn();
    void missingSourceTable();
    void failureAtRowK();

private:
    std::unique_ptr<SeparationFiles> files;
    RecordingFrontEnd frontEnd;
    RecordingGauge gauge;
    RecordingLabel label;
};

void TestCopiadores::init()
{
    // The new set of files is built before the assignment destroys the old one, so both exist for
    // a moment.
    files = std::make_unique<SeparationFiles>();
    TestConnection s(files->source);
    FillSourceSingleTables(s);
    // The front end recorder is replaced whole, while the gauge and the label lose just their
    // history: their current maximum, progress and caption carry over from the preceding test.
    frontEnd = {};
    gauge.states.clear();
    label.captions.clear();
}

void TestCopiadores::sourceSelections_data()
{
    QTest::addColumn<QString>("copier");
    QTest::addColumn<QStringList>("lines");
    // Lines are compared exactly, trailing blanks included. leftJustified fills with blanks up to
    // the width and cuts nothing: "SELECT" at width 43 becomes 6 letters and 37 blanks. The line
    // holding the branch code is written out by hand, as it ends in a single blank.
    const auto pad = [](const char* s, int w) { return QString::fromLatin1(s).leftJustified(w); };
    QTest::newRow("branches") << "FILIAIS"
                              << QStringList{pad("SELECT", 43), pad("    *", 43), pad("", 43), pad("FROM", 43), pad("    FILIAIS", 43),
                                             pad("", 43), pad("WHERE", 43), "    FILIAIS.CODEMPRESA = \"02\" "};
    // This selection has its own width and indentation and no WHERE: suppliers are not filtered by
    // branch, and the controller's method takes no code.
    QTest::newRow("suppliers") << "FORNECE"
                               << QStringList{pad("SELECT", 54), pad("      *", 54), pad("", 54), pad("  FROM", 54), pad("      FORNECE", 54)};
    QTest::newRow("payables") << "DOCUPAG"
                              << QStringList{pad("SELECT", 43), pad("    *", 43), pad("", 43), pad("FROM", 43), pad("    DOCUPAG", 43),
                                             pad("", 43), pad("WHERE", 43), "    DOCUPAG.CODEMPRESA = \"02\" ",
                                             pad("AND DOCUPAG.SITUACAO IN (1,3)", 43)};
    QTest::newRow("receivables") << "DOCUREC"
                                 << QStringList{pad("SELECT", 43), pad("    *", 43), pad("", 43), pad("FROM", 43), pad("    DOCUREC", 43),
                                                pad("", 43), pad("WHERE", 43), "    DOCUREC.CODEMPRESA = \"02\" ",
                                                pad("AND DOCUREC.SITUACAO IN (1,3)", 43)};
}

void TestCopiadores::sourceSelections()
{
    QFETCH(QString, copier);
    QFETCH(QStringList, lines);
    TestConnection s(files->source);
    TIBQuery q;
    q.SetDatabase(&s.db());
    // The controllers are temporaries that end with their statement. Just the address of the query
    // they return is kept, and it must be the one passed in, not a query of their own.
    TIBQuery* opened = nullptr;
    if (copier == u"FILIAIS")
        opened = &TFiliaisController().BuscaFilialBDOrigem(q, QStringLiteral("02"));
    else if (copier == u"FORNECE")
        opened = &TFornecedoresController().BuscaFornecedoresBDOrigem(q);
    else if (copier == u"DOCUPAG")
        opened = &TContasPagarController().BuscaContasPagarBDOrigem(q, QStringLiteral("02"));
    else
        opened = &TContasReceberController().BuscaContasReceberBDOrigem(q, QStringLiteral("02"));
    QCOMPARE(opened, &q);
    // An active query shows that the engine accepted the text, double-quoted value included,
    // before the lines are compared.
    QVERIFY(q.Active());
    QCOMPARE(q.SQL().Lines(), lines);
}

void TestCopiadores::insertForOneField()
{
    TestConnection s(files->source);
    TIBQuery busca, grava;
    busca.SetDatabase(&s.db());
    busca.SQL().SetText(QStringLiteral("SELECT SITUACAO FROM DOCUPAG"));
    // PMontaQuery takes the column names from the fields of this query, so it has to be open
    // first. The INSERT query gets no database at all: its text and its parameters are built
    // without one.
    busca.Open();
    TContasPagarController().PMontaQuery(busca, grava, QStringLiteral("DOCUPAG"));
    QCOMPARE(grava.SQL().Lines(), (QStringList{" INSERT INTO DOCUPAG (", "SITUACAO", " ) VALUES ( ", ":PSITUACAO", " ) "}));
    QCOMPARE(grava.ParamCount(), 1);
    QCOMPARE(grava.Params(0).Name(), QStringLiteral("PSITUACAO"));
}

void TestCopiadores::insertForSeveralFields()
{
    TestConnection s(files->source);
    TIBQuery busca, grava;
    busca.SetDatabase(&s.db());
    busca.SQL().SetText(QStringLiteral("SELECT CODEMPRESA, SITUACAO FROM DOCUPAG"));
    busca.Open();
    // The selection is from DOCUPAG but the INSERT goes to FORNECE: the columns come from the open
    // query and the table from the controller. With two fields the separator ", " follows the
    // first name and the first parameter and is left off the last of each list, as it is in the
    // one-field case.
    TFornecedoresController().PMontaQuery(busca, grava);
    QCOMPARE(grava.SQL().Lines(), (QStringList{" INSERT INTO FORNECE (", "CODEMPRESA, ", "SITUACAO", " ) VALUES ( ", ":PCODEMPRESA, ",
                                               ":PSITUACAO", " ) "}));
}

void TestCopiadores::branchesTable()
{
    TFrontEndScope scope(frontEnd);
    {
        // These connections end with the block, so the comparison below reads what was committed
        // to the branch, through new connections.
        TestConnection s(files->source);
        TestConnection b(files->Branch(QStringLiteral("02")));
        TFiliaisController().PreencheDadosFilial(s.db(), b.db(), gauge, label, QStringLiteral("02"));
        b.Commit();
    }
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("02")));
    // The source is turned into the expected result. The DELETE must come before the UPDATE: once
    // the remaining row is "00", the condition CODEMPRESA <> '02' would match it and empty the
    // table.
    s.ExecCommit(QStringLiteral("DELETE FROM FILIAIS WHERE CODEMPRESA <> '02'"));
    s.ExecCommit(QStringLiteral("UPDATE FILIAIS SET CODEMPRESA = '00'"));
    // The branch's own row, under "00", every other column as in the source (the old row is gone).
    QCOMPARE(TableDump(b, QStringLiteral("FILIAIS")), TableDump(s, QStringLiteral("FILIAIS")));
    // Two empty tables would also compare equal, so the count is checked as well.
    QCOMPARE(TableDump(b, QStringLiteral("FILIAIS")).size(), 1);
    QVERIFY(frontEnd.boxes.empty());
}

void TestCopiadores::labelsAndGauge()
{
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("01")));
    TContasPagarController().PreencheDadosContasPagar(s.db(), b.db(), gauge, label, QStringLiteral("01"));
    // Branch "01" has two open payables: one caption for each row, then an empty one that clears
    // the label.
    QCOMPARE(label.captions, (QStringList{"Separando Contas a Pagar - Registro 1 de 2", "Separando Contas a Pagar - Registro 2 de 2", ""}));
    QCOMPARE(frontEnd.processed, 2);
    QCOMPARE(gauge.MaxValue(), 0);
    QCOMPARE(gauge.Progress(), 0);
    // At least four changes are recorded: the maximum 2, progress 1, progress 2, and whatever
    // brings both figures back to 0.
    QVERIFY(gauge.states.size() >= 4);
    QCOMPARE(gauge.states[0].max, 2);
    QCOMPARE(gauge.states[1].progress, 1);
    QCOMPARE(gauge.states[2].progress, 2);
}

// A gauge only shows: one that cannot hold a maximum changes neither the label's total nor the
// figures the listeners hear.
void TestCopiadores::countsPassedAsValues()
{
    class EmptyGauge final : public TGauge {
    protected:
        // Whatever maximum the copier sets is put back to 0 inside the change notification. A
        // total read back from the gauge would then give "Registro 1 de 0".
        void Changed() override { SetMaxValue(0); }
    } emptyGauge;
    RecordingListener listener;
    TFrontEndScope scope(frontEnd);
    TOuvinteScope listening(listener);
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("01")));
    TContasPagarController().PreencheDadosContasPagar(s.db(), b.db(), emptyGauge, label, QStringLiteral("01"));
    QCOMPARE(label.captions, (QStringList{"Separando Contas a Pagar - Registro 1 de 2", "Separando Contas a Pagar - Registro 2 de 2", ""}));
    QCOMPARE(listener.rowsWritten, 2);
    QCOMPARE(listener.tables.size(), size_t(1));
    QCOMPARE(listener.tables[0].table, QStringLiteral("DOCUPAG"));
    QCOMPARE(listener.tables[0].selected, 2);
    QCOMPARE(listener.tables[0].written, 2);
}

void TestCopiadores::noRowForTheBranch()
{
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    // The branch is left without receivables, so the copy selects nothing, yet it must still clear
    // the destination table.
    s.ExecCommit(QStringLiteral("DELETE FROM DOCUREC WHERE CODEMPRESA = '03'"));
    TestConnection b(files->Branch(QStringLiteral("03")));
    TContasReceberController().PreencheDadosContasReceber(s.db(), b.db(), gauge, label, QStringLiteral("03"));
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUREC")).toInt(), 0);  // emptied all the same
    // Without rows no caption is set, not even the closing empty one that ends a copy with rows.
    QCOMPARE(label.captions, QStringList{});
    QCOMPARE(gauge.MaxValue(), 0);
}

void TestCopiadores::suppliersAllWithTextCode()
{
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("00")));
    TFornecedoresController().PreencheDadosFornecedores(s.db(), b.db(), gauge, label);
    // The rows are read on the connection that wrote them, without a commit. Ordering by name
    // fixes which supplier is at which index.
    const auto rows = b.Rows(QStringLiteral("SELECT CODFORNEC, CODEMPRESA, RAZAOSOCIAL FROM FORNECE ORDER BY RAZAOSOCIAL"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0][2].toString(), QStringLiteral("Atacado \"Central\""));
    QCOMPARE(rows[0][1].toString(), QStringLiteral("02"));  // CODEMPRESA copied unchanged
    QCOMPARE(rows[1][2].toString(), QString::fromUtf8("Distribuidora Ação & Cia"));
    // An invalid QVariant does not equal one holding an empty string, so this tells an empty text
    // from a NULL.
    QCOMPARE(rows[2][0], QVariant(QString()));  // a NULL code is written as empty text
}

void TestCopiadores::payablesAndReceivablesOnlyOpen_data()
{
    QTest::addColumn<QString>("table");
    QTest::newRow("payables") << "DOCUPAG";
    QTest::newRow("receivables") << "DOCUREC";
}

void TestCopiadores::payablesAndReceivablesOnlyOpen()
{
    QFETCH(QString, table);
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("01")));
    if (table == u"DOCUPAG")
        TContasPagarController().PreencheDadosContasPagar(s.db(), b.db(), gauge, label, QStringLiteral("01"));
    else
        TContasReceberController().PreencheDadosContasReceber(s.db(), b.db(), gauge, label, QStringLiteral("01"));
    b.Commit();
    // The test for NULL is needed: NULL NOT IN (1, 3) is unknown rather than true, so without it a
    // row with no SITUACAO would stay in the expected set.
    s.ExecCommit(QStringLiteral("DELETE FROM %1 WHERE CODEMPRESA <> '01' OR SITUACAO IS NULL OR SITUACAO NOT IN (1, 3)").arg(table));
    s.ExecCommit(QStringLiteral("UPDATE %1 SET CODEMPRESA = '00'").arg(table));
    QCOMPARE(TableDump(b, table), TableDump(s, table));
    QCOMPARE(TableDump(b, table).size(), 2);
}

void TestCopiadores::missingDestinationColumn()
{
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("01")));
    // The INSERT is built from the source's columns, so it names CONTATO, which this branch no
    // longer has.
    b.ExecCommit(QStringLiteral("ALTER TABLE FORNECE DROP CONTATO"));
    try {
        TFornecedoresController().PreencheDadosFornecedores(s.db(), b.db(), gauge, label);
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("CONTATO")), qPrintable(e.Message()));
    }
    // The failure leaves no supplier behind, and the label and gauge are cleared on the error path
    // too.
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 0);
    QCOMPARE(label.Caption(), QString());
    QCOMPARE(gauge.MaxValue(), 0);
}

void TestCopiadores::missingSourceTable()
{
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    s.ExecCommit(QStringLiteral("DROP TABLE DOCUREC"));
    TestConnection b(files->Branch(QStringLiteral("01")));
    try {
        TContasReceberController().PreencheDadosContasReceber(s.db(), b.db(), gauge, label, QStringLiteral("01"));
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        // The engine's own wording must reach the caller, with both the kind of error and the name
        // of the table.
        QVERIFY2(e.Message().contains(QStringLiteral("Table unknown")) && e.Message().contains(QStringLiteral("DOCUREC")),
                 qPrintable(e.Message()));
    }
}

void TestCopiadores::failureAtRowK()
{
    // The third of four suppliers breaks a constraint of the branch: rows 1 and 2 were inserted,
    // the later ones were not, and the label and gauge are clean before the error leaves.
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    // This supplier has no PRAZO, which the constraint below accepts as NULL, so it adds a row
    // without adding a violation.
    s.ExecCommit(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, RAZAOSOCIAL) VALUES ('F4', 'Quarto')"));
    TestConnection b(files->Branch(QStringLiteral("01")));
    b.ExecCommit(QStringLiteral("ALTER TABLE FORNECE ADD CONSTRAINT CK_PRAZO CHECK (PRAZO IS NULL OR PRAZO > 0)"));
    // The copier's selection has no ORDER BY, so the position of the offending row is found by
    // reading the table in the same unsorted way instead of being assumed.
    TIBQuery order;
    order.SetDatabase(&s.db());
    order.SQL().SetText(QStringLiteral("SELECT PRAZO FROM FORNECE"));
    order.Open();
    int failing = 0, row = 0;
    while (!order.Eof()) {
        ++row;
        // Just the first violation counts, because the copy stops there. NULL is tested first, as
        // AsInteger alone could not tell it from a real 0.
        if (!failing && !order.Fields(0).IsNull() && order.Fields(0).AsInteger() <= 0)
            failing = row;
        order.Next();
    }
    QVERIFY(failing > 0);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, TFornecedoresController().PreencheDadosFornecedores(s.db(), b.db(), gauge, label));
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), failing - 1);
    QCOMPARE(label.captions.last(), QString());
    // The caption is set before the row is inserted, so the failing row has one too. With failing
    // = 3 there are 2 rows in the table and 4 captions: three for rows and the final empty one.
    QCOMPARE(label.captions.size(), failing + 1);
    QCOMPARE(gauge.Progress(), 0);
    QCOMPARE(gauge.MaxValue(), 0);
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include below has
// to stay, because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestCopiadores)
#include "tst_copiadores.moc"
