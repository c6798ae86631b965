// The products copier on real Firebird files: the branch's selections, the code rewrite, "00" in the
// complements, one stock movement per complement written before it, the three steps with their labels,
// and a branch left as it was when anything fails after the products were copied.
#include "ClassesConversaoController.h"
#include "ContextoDoAmbiente.h"
#include "Errors.h"
#include "Fixtures.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "ProdutosController.h"
#include "StringList.h"

#include <QDateTime>
#include <QLocale>
#include <QTest>

#include <algorithm>
#include <bit>

namespace {

// A whole table read with its column names.
struct Table {
    // Names and rows share one order: rows[r][i] is the value of the column names[i], so one index
    // from Col fits each row of the same table.
    QStringList names;
    QList<QVariantList> rows;
    // Gives -1 for a name the table does not have, which is no valid index into a row, so callers
    // must pass a column that exists, spelled as the database reports it.
    int Col(const QString& name) const { return static_cast<int>(names.indexOf(name)); }
};

// Copies names and values out of a SELECT *, so the result outlives the query. The table name is
// joined into the text because a SQL parameter can stand for a value but not for a table. There is
// no ORDER BY, so callers must not count on the order of the rows.
Table ReadTable(TestConnection& c, const QString& table)
{
    Table t;
    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SQL().SetText(QStringLiteral("SELECT * FROM ") + table);
    q.Open();
    for (int i = 0; i < q.FieldCount(); ++i)
        t.names << q.Fields(i).FieldName();
    // An empty table skips this loop and still gives its column names.
    for (; !q.Eof(); q.Next()) {
        QVariantList row;
        for (int i = 0; i < q.FieldCount(); ++i)
            row << q.Fields(i).AsVariant();
        t.rows << row;
    }
    return t;
}

// Builds one placeholder per name: for two names, "INSERT INTO T (A,B) VALUES (:V0,:V1)". The row
// must hold one value per name, in the same order. Passing the values as parameters lets quotes,
// nulls and binary data through without escaping.
void Insert(TestConnection& c, const QString& table, const QStringList& names, const QVariantList& row)
{
    QStringList placeholders;
    for (int i = 0; i < names.size(); ++i)
        placeholders << QStringLiteral(":V%1").arg(i);
    c.Exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(u','), placeholders.join(u',')), row);
}

// The code a product has in a branch database: "0" and at most five characters from the second on.
QString CodigoNaFilial(const QString& codigo)
{
    // "100023" becomes "0" + "00023" = "000023", "12" becomes "02", and "1" becomes "0" because
    // nothing follows its first character. "10002399" loses its last two characters and also
    // becomes "000023", so different source codes can meet in one branch code.
    return u'0' + codigo.mid(1, 5);
}

QString Pad(const QString& text, int width = 90)
{
    // leftJustified does not cut by default: a text longer than the width comes back as it is.
    return text.leftJustified(width, u' ');
}

QString Spaces(int n)
{
    return QString(n, u' ');
}

// Reads the first column of a selection and sorts it, so that two lists can be compared although
// neither SELECT promises an order.
QList<double> SortedDoubles(TestConnection& c, const QString& sql)
{
    QList<double> values;
    // A null counts as 0.0, which is also what a movement holds for a null stock, so stocks and
    // movements can be compared directly.
    for (const auto& row : c.Rows(sql))
        values << (row.first().isValid() ? row.first().toDouble() : 0.0);
    std::sort(values.begin(), values.end());
    return values;
}

TStringList Options(const QStringList& lines)
{
    TStringList params;
    for (const QString& line : lines)
        params.Add(line);
    return params;
}

// A row's text is one of these prefixes followed by "n de total", as in "Separando Produtos -
// Registro 5 de 5". They are spelled out here, so a changed wording in the copier shows up as a
// failing test.
const QString kSeparandoProdutos = QStringLiteral("Separando Produtos - Registro ");
const QString kComplementos = QStringLiteral("Convertendo Complementos de Produtos - Registro ");
const QString kDetalhes = QStringLiteral("Convertendo Detalhes de Produtos - Registro ");

} // namespace

class TestProdutos : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and, where there is a data table, before each
    // of its rows, so no run sees what an earlier one wrote.
    void init();
    void sourceSelections_data();
    void sourceSelections();
    void everyBranchHoldsItsProducts_data();
    void everyBranchHoldsItsProducts();
    void labelsAndGaugeOfTheThreeSteps();
    void selectionsOpenBeforeTheFirstRow();
    void movementWrittenBeforeItsComplement();
    void companyCodeOnlyInComplements();
    void noComplementsLeavesNoMovement();
    void failureLeavesTheBranchAsBefore_data();
    void failureLeavesTheBranchAsBefore();

private:
    // Runs the conversion through its controller, with its transaction and error handling, and
    // passes on the result. Tests that need the copier's own state after a failure call
    // PreencheDadosProdutos directly instead.
    bool Run(const QStringList& options, const QString& filial);

    std::unique_ptr<SeparationFiles> files;
    // The three recorders live as long as the test object, so init() has to empty them by hand
    // between tests.
    RecordingFrontEnd frontEnd;
    RecordingGauge gauge;
    RecordingLabel label;
};

// Fills the source so that each branch selection has rows to take and rows to leave: codes of
// another branch's digit, complements of another company, and products without a complement of
// their branch.
void TestProdutos::init()
{
    files = std::make_unique<SeparationFiles>();
    TestConnection s(files->source);
    FillSourceSingleTables(s);
    // The length is given because the data holds a zero byte; without it the array would end after
    // eight of the ten bytes.
    const QByteArray foto("\x89PNG\r\n\x1a\n\x00\xff", 10);
    const QString obs = QString::fromUtf8("Medidas: 3/8\" x 2'\r\nAço");
    // An invalid QTime stands for midnight here, and UTC keeps the date from shifting with the
    // machine's time zone.
    const QDateTime cadastro(QDate(2019, 7, 1), QTime(), Qt::UTC);
    // Codes of 1, 2, 6 and 8 characters, beginning with a branch digit or not.
    const QList<QVariantList> produtos = {
        {"1", "Um caractere", "UN", 10.5, 0.25, cadastro, obs, foto},
        {"12", "Dois caracteres", QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
        {"100023", QString::fromUtf8("Parafuso 'sextavado'"), "CX", 1234567.25, 1e-6, cadastro, obs, QVariant()},
        {"10002399", "Parafuso longo", "PC", 0.01, 2.5, cadastro, QVariant(), foto},
        {"200001", "Da filial 02", "UN", 2.0, 1.0, cadastro, QVariant(), QVariant()},
        {"100099", "Sem complemento da filial 01", "UN", 3.0, 1.0, cadastro, QVariant(), QVariant()},
        {"000777", "Da filial 00", "UN", 4.0, 1.0, cadastro, QVariant(), QVariant()},
        {"3", QString::fromUtf8("Filial três"), "UN", 5.0, 1.0, cadastro, QVariant(), QVariant()},
        {"31", "Estoque nulo", "UN", 6.0, 1.0, cadastro, QVariant(), QVariant()},
        {"100500", "Sem complemento", "UN", 7.0, 1.0, cadastro, QVariant(), QVariant()},
        {"9X", "Sem filial", "UN", 8.0, 1.0, cadastro, QVariant(), QVariant()},
    };
    // Branch 01 takes "1", "12", "100023" and "10002399". "100099" and "100500" begin with 1 too,
    // but have no complement of company 01, and "9X" begins with no branch digit at all.
    for (const auto& p : produtos)
        Insert(s, QStringLiteral("PRODUTO"), {"CODPROD", "DESCRICAO", "UNIDADE", "PRECOVENDA", "PESO", "CADASTRO", "OBS", "FOTO"}, p);
    // Stock null, 0, negative and fractional; prices like 0.000001 and 1234567.25.
    const QList<QVariantList> complementos = {
        {"1", "01", 0.0, 0.000001, 1234567.25, "Prateleira 'A'"},
        {"12", "01", -3.0, 1234567.25, 0.000001, QVariant()},
        {"100023", "01", 12.5, 3.0, 2.75, QString::fromUtf8("Depósito")},
        {"100023", "01", 0.1, 0.1 + 0.2, 1e-7, "Segundo"},
        {"10002399", "01", QVariant(), QVariant(), QVariant(), QVariant()},
        {"200001", "01", 7.0, 1.0, 1.0, QVariant()},
        {"200001", "02", 8.125, 2.0, 2.0, QVariant()},
        {"100099", "00", 1.0, 1.0, 1.0, QVariant()},
        {"000777", "00", 4.75, 1.5, 1.5, QVariant()},
        {"3", "03", 1e6, 99.99, 99.99, QVariant()},
        {"31", "03", QVariant(), 5.0, QVariant(), QVariant()},
        {"9X", "01", 1.0, 1.0, 1.0, QVariant()},
        {"100023", "02", 5.0, 5.0, 5.0, QVariant()},
    };
    // "100023" has two complements of company 01, so joining products to complements yields it
    // twice. "200001" under 01 and "100023" under 02 match the company but not the digit, so
    // neither branch takes them.
    for (const auto& c : complementos)
        Insert(s, QStringLiteral("COMPPROD"), {"CODPROD", "CODEMPRESA", "ESTOQUE", "PRECOCUSTO", "PRECOMEDIO", "LOCALIZACAO"}, c);
    const QList<QVariantList> detalhes = {
        {"100023", 1, QString::fromUtf8("Aço inox"), 1.25},
        {"100023", 2, QVariant(), QVariant()},
        {"1", 1, "um", 0.01},
        {"10002399", 1, "longo", 5.0},
        {"100099", 1, "sem complemento da filial", 1.0},
        {"200001", 1, "dois", 2.0},
        {"100500", 1, "sem complemento", 3.0},
        {"31", 1, "trinta e um", 4.0},
    };
    // For branch 01 this makes six detail rows: the two of "100023" twice over, once per
    // complement, plus one each for "1" and "10002399".
    for (const auto& d : detalhes)
        Insert(s, QStringLiteral("PRODUTODETALHE"), {"CODPROD", "SEQUENCIA", "DETALHE", "VALOR"}, d);
    // The tests and the conversion read the source through connections of their own, which see
    // committed rows only.
    s.Commit();
    frontEnd = {};
    // The gauge and the label are set back first and their logs cleared afterwards, because
    // setting them may itself add an entry.
    gauge.SetProgress(0);
    gauge.SetMaxValue(0);
    gauge.states.clear();
    label.SetCaption(QString());
    label.captions.clear();
}

bool TestProdutos::Run(const QStringList& options, const QString& filial)
{
    // While this scope lives, message boxes land in frontEnd, where the tests read them after the
    // run.
    TFrontEndScope scope(frontEnd);
    TIBDatabase origem;
    TIBTransaction transacaoOrigem;
    origem.SetDefaultTransaction(&transacaoOrigem);
    origem.SetDatabaseName(files->source);
    TestConnection destino(files->Branch(filial));
    // The conversion is handed a branch transaction that is already running; the source only gets
    // its file name and transaction, and is not opened here.
    destino.tr().StartTransaction();
    return TClassesConversaoController(PastaDoDiario()).FEfetuaConversao(Options(options), origem, destino.db(), destino.tr(), gauge, label, filial);
}

// Holds the expected SQL line by line, trailing blanks included. The lines with a table name end
// in a fixed number of blanks, not at a fixed width: "   PRODUTO.*" plus 66 blanks is 78
// characters long, the same line for PRODUTODETALHE 85.
void TestProdutos::sourceSelections_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("lines");
    // Products and details carry no company code, so both reach it through a join with COMPPROD
    // and differ in the table name alone.
    for (const char* name : {"PRODUTO", "PRODUTODETALHE"}) {
        const QString t = QString::fromLatin1(name);
        QTest::newRow(name) << t
                            << QStringList{Pad(" SELECT"),
                                           "   " + t + ".*" + Spaces(66),
                                           Spaces(90),
                                           Pad(" FROM"),
                                           t,
                                           Spaces(90),
                                           Pad(" INNER JOIN COMPPROD"),
                                           "   ON COMPPROD.CODPROD = " + t + ".CODPROD" + Spaces(38),
                                           Spaces(90),
                                           Pad(" WHERE"),
                                           "     COMPPROD.CODEMPRESA = \"02\"" + Spaces(46),
                                           Spaces(90),
                                           " AND SUBSTRING(" + t + ".CODPROD FROM 1 FOR 1) = \"2\"  "};
    }
    // Complements hold the company code themselves, so their selection has no join. The digit
    // compared in the last line is the second character of the branch, "2" for "02".
    QTest::newRow("COMPPROD") << "COMPPROD"
                              << QStringList{Pad("   SELECT"),
                                             Pad("       *"),
                                             Spaces(90),
                                             Pad("   FROM"),
                                             "COMPPROD",
                                             Spaces(90),
                                             Pad("   WHERE"),
                                             "       COMPPROD.CODEMPRESA = \"02\"" + Spaces(44),
                                             Spaces(90),
                                             " AND SUBSTRING(COMPPROD.CODPROD FROM 1 FOR 1) = \"2\"  "};
}

void TestProdutos::sourceSelections()
{
    QFETCH(QString, table);
    QFETCH(QStringList, lines);
    TestConnection s(files->source);
    // The branch's rows of the table, once per complement of the branch.
    s.ExecCommit(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA) VALUES ('200001', '02')"));
    TIBQuery q;
    q.SetDatabase(&s.db());
    // The query arrives with another text in it; the exact comparison of its lines below shows
    // that the old text is replaced, not added to.
    q.SQL().Add(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    TIBQuery& opened = TProdutosController().BuscaProdutosBDOrigem(q, table, QStringLiteral("02"));
    // The result must be the very query passed in, so addresses are compared.
    QCOMPARE(&opened, &q);
    QVERIFY(q.Active());
    QCOMPARE(q.SQL().Lines(), lines);
    QStringList rows;
    for (; !q.Eof(); q.Next())
        rows << q.FieldByName(QStringLiteral("CODPROD")).AsString();
    // The complement added above is the second of "200001" for company 02. Its one product row and
    // its one detail row are therefore joined twice, and COMPPROD itself gives two rows.
    QCOMPARE(rows, (QStringList{"200001", "200001"}));
}

void TestProdutos::everyBranchHoldsItsProducts_data()
{
    QTest::addColumn<QString>("locale");            // regional settings of the run
    QTest::addColumn<QString>("filial");
    QTest::addColumn<QStringList>("codes");        // PRODUTO.CODPROD of the branch, sorted
    QTest::addColumn<int>("details");
    QTest::addColumn<QList<double>>("quantities");  // MVGERAL.QUANTIDADE, sorted
    // Code "000777" is rewritten to itself: "0" + "00777". The complement of "100099" under
    // company 00 is left out, as its code begins with 1.
    QTest::newRow("00 [C]") << "C" << "00" << QStringList{"000777"} << 0 << QList<double>{4.75};
    // "1" is written "0", "12" "02", "100023" (two complements) twice "000023", "10002399" "000023".
    const QStringList codes01{"0", "000023", "000023", "000023", "02"};
    // In order: the stock of "12", the zero of "1", the null stock of "10002399" written as 0,
    // then the two complements of "100023".
    const QList<double> quantities01{-3, 0, 0, 0.1, 12.5};
    // The locales differ in decimal sign and date format; pt_BR and de_DE write 12.5 as "12,5".
    // Numbers and dates must reach the branch unchanged by that.
    QTest::newRow("01 [pt_BR]") << "pt_BR" << "01" << codes01 << 6 << quantities01;
    QTest::newRow("01 [nl_NL]") << "nl_NL" << "01" << codes01 << 6 << quantities01;  // dates written 14-03-2015
    QTest::newRow("02 [en_US]") << "en_US" << "02" << QStringList{"000001"} << 1 << QList<double>{8.125};
    QTest::newRow("03 [de_DE]") << "de_DE" << "03" << QStringList{"0", "01"} << 1 << QList<double>{0, 1e6};
}

// Checks the branch twice: against a reference database worked out from the source by a separate,
// simpler route, and against the figures of the data table, which do not depend on that route.
void TestProdutos::everyBranchHoldsItsProducts()
{
    QFETCH(QString, locale);
    QFETCH(QString, filial);
    QFETCH(QStringList, codes);
    QFETCH(int, details);
    QFETCH(QList<double>, quantities);
    const LocaleScope scope(locale);
    // Taken before the run, so that a run passing midnight still finds its movement date between
    // this day and the current one.
    const QDate before = QDate::currentDate();
    QVERIFY(Run({"PRODUTOS=S"}, filial));
    QVERIFY2(frontEnd.boxes.empty(), qPrintable(frontEnd.Texts().join(u'\n')));
    TestConnection b(files->Branch(filial));

    // What the branch must hold, worked out from the source row by row into a reference database:
    // the products whose code begins with the branch digit, once per complement of the branch, their
    // complements under "00", their details once per complement, every code rewritten, one movement
    // per complement.
    TestConnection s(files->source);
    const Table produtos = ReadTable(s, QStringLiteral("PRODUTO"));
    const Table complementos = ReadTable(s, QStringLiteral("COMPPROD"));
    const Table detalhes = ReadTable(s, QStringLiteral("PRODUTODETALHE"));
    const QString digito = filial.mid(1, 1);
    QList<QVariantList> selecionados;  // complements of the branch
    // For branch 01 this ends as 1 for "1", "12" and "10002399" and 2 for "100023".
    QMap<QString, int> porProduto;     // complements of the branch per product
    for (const auto& c : complementos.rows) {
        const QString codigo = c[complementos.Col("CODPROD")].toString();
        if (c[complementos.Col("CODEMPRESA")].toString() == filial && codigo.startsWith(digito)) {
            selecionados << c;
            ++porProduto[codigo];
        }
    }
    // The day comes from the branch and then serves for every movement of the reference, so a
    // movement with another date makes the dumps differ. Without movements the date is invalid and
    // the next check fails.
    const QDate day = b.Value(QStringLiteral("SELECT MIN(DT_MOVIMENTO) FROM MVGERAL")).toDateTime().date();
    QVERIFY2(day >= before && day <= QDate::currentDate(), qPrintable(day.toString()));
    const QString ref = NewBranchDatabase(files->dir.Path(QStringLiteral("ESPERADO.FB")));
    {
        TestConnection r(ref);
        for (const Table* t : {&produtos, &detalhes}) {
            const QString name = t == &produtos ? QStringLiteral("PRODUTO") : QStringLiteral("PRODUTODETALHE");
            for (QVariantList row : t->rows) {
                // The source code is read before the row is changed, since porProduto is keyed by
                // source codes.
                const QString codigo = row[t->Col("CODPROD")].toString();
                row[t->Col("CODPROD")] = CodigoNaFilial(codigo);
                // value() gives 0 for a product without a complement of the branch, so such a
                // product and its details are not inserted.
                for (int i = 0; i < porProduto.value(codigo); ++i)
                    Insert(r, name, t->names, row);
            }
        }
        for (QVariantList row : selecionados) {
            // A movement holds 0.0 where the complement has a null, while the complement row
            // itself keeps its null.
            const auto numero = [&](const char* col) { return row[complementos.Col(col)].isValid() ? row[complementos.Col(col)] : QVariant(0.0); };
            const QString codigo = CodigoNaFilial(row[complementos.Col("CODPROD")].toString());
            Insert(r, QStringLiteral("MVGERAL"),
                   {"CODEMPRESA", "TIPOAGENTE", "CODIGOAGENTE", "DOCUMENTO", "CODPROD", "CODGRADE", "DT_MOVIMENTO", "TIPOMOV", "QUANTIDADE",
                    "PRECOCUSTO", "PRECOMEDIO"},
                   {"00", "F", "000000", day.toString(QStringLiteral("ddMMyyyy")), codigo, "0000", QDateTime(day, QTime(0, 0), Qt::UTC), "04",
                    numero("ESTOQUE"), numero("PRECOCUSTO"), numero("PRECOMEDIO")});
            row[complementos.Col("CODPROD")] = codigo;
            row[complementos.Col("CODEMPRESA")] = QStringLiteral("00");
            Insert(r, QStringLiteral("COMPPROD"), complementos.names, row);
        }
        // The block ends the writing connection after its commit; the comparison below reads the
        // reference through a new one.
        r.Commit();
    }
    TestConnection r(ref);
    for (const char* table : {"PRODUTO", "COMPPROD", "PRODUTODETALHE", "MVGERAL"})
        QCOMPARE(TableDump(b, QString::fromLatin1(table)), TableDump(r, QString::fromLatin1(table)));

    // The same facts, counted by hand.
    QStringList written;
    for (const auto& row : b.Rows(QStringLiteral("SELECT CODPROD FROM PRODUTO")))
        written << row.first().toString();
    written.sort();
    QCOMPARE(written, codes);
    // Products and complements are each written once per complement of the branch, so both counts
    // equal the length of the code list.
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM COMPPROD")).toInt(), codes.size());
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM COMPPROD WHERE CODEMPRESA = '00'")).toInt(), codes.size());
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM PRODUTODETALHE")).toInt(), details);
    QCOMPARE(SortedDoubles(b, QStringLiteral("SELECT QUANTIDADE FROM MVGERAL")), quantities);
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM PRODUTO WHERE CODPROD = '099999'")).toInt(), 0);  // old rows are gone

    // The copy ran with the product and movement triggers off; they are on again afterwards.
    QCOMPARE(FiredTriggers(b), QStringList{});
    for (bool active : TriggerStates(b))
        QVERIFY(active);
    QCOMPARE(gauge.Progress(), 0);
    QCOMPARE(label.Caption(), QString());
}

// Calls the copier without the controller, so the gauge, the label and the open transaction can be
// examined as the copier leaves them.
void TestProdutos::labelsAndGaugeOfTheThreeSteps()
{
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("01")));
    TProdutosController().PreencheDadosProdutos(s.db(), b.db(), b.tr(), gauge, label, QString(), QStringLiteral("01"));
    // Each step: progress back to 0, maximum to the step's row count, one text and one step per row;
    // at the end label empty, progress 0, maximum 0. The gauge reports only real changes.
    QStringList expected;
    QList<QPair<int, int>> expectedStates;  // maximum, progress
    // These two mirror the gauge. The lambdas add a state only when a value changes, and assign
    // the new value inside the pair they add.
    int max = 0, progress = 0;
    const auto setMax = [&](int value) {
        if (value != max)
            expectedStates << qMakePair(max = value, progress);
    };
    const auto setProgress = [&](int value) {
        if (value != progress)
            expectedStates << qMakePair(max, progress = value);
    };
    // Branch 01 has five products, five complements and six details. The second step adds no
    // maximum entry, as 5 stays 5; the third goes (5,0), (6,0), (6,1) up to (6,6), and the end
    // adds (6,0) and (0,0).
    for (const auto& [text, total] : {std::pair{kSeparandoProdutos, 5}, {kComplementos, 5}, {kDetalhes, 6}}) {
        setProgress(0);
        setMax(total);
        for (int i = 1; i <= total; ++i) {
            expected << text + QString::number(i) + QStringLiteral(" de ") + QString::number(total);
            setProgress(i);
        }
    }
    expected << QString();
    setProgress(0);
    setMax(0);
    QCOMPARE(label.captions, expected);
    // One count per row: 5 + 5 + 6.
    QCOMPARE(frontEnd.processed, 16);
    QList<QPair<int, int>> states;
    for (const auto& state : gauge.states)
        states << qMakePair(state.max, state.progress);
    QCOMPARE(states, expectedStates);
    QVERIFY(frontEnd.boxes.empty());
    // The copier leaves the branch's work in the running transaction, uncommitted.
    QVERIFY(b.tr().InTransaction());
    {
        // A second connection sees committed data only, so the old product is still there for it
        // although the copier has already replaced it in its own transaction.
        TestConnection other(files->Branch(QStringLiteral("01")));
        QCOMPARE(other.Value(QStringLiteral("SELECT COUNT(*) FROM PRODUTO WHERE CODPROD = '099999'")).toInt(), 1);
    }
}

void TestProdutos::selectionsOpenBeforeTheFirstRow()
{
    // The details' selection fails to open: the four tables have been emptied, nothing was copied.
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    // The table is dropped in the source, not in the branch, so it is the selection that fails and
    // not a write.
    s.ExecCommit(QStringLiteral("DROP TABLE PRODUTODETALHE"));
    TestConnection b(files->Branch(QStringLiteral("01")));
    try {
        TProdutosController().PreencheDadosProdutos(s.db(), b.db(), b.tr(), gauge, label, QString(), QStringLiteral("01"));
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("PRODUTODETALHE")), qPrintable(e.Message()));
    }
    // Read through the copier's own connection, which sees its uncommitted deletions.
    for (const char* table : {"PRODUTO", "COMPPROD", "PRODUTODETALHE", "MVGERAL"})
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM ") + QString::fromLatin1(table)).toInt(), 0);
    QCOMPARE(label.captions, QStringList{});
    QCOMPARE(frontEnd.processed, 0);
    QCOMPARE(gauge.MaxValue(), 0);
}

void TestProdutos::movementWrittenBeforeItsComplement()
{
    // The branch rejects one complement row: its movement has been written already, before it.
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("01")));
    // IS DISTINCT FROM is also true for a null LOCALIZACAO, so the one row refused is the second
    // complement of "100023".
    b.ExecCommit(QStringLiteral("ALTER TABLE COMPPROD ADD CONSTRAINT CK_LOCAL CHECK (LOCALIZACAO IS DISTINCT FROM 'Segundo')"));
    try {
        TProdutosController().PreencheDadosProdutos(s.db(), b.db(), b.tr(), gauge, label, QString(), QStringLiteral("01"));
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("CK_LOCAL")), qPrintable(e.Message()));
    }
    QList<double> movements = SortedDoubles(b, QStringLiteral("SELECT QUANTIDADE FROM MVGERAL"));
    QList<double> complements = SortedDoubles(b, QStringLiteral("SELECT ESTOQUE FROM COMPPROD"));
    complements << 0.1;  // the rejected complement's stock
    std::sort(complements.begin(), complements.end());
    // Equal sizes after adding the rejected stock mean exactly one movement more than complements:
    // each pair is written together, the movement first.
    QCOMPARE(movements.size(), complements.size());
    // Compares the bits, as QCOMPARE would accept two doubles that are merely close.
    for (int i = 0; i < movements.size(); ++i)
        QVERIFY(std::bit_cast<quint64>(movements[i]) == std::bit_cast<quint64>(complements[i]));
    QVERIFY(label.captions.last().isEmpty());
    QVERIFY(label.captions[label.captions.size() - 2].startsWith(kComplementos));
    QCOMPARE(gauge.Progress(), 0);
    QCOMPARE(gauge.MaxValue(), 0);
}

void TestProdutos::companyCodeOnlyInComplements()
{
    // A CODEMPRESA column of the products and details is copied as it is; only complements get "00".
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    TestConnection b(files->Branch(QStringLiteral("03")));
    // The column is added on both sides, so that the copier finds it in the source rows and has a
    // place for it in the branch.
    for (TestConnection* c : {&s, &b}) {
        c->ExecCommit(QStringLiteral("ALTER TABLE PRODUTO ADD CODEMPRESA CHAR(2)"));
        c->ExecCommit(QStringLiteral("ALTER TABLE PRODUTODETALHE ADD CODEMPRESA CHAR(2)"));
    }
    s.ExecCommit(QStringLiteral("UPDATE PRODUTO SET CODEMPRESA = '07'"));
    s.ExecCommit(QStringLiteral("UPDATE PRODUTODETALHE SET CODEMPRESA = '08'"));
    // Branch 03 receives two products, one detail and two complements, so each DISTINCT below has
    // a row to show.
    TProdutosController().PreencheDadosProdutos(s.db(), b.db(), b.tr(), gauge, label, QString(), QStringLiteral("03"));
    QCOMPARE(b.Rows(QStringLiteral("SELECT DISTINCT CODEMPRESA FROM PRODUTO")), QList<QVariantList>{QVariantList{QStringLiteral("07")}});
    QCOMPARE(b.Rows(QStringLiteral("SELECT DISTINCT CODEMPRESA FROM PRODUTODETALHE")), QList<QVariantList>{QVariantList{QStringLiteral("08")}});
    QCOMPARE(b.Rows(QStringLiteral("SELECT DISTINCT CODEMPRESA FROM COMPPROD")), QList<QVariantList>{QVariantList{QStringLiteral("00")}});
    QCOMPARE(b.Rows(QStringLiteral("SELECT DISTINCT CODEMPRESA FROM MVGERAL")), QList<QVariantList>{QVariantList{QStringLiteral("00")}});
}

void TestProdutos::noComplementsLeavesNoMovement()
{
    TFrontEndScope scope(frontEnd);
    TestConnection s(files->source);
    // Product "200001" and its detail stay in the source, but without a complement of company 02
    // the join selects neither. The branch's old rows are removed all the same.
    s.ExecCommit(QStringLiteral("DELETE FROM COMPPROD WHERE CODEMPRESA = '02'"));
    TestConnection b(files->Branch(QStringLiteral("02")));
    TProdutosController().PreencheDadosProdutos(s.db(), b.db(), b.tr(), gauge, label, QString(), QStringLiteral("02"));
    for (const char* table : {"PRODUTO", "COMPPROD", "PRODUTODETALHE", "MVGERAL"})
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM ") + QString::fromLatin1(table)).toInt(), 0);
    QCOMPARE(label.captions, QStringList{});
    QCOMPARE(gauge.MaxValue(), 0);
}

void TestProdutos::failureLeavesTheBranchAsBefore_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("breakBranch");
    QTest::addColumn<QString>("lastRow");  // start of the last row text shown before the failure
    // No sequence number is negative, so the first detail row fails, after products and
    // complements were written in full.
    QTest::newRow("first detail row") << QStringList{"PRODUTOS=S"}
                                      << "ALTER TABLE PRODUTODETALHE ADD CONSTRAINT CK_SEQ CHECK (SEQUENCIA < 0)"
                                      << kDetalhes + QStringLiteral("1 de 6");
    // The stock of -3 of "12" breaks this constraint. Only the prefix is expected, since the
    // selection promises no order and so no row number.
    QTest::newRow("a movement") << QStringList{"PRODUTOS=S"}
                                << "ALTER TABLE MVGERAL ADD CONSTRAINT CK_QTD CHECK (QUANTIDADE >= 0)" << kComplementos;
    // The products step has ended without error here, and the failure in a later group must still
    // undo it.
    QTest::newRow("payables after products") << QStringList{"PRODUTOS=S", "CONTASPAGAR=S"}
                                             << "ALTER TABLE DOCUPAG ADD CONSTRAINT CK_VALOR CHECK (VALOR < 150)"
                                             << QStringLiteral("Separando Contas a Pagar - Registro ");
}

void TestProdutos::failureLeavesTheBranchAsBefore()
{
    QFETCH(QStringList, options);
    QFETCH(QString, breakBranch);
    QFETCH(QString, lastRow);
    const QString branch = files->Branch(QStringLiteral("01"));
    QStringList before;
    {
        TestConnection b(branch);
        // The constraint goes in before the dump, so both dumps are taken from the same table
        // definitions.
        b.ExecCommit(breakBranch);
        before = BranchDump(b);
    }
    QVERIFY(!Run(options, QStringLiteral("01")));
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QCOMPARE(frontEnd.boxes[0].kind, TMsgDlgType::mtError);
    QVERIFY2(frontEnd.boxes[0].text.startsWith(QStringLiteral("Ocorreu um erro durante a conversão! Motivo: Operation violates CHECK constraint")),
             qPrintable(frontEnd.boxes[0].text));
    // The products were copied (up to the failing row) before the failure.
    QVERIFY(label.captions.size() >= 2);
    QCOMPARE(label.captions.last(), QString());
    QVERIFY2(label.captions[label.captions.size() - 2].startsWith(lastRow), qPrintable(label.captions[label.captions.size() - 2]));
    // The last product row was reached, so the unchanged branch below results from undoing written
    // rows and not from a run that stopped early.
    QVERIFY(label.captions.contains(kSeparandoProdutos + QStringLiteral("5 de 5")));
    QCOMPARE(gauge.Progress(), 0);
    QCOMPARE(gauge.MaxValue(), 0);
    // Opened after the run, this connection shows what was really committed.
    TestConnection b(branch);
    QCOMPARE(BranchDump(b), before);
    for (bool active : TriggerStates(b))
        QVERIFY(active);
}

QTEST_GUILESS_MAIN(TestProdutos)
#include "tst_produtos.moc"
