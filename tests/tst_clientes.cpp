// The clients copier on real Firebird files: every client and client complement reaches every branch
// unchanged (a NULL client code as empty text), the two phases with their labels and gauge, and
// failures that stop it at the right place.
#include "ClassesConversaoController.h"
#include "ClientesController.h"
#include "ContextoDoAmbiente.h"
#include "Errors.h"
#include "Fixtures.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "StringList.h"

#include <QDateTime>
#include <QTest>

// Runs the clients copier on Firebird files that are made anew for each test, so no test depends
// on rows left by another. The fixture puts two clients and three complements in the source, and
// the counts expected further down follow from those rows. One test goes through the driver object
// for four branches in turn; the others call TClientesController directly on one branch or on a
// bare query. The recording front end, gauge and label are shared fields that collect what the
// copier shows, and they are emptied before each test.
class TestClientes : public QObject {
    Q_OBJECT

private slots:
    void init();
    void everyBranchReceivesEveryClient();
    void sourceSelection();
    void labelsAndGaugeOfTheTwoPhases();
    void complementsWithoutClients();
    void bothSelectionsOpenBeforeTheFirstRow();
    void failureInTheClientsPhase();

private:
    std::unique_ptr<SeparationFiles> files;
    RecordingFrontEnd frontEnd;
    RecordingGauge gauge;
    RecordingLabel label;
};

// Qt Test calls this before each test function. The new set of files is built first, and the
// assignment then destroys the previous one.
void TestClientes::init()
{
    files = std::make_unique<SeparationFiles>();
    TestConnection s(files->source);
    // Accents, both kinds of quote and a CR LF pair share one text, so a copy that rebuilt the SQL
    // by hand or converted line ends would not match the source.
    const QString memo = QString::fromUtf8("Cliente desde 1999: \"ótimo\" pagador\r\n'segunda' linha");
    s.Exec(QStringLiteral("INSERT INTO CLIENTE VALUES (:C, :E, :N, :D, :NA, :L, :P, :O)"),
           {QStringLiteral("C1"), QStringLiteral("01"), QString::fromUtf8("José d'Ávila"), QStringLiteral("123.456.789-01"),
            QDateTime(QDate(1980, 2, 29), QTime(), Qt::UTC), 1234.56, 10, memo});
    // Only company and name are filled. The NULL code is the value that must arrive in the
    // branches as empty text, and the other NULLs must stay NULL.
    s.Exec(QStringLiteral("INSERT INTO CLIENTE VALUES (NULL, '02', :N, NULL, NULL, NULL, NULL, NULL)"), {QString::fromUtf8("Sem código")});
    s.Exec(QStringLiteral("INSERT INTO COMPCLIE VALUES ('C1', '01', 10.5, :D, :V)"),
           {QDateTime(QDate(2024, 12, 31), QTime(), Qt::UTC), QString::fromUtf8("Ana Conceição")});
    s.Exec(QStringLiteral("INSERT INTO COMPCLIE VALUES (NULL, '02', -2.25, NULL, 'Vendedor \"X\"')"));
    // A complement whose client is not in the source: complements are copied on their own.
    s.Exec(QStringLiteral("INSERT INTO COMPCLIE VALUES ('C9', '03', 0, NULL, NULL)"));
    // Other connections see these rows only once they are committed.
    s.Commit();
    frontEnd = {};
    // The lists are cleared after the setters, so nothing recorded by this reset can slip into the
    // captions and states a test expects.
    gauge.SetProgress(0);
    gauge.SetMaxValue(0);
    gauge.states.clear();
    label.SetCaption(QString());
    label.captions.clear();
}

void TestClientes::everyBranchReceivesEveryClient()
{
    // As the window runs a separation: one driver object, the four branches in turn.
    TFrontEndScope scope(frontEnd);
    TStringList options;
    options.Add(QStringLiteral("CLIENTES=S"));
    TClassesConversaoController driver(PastaDoDiario());
    TIBDatabase origem;
    TIBTransaction transacaoOrigem;
    origem.SetDefaultTransaction(&transacaoOrigem);
    origem.SetDatabaseName(files->source);
    for (const char* filial : {"00", "01", "02", "03"}) {
        TestConnection destino(files->Branch(QString::fromLatin1(filial)));
        // The driver is handed a transaction that is already started. The source connection stays
        // the same for the four passes, while each branch gets its own connection.
        destino.tr().StartTransaction();
        QVERIFY(driver.FEfetuaConversao(options, origem, destino.db(), destino.tr(), gauge, label, QString::fromLatin1(filial)));
    }
    origem.Close();
    QVERIFY2(frontEnd.boxes.empty(), qPrintable(frontEnd.Texts().join(u'\n')));

    // Every column as in the source, CODEMPRESA included; a NULL client code arrives as empty text.
    TestConnection s(files->source);
    // The source is altered only after the copying, to turn it into the expected result. Done
    // earlier, this would remove the NULL codes and with them the case under test.
    s.ExecCommit(QStringLiteral("UPDATE CLIENTE SET CODCLIENTE = '' WHERE CODCLIENTE IS NULL"));
    s.ExecCommit(QStringLiteral("UPDATE COMPCLIE SET CODCLIENTE = '' WHERE CODCLIENTE IS NULL"));
    const QStringList clientes = TableDump(s, QStringLiteral("CLIENTE"));
    const QStringList complementos = TableDump(s, QStringLiteral("COMPCLIE"));
    QCOMPARE(clientes.size(), 2);
    QCOMPARE(complementos.size(), 3);
    for (const char* filial : {"00", "01", "02", "03"}) {
        TestConnection b(files->Branch(QString::fromLatin1(filial)));
        QCOMPARE(TableDump(b, QStringLiteral("CLIENTE")), clientes);
        QCOMPARE(TableDump(b, QStringLiteral("COMPCLIE")), complementos);
        // Asked of the engine itself, so the answer does not rest on how a dump writes NULL and
        // empty text.
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM CLIENTE WHERE CODCLIENTE IS NULL")).toInt(), 0);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM COMPCLIE WHERE CODCLIENTE IS NULL")).toInt(), 0);
        // The complement of company 03 is looked up in each branch, 00 included: rows are neither
        // filtered by branch nor given the receiving branch's code.
        QCOMPARE(b.Value(QStringLiteral("SELECT CODEMPRESA FROM COMPCLIE WHERE CODCLIENTE = 'C9'")).toString(), QStringLiteral("03"));
    }
}

void TestClientes::sourceSelection()
{
    TestConnection s(files->source);
    TIBQuery q;
    q.SetDatabase(&s.db());
    // The query starts with another statement, so the check below also proves that the old text is
    // replaced and not added to.
    q.SQL().Add(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    TIBQuery& opened = TClientesController().BuscaClientesBDOrigem(q, QStringLiteral("COMPCLIE"));
    // The caller gets back its own query, already open, and not a copy of it.
    QCOMPARE(&opened, &q);
    QVERIFY(q.Active());
    QCOMPARE(q.SQL().Lines(), QStringList{"SELECT * FROM COMPCLIE"});
    int rows = 0;
    for (; !q.Eof(); q.Next())
        ++rows;
    QCOMPARE(rows, 3);

    TIBQuery grava;
    // The source query has run to its end but is still open. Each column gives a parameter with P
    // before its name, as SALDO gives :PSALDO, and the last item of each list has no comma.
    TClientesController().PMontaQuery(q, grava, QStringLiteral("COMPCLIE"));
    QCOMPARE(grava.SQL().Lines(), (QStringList{" INSERT INTO COMPCLIE (", "CODCLIENTE, ", "CODEMPRESA, ", "SALDO, ", "ULTIMACOMPRA, ", "VENDEDOR",
                                               " ) VALUES ( ", ":PCODCLIENTE, ", ":PCODEMPRESA, ", ":PSALDO, ", ":PULTIMACOMPRA, ",
                                               ":PVENDEDOR", " ) "}));
}

void TestClientes::labelsAndGaugeOfTheTwoPhases()
{
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("02")));
    TClientesController().PreencheDadosClientes(s.db(), b.db(), gauge, label);
    QCOMPARE(label.captions, (QStringList{"Separando Clientes - Registro 1 de 2", "Separando Clientes - Registro 2 de 2",
                                          "Convertendo Complementos de Clientes - Registro 1 de 3",
                                          "Convertendo Complementos de Clientes - Registro 2 de 3",
                                          "Convertendo Complementos de Clientes - Registro 3 de 3", ""}));
    // One call for each row copied: two clients and three complements.
    QCOMPARE(frontEnd.processed, 5);
    QList<QPair<int, int>> states;  // maximum, progress
    for (const auto& state : gauge.states)
        states << qMakePair(state.max, state.progress);
    // Each phase sets its maximum, climbs to it and drops back to zero: 2 for the clients, then 3
    // for the complements. The closing pair of zeros is the gauge at rest.
    QCOMPARE(states, (QList<QPair<int, int>>{{2, 0}, {2, 1}, {2, 2}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 0}, {0, 0}}));
    QVERIFY(frontEnd.boxes.empty());
}

void TestClientes::complementsWithoutClients()
{
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    s.ExecCommit(QStringLiteral("DELETE FROM CLIENTE"));
    TestConnection b(files->Branch(QStringLiteral("01")));
    TClientesController().PreencheDadosClientes(s.db(), b.db(), gauge, label);
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM CLIENTE")).toInt(), 0);  // the old client is gone
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM COMPCLIE")).toInt(), 3);
    // With no client to copy, the first phase leaves no caption at all, and the complements are
    // numbered from 1 as usual.
    QCOMPARE(label.captions, (QStringList{"Convertendo Complementos de Clientes - Registro 1 de 3",
                                          "Convertendo Complementos de Clientes - Registro 2 de 3",
                                          "Convertendo Complementos de Clientes - Registro 3 de 3", ""}));
}

void TestClientes::bothSelectionsOpenBeforeTheFirstRow()
{
    // The complements' selection fails to open: no client has been copied yet.
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    s.ExecCommit(QStringLiteral("DROP TABLE COMPCLIE"));
    TestConnection b(files->Branch(QStringLiteral("01")));
    try {
        TClientesController().PreencheDadosClientes(s.db(), b.db(), gauge, label);
        // Reached only if the copy ends without an exception.
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("COMPCLIE")), qPrintable(e.Message()));
    }
    QCOMPARE(label.captions, QStringList{});
    QCOMPARE(frontEnd.processed, 0);
    // Zero, though the branch began with a client of its own: its rows were deleted before the
    // failing selection was opened.
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM CLIENTE")).toInt(), 0);
    QCOMPARE(gauge.MaxValue(), 0);
    QCOMPARE(gauge.Progress(), 0);
}

void TestClientes::failureInTheClientsPhase()
{
    // A client that the branch rejects ends the copy: the complements phase never starts.
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("03")));
    // "José d'Ávila" satisfies the constraint and "Sem código" does not, so the copy fails on one
    // of the two clients whatever order they are read in.
    b.ExecCommit(QStringLiteral("ALTER TABLE CLIENTE ADD CONSTRAINT CK_NOME CHECK (NOME STARTING WITH 'J')"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, TClientesController().PreencheDadosClientes(s.db(), b.db(), gauge, label));
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM COMPCLIE")).toInt(), 0);
    for (const QString& caption : label.captions)
        QVERIFY2(!caption.startsWith(QStringLiteral("Convertendo")), qPrintable(caption));
    // Proves that the clients phase had begun; with an empty list the loop above would pass
    // without checking a caption.
    QVERIFY(!label.captions.isEmpty());
    // The label and the gauge are put back to rest on the way out of a failure too.
    QCOMPARE(label.Caption(), QString());
    QCOMPARE(gauge.MaxValue(), 0);
    QCOMPARE(gauge.Progress(), 0);
}

// No window system is needed. The moc file is included below because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestClientes)
#include "tst_clientes.moc"
