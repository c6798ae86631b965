// The toolkit's code-table lookups on a real branch database: rows found and added, generated codes,
// what is committed, the errors shown and the errors raised.
#include "Errors.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "SqlScripts.h"
#include "TestSupport.h"
#include "classConversao.h"

#include <QTest>

namespace {

// Ties a table to the columns a test looks at. The column order is part of the test data: Preset
// assigns the parts of "a|b" to the columns in this order and Dump joins them in the same order,
// so reordering the names changes the meaning of each preset and expected row.
struct CodeTable {
    QString name;
    QStringList columns;
};

// The table each member works on, with the columns a test compares.
CodeTable TableOf(const QString& member)
{
    // Both group members work on GRUPROD, so rows written by one have the same shape as rows found
    // by the other.
    if (member == u"FGrupo" || member == u"FGrupoComCodigoPredefinido")
        return {QStringLiteral("GRUPROD"), {QStringLiteral("CODGRUPO"), QStringLiteral("DESCRICAO")}};
    if (member == u"FSubGrupoComCodigoPredefinido")
        return {QStringLiteral("SUBGRUP"), {QStringLiteral("CODGRUPO"), QStringLiteral("CODSUBGRUPO"), QStringLiteral("DESCRICAO")}};
    if (member == u"FPais")
        return {QStringLiteral("PAISES"), {QStringLiteral("CODPAIS"), QStringLiteral("NOMEPAIS")}};
    if (member == u"FClasCli")
        return {QStringLiteral("CLASCLI"), {QStringLiteral("CODCLASCLI"), QStringLiteral("DESCRICAO")}};
    if (member == u"FLocalProd")
        return {QStringLiteral("LOCALPROD"), {QStringLiteral("CODLOCAL"), QStringLiteral("DESCRICAO")}};
    // Four columns are compared here, which is why the expected rows look like
    // "0001|84713012|84713012|999".
    if (member == u"FRetornaCodClasFis")
        return {QStringLiteral("CLASFISC"),
                {QStringLiteral("CODCLASFIS"), QStringLiteral("CODIGONCM"), QStringLiteral("CODNBM"), QStringLiteral("CODNATRECEITA")}};
    if (member == u"FCidade")
        return {QStringLiteral("CIDADES"), {QStringLiteral("CODCIDADE"), QStringLiteral("CIDADE"), QStringLiteral("ESTADO")}};
    if (member == u"FFabricante")
        return {QStringLiteral("CADFABR"), {QStringLiteral("CODFABRIC"), QStringLiteral("DESCRICAO")}};
    if (member == u"FFamilia")
        return {QStringLiteral("FAMILIA"), {QStringLiteral("CODIGO"), QStringLiteral("DESCRICAO")}};
    // A single column: the unit text is its own key, so there is no generated code to compare.
    if (member == u"FUnidade")
        return {QStringLiteral("UNIDADES"), {QStringLiteral("UNIDADE")}};
    // qFatal ends the whole run, so a member name mistyped in a data row cannot pass as an
    // ordinary failed row.
    qFatal("no table for %s", qPrintable(member));
}

// The tables init empties before each test. A table used by a new member has to be added here, or
// rows committed by one data row would still be there for the next. TRIGGER_LOG is in the list
// because findOrAdd counts its rows and expects exactly 0 or 1.
const QStringList kCodeTables = {QStringLiteral("CLASFISC"), QStringLiteral("UNIDADES"), QStringLiteral("CIDADES"),
                                 QStringLiteral("GRUPROD"),  QStringLiteral("SUBGRUP"),  QStringLiteral("CADFABR"),
                                 QStringLiteral("FAMILIA"),  QStringLiteral("PAISES"),   QStringLiteral("CLASCLI"),
                                 QStringLiteral("LOCALPROD"), QStringLiteral("TRIGGER_LOG")};

// Maps the name in a data row to the real call, so one test body can serve all the members.
// value(i) gives an empty string past the end of the list instead of asserting, so a row with too
// few arguments runs with empty ones and says nothing about it.
QString Call(TConversao& c, const QString& member, const QStringList& a)
{
    if (member == u"FGrupo") return c.FGrupo(a.value(0));
    if (member == u"FPais") return c.FPais(a.value(0));
    if (member == u"FClasCli") return c.FClasCli(a.value(0));
    if (member == u"FLocalProd") return c.FLocalProd(a.value(0));
    if (member == u"FRetornaCodClasFis") return c.FRetornaCodClasFis(a.value(0));
    if (member == u"FCidade") return c.FCidade(a.value(0), a.value(1));
    if (member == u"FFabricante") return c.FFabricante(a.value(0));
    if (member == u"FFamilia") return c.FFamilia(a.value(0));
    if (member == u"FUnidade") return c.FUnidade(a.value(0));
    if (member == u"FGrupoComCodigoPredefinido") return c.FGrupoComCodigoPredefinido(a.value(0), a.value(1));
    if (member == u"FSubGrupoComCodigoPredefinido") return c.FSubGrupoComCodigoPredefinido(a.value(0), a.value(1), a.value(2));
    qFatal("unknown member %s", qPrintable(member));
}

// Rows written "value|value|...", one value per column of the table, committed.
void Preset(TestConnection& c, const CodeTable& table, const QStringList& rows)
{
    // One named parameter per column. For GRUPROD the statement becomes INSERT INTO GRUPROD
    // (CODGRUPO,DESCRICAO) VALUES (:P0,:P1).
    QStringList marks;
    for (qsizetype i = 0; i < table.columns.size(); ++i)
        marks << QStringLiteral(":P%1").arg(i);
    for (const QString& row : rows) {
        QVariantList values;
        // split keeps empty parts, so "00002|" gives two values, the second one empty, and still
        // matches the two parameters. A value that itself contains '|' cannot be written this way.
        for (const QString& v : row.split(u'|'))
            values << v;
        // The values are bound, so D'AGUA needs no doubled quote. Table and column names cannot be
        // parameters and are put into the text.
        c.Exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table.name, table.columns.join(u','), marks.join(u',')), values);
    }
    // The commit lets a second connection see these rows and keeps them through the rollback at
    // the end of findOrAdd.
    c.Commit();
}

// The table's rows as "value|value|...", sorted.
QStringList Dump(TestConnection& c, const CodeTable& table)
{
    QStringList lines;
    // The query has no ORDER BY. The sort below makes the result independent of the order in which
    // the database returns the rows.
    for (const auto& row : c.Rows(QStringLiteral("SELECT %1 FROM %2").arg(table.columns.join(u','), table.name))) {
        QStringList cells;
        // An invalid variant is written as <null>, so a missing value does not compare equal to an
        // empty text.
        for (const QVariant& v : row)
            cells << (v.isValid() ? v.toString() : QStringLiteral("<null>"));
        lines << cells.join(u'|');
    }
    lines.sort();
    return lines;
}

// Applies the same sort as Dump to an expected list, so data rows may list their rows in any
// order: {"UN", "KG"} is compared as KG, UN. The list is taken by value and the caller's copy
// keeps its order.
QStringList Sorted(QStringList lines)
{
    lines.sort();
    return lines;
}

// Gives accented literals as a QString decoded from UTF-8, which also makes them usable as
// operands of + when an expected text is built from pieces.
QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

// Qt Test finds the private slots through the meta-object: initTestCase runs once, init runs
// before each test function and before each of its data rows, and a slot ending in _data supplies
// the rows of the slot it is named after. The rows share one database file, so their independence
// rests on init.
class TestTabelasCodigo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void findOrAdd_data();
    void findOrAdd();
    void clasFisBlankRunsNothing();
    void raises_data();
    void raises();
    void shownErrors_data();
    void shownErrors();

private:
    // Holds the shared database and also the extra files shownErrors creates.
    TestDir dir;
    // Path of the shared database, set once in initTestCase and opened afresh by each test.
    QString branch;
};

// Creates the schema once for all tests. When a check fails here, Qt Test does not run the test
// functions, so none of them works with an empty path.
void TestTabelasCodigo::initTestCase()
{
    QVERIFY(dir.IsValid());
    branch = dir.Path(QStringLiteral("FILIAL00.FB"));
    sqlscripts::CreateBranchDatabase(branch);
}

// Undoes what earlier rows committed, such as the presets and the families and manufacturers added
// by committing members. The deletes must be committed too, because each test opens its own
// connection and would not see them otherwise.
void TestTabelasCodigo::init()
{
    TestConnection c(branch);
    for (const QString& table : kCodeTables)
        c.Exec(QStringLiteral("DELETE FROM ") + table);
    c.Commit();
}

// "expected" is the returned code, "after" the rows as seen by the calling connection, and
// "commits" tells whether the member itself ends the transaction. In these rows that is true only
// where FFamilia or FFabricante adds a row; when they find one, or get an empty input with nothing
// to find, it is false.
void TestTabelasCodigo::findOrAdd_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("preset");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("commits");

    // Longer than the 20 and 30 characters some members keep; the 70-character text below does the
    // same for the limit of 60.
    const QString a40 = QStringLiteral("abcdefghij").repeated(4);
    const QString a70 = QStringLiteral("abcdefghij").repeated(7);

    QTest::newRow("grupo empty table") << "FGrupo" << QStringList{} << QStringList{"ferragens"} << "001" << QStringList{"001|FERRAGENS"} << false;
    // The input is upper-cased before the search, so "Ferragens" finds FERRAGENS and no row is
    // added.
    QTest::newRow("grupo found in another case") << "FGrupo" << QStringList{"001|FERRAGENS"} << QStringList{"Ferragens"} << "001"
                                                  << QStringList{"001|FERRAGENS"} << false;
    // The next code is the highest plus one, 041 + 1 = 042. The free codes between 007 and 041 are
    // not filled.
    QTest::newRow("grupo after highest") << "FGrupo" << QStringList{"041|TINTAS", "007|COLAS"} << QStringList{"ferragens"} << "042"
                                          << QStringList{"007|COLAS", "041|TINTAS", "042|FERRAGENS"} << false;
    // A found code comes back as stored: "7" stays "7" and is not padded to "007".
    QTest::newRow("grupo code as stored") << "FGrupo" << QStringList{"7|FERRAGENS"} << QStringList{"ferragens"} << "7"
                                           << QStringList{"7|FERRAGENS"} << false;
    // Only the unaccented letters change case: "d'água" becomes "D'áGUA". That differs from
    // D'AGUA, so a new row with code 002 is added.
    QTest::newRow("grupo quote") << "FGrupo" << QStringList{"001|D'AGUA"} << QStringList{S("d'água")} << "002"
                                  << QStringList{"001|D'AGUA", S("002|D'áGUA")} << false;
    QTest::newRow("grupo quote found") << "FGrupo" << QStringList{"005|X' OR 'A'='A", "006|D'AGUA"} << QStringList{"d'agua"} << "006"
                                        << QStringList{"005|X' OR 'A'='A", "006|D'AGUA"} << false;
    QTest::newRow("pais empty table") << "FPais" << QStringList{} << QStringList{"Brasil"} << "0001" << QStringList{"0001|BRASIL"} << false;
    // The name is cut to 60 characters before it is stored. The repeated call in findOrAdd passes
    // all 70 again and must still find the row, so the search has to use the cut text as well.
    QTest::newRow("pais first 60") << "FPais" << QStringList{"0041|CHILE"} << QStringList{a70} << "0042"
                                    << QStringList{"0041|CHILE", QStringLiteral("0042|") + a70.left(60).toUpper()} << false;
    QTest::newRow("clascli after 041") << "FClasCli" << QStringList{"041|ATACADO"} << QStringList{"varejo"} << "042"
                                        << QStringList{"041|ATACADO", "042|VAREJO"} << false;
    QTest::newRow("clascli first 20") << "FClasCli" << QStringList{} << QStringList{a40} << "001"
                                       << QStringList{QStringLiteral("001|") + a40.left(20).toUpper()} << false;
    QTest::newRow("localprod empty table") << "FLocalProd" << QStringList{} << QStringList{"deposito 1"} << "00000001"
                                            << QStringList{"00000001|DEPOSITO 1"} << false;
    QTest::newRow("localprod after highest") << "FLocalProd" << QStringList{"00000041|LOJA"} << QStringList{"estoque"} << "00000042"
                                              << QStringList{"00000041|LOJA", "00000042|ESTOQUE"} << false;
    // An added row holds the code in both CODIGONCM and CODNBM, and 999 in CODNATRECEITA.
    QTest::newRow("clasfis empty table") << "FRetornaCodClasFis" << QStringList{} << QStringList{"84713012"} << "0001"
                                          << QStringList{"0001|84713012|84713012|999"} << false;
    QTest::newRow("clasfis found") << "FRetornaCodClasFis" << QStringList{"0009|84713012|84713012|999"} << QStringList{"84713012"} << "0009"
                                    << QStringList{"0009|84713012|84713012|999"} << false;
    // Stored and looked up by the first eight characters of the trimmed code, so a repeat finds it.
    QTest::newRow("clasfis trimmed and cut") << "FRetornaCodClasFis" << QStringList{"0041|11111111|11111111|999"}
                                              << QStringList{" 8471301299 "} << "0042"
                                              << QStringList{"0041|11111111|11111111|999", "0042|84713012|84713012|999"} << false;
    QTest::newRow("cidade accents keep case") << "FCidade" << QStringList{} << QStringList{S("São Paulo"), "sp"} << "00001"
                                               << QStringList{S("00001|SãO PAULO|SP")} << false;
    // Name and state are converted before the search: "São paulo" and "Sp" become "SãO PAULO" and
    // "SP", which is the stored row.
    QTest::newRow("cidade found by key") << "FCidade" << QStringList{S("00003|SãO PAULO|SP")} << QStringList{S("São paulo"), "Sp"} << "00003"
                                          << QStringList{S("00003|SãO PAULO|SP")} << false;
    // The state is part of the key. The same name in MG is another city and gets 00003 + 1 =
    // 00004.
    QTest::newRow("cidade other state") << "FCidade" << QStringList{S("00003|SãO PAULO|SP")} << QStringList{S("São Paulo"), "mg"} << "00004"
                                         << QStringList{S("00003|SãO PAULO|SP"), S("00004|SãO PAULO|MG")} << false;
    // BHTE stands for Belo Horizonte when no row is named BHTE, and this search ignores the state:
    // the row found is in SP although MG was asked for.
    QTest::newRow("cidade BHTE is Belo Horizonte") << "FCidade" << QStringList{"00007|BELO HORIZONTE|SP", "00041|CONTAGEM|MG"}
                                                    << QStringList{"BHTE", "MG"} << "00007"
                                                    << QStringList{"00007|BELO HORIZONTE|SP", "00041|CONTAGEM|MG"} << false;
    // With no Belo Horizonte to fall back on, BHTE is added like any other name, after the highest
    // code: 00041 + 1 = 00042.
    QTest::newRow("cidade BHTE without Belo Horizonte") << "FCidade" << QStringList{"00041|CONTAGEM|MG"} << QStringList{"BHTE", "MG"} << "00042"
                                                         << QStringList{"00041|CONTAGEM|MG", "00042|BHTE|MG"} << false;
    // A row really named BHTE in the state asked for wins over Belo Horizonte, so 00009 is
    // returned and not 00007.
    QTest::newRow("cidade BHTE row first") << "FCidade" << QStringList{"00007|BELO HORIZONTE|MG", "00009|BHTE|MG"} << QStringList{"BHTE", "mg"}
                                            << "00009" << QStringList{"00007|BELO HORIZONTE|MG", "00009|BHTE|MG"} << false;
    // The abbreviation is recognised in the text as passed, before upper-casing. "bhte" does not
    // count, although it is stored as BHTE, and gets 00007 + 1 = 00008.
    QTest::newRow("cidade bhte lower is a city") << "FCidade" << QStringList{"00007|BELO HORIZONTE|MG"} << QStringList{"bhte", "MG"} << "00008"
                                                  << QStringList{"00007|BELO HORIZONTE|MG", "00008|BHTE|MG"} << false;
    // City names are not trimmed. The leading blank stops the match with BHTE and is stored with
    // the name.
    QTest::newRow("cidade BHTE with blank is a city") << "FCidade" << QStringList{"00007|BELO HORIZONTE|MG"} << QStringList{" BHTE", "MG"}
                                                       << "00008" << QStringList{"00007|BELO HORIZONTE|MG", "00008| BHTE|MG"} << false;
    QTest::newRow("cidade quote") << "FCidade" << QStringList{} << QStringList{"Pau d'Alho", "pe"} << "00001"
                                   << QStringList{"00001|PAU D'ALHO|PE"} << false;
    // Units are upper-cased and cut to six characters, and the result is both the stored key and
    // the return value.
    QTest::newRow("unidade added") << "FUnidade" << QStringList{} << QStringList{"unidades"} << "UNIDAD" << QStringList{"UNIDAD"} << false;
    QTest::newRow("unidade found") << "FUnidade" << QStringList{"UN", "KG"} << QStringList{"un"} << "UN" << QStringList{"KG", "UN"} << false;
    QTest::newRow("unidade quote") << "FUnidade" << QStringList{} << QStringList{"p'c"} << "P'C" << QStringList{"P'C"} << false;
    // The given code is stored padded to three digits, 007, but returned the way the caller wrote
    // it, "7".
    QTest::newRow("grupo given added") << "FGrupoComCodigoPredefinido" << QStringList{} << QStringList{"7", "ferragens"} << "7"
                                        << QStringList{"007|FERRAGENS"} << false;
    // Codes are compared by value: "0007" is 7 and finds 007. The description "outra" is not
    // written over the existing one.
    QTest::newRow("grupo given found as a number") << "FGrupoComCodigoPredefinido" << QStringList{"007|FERRAGENS"} << QStringList{"0007", "outra"}
                                                    << "0007" << QStringList{"007|FERRAGENS"} << false;
    // The cut falls at 30 characters of the whole text: the 7 of "D'áGUA " and the first 23 of the
    // long part.
    QTest::newRow("grupo given description cut") << "FGrupoComCodigoPredefinido" << QStringList{} << QStringList{"12", S("d'água ") + a40}
                                                  << "12" << QStringList{QStringLiteral("012|") + (S("D'áGUA ") + a40.toUpper()).left(30)} << false;
    // The return value is the subgroup code as passed, not the group code; both are stored padded.
    QTest::newRow("subgrupo given added") << "FSubGrupoComCodigoPredefinido" << QStringList{} << QStringList{"1", "2", "x"} << "2"
                                           << QStringList{"001|002|X"} << false;
    QTest::newRow("subgrupo given found") << "FSubGrupoComCodigoPredefinido" << QStringList{"001|002|X"} << QStringList{"001", "2", "y"} << "2"
                                           << QStringList{"001|002|X"} << false;
    // Group and subgroup together form the key, so 002 under group 001 does not stop 002 from
    // being added under 003.
    QTest::newRow("subgrupo given other group") << "FSubGrupoComCodigoPredefinido" << QStringList{"001|002|X"} << QStringList{"3", "02", "y"}
                                                 << "02" << QStringList{"001|002|X", "003|002|Y"} << false;
    // FFamilia keeps the case of the text, uses two-digit codes and commits the row it adds.
    QTest::newRow("familia empty table") << "FFamilia" << QStringList{} << QStringList{"Ferramentas"} << "01" << QStringList{"01|Ferramentas"}
                                          << true;
    QTest::newRow("familia after highest") << "FFamilia" << QStringList{"41|Tintas"} << QStringList{"Colas"} << "42"
                                            << QStringList{"41|Tintas", "42|Colas"} << true;
    // An empty input returns an empty code, adds nothing and commits nothing, even with rows in
    // the table.
    QTest::newRow("familia empty input") << "FFamilia" << QStringList{"41|Tintas"} << QStringList{""} << "" << QStringList{"41|Tintas"} << false;
    // The search respects case, so "Acme" does not find ACME and becomes a new row, 00003 + 1 =
    // 00004.
    QTest::newRow("fabricante case as passed") << "FFabricante" << QStringList{"00003|ACME"} << QStringList{"Acme"} << "00004"
                                                << QStringList{"00003|ACME", "00004|Acme"} << true;
    QTest::newRow("fabricante found") << "FFabricante" << QStringList{"00003|ACME"} << QStringList{"ACME"} << "00003" << QStringList{"00003|ACME"}
                                       << false;
    QTest::newRow("fabricante first 30") << "FFabricante" << QStringList{} << QStringList{a40} << "00001"
                                          << QStringList{QStringLiteral("00001|") + a40.left(30)} << true;
    QTest::newRow("fabricante quote") << "FFabricante" << QStringList{} << QStringList{"O'Neil & Filhos"} << "00001"
                                       << QStringList{"00001|O'Neil & Filhos"} << true;
    QTest::newRow("fabricante empty input") << "FFabricante" << QStringList{"00002|ACME"} << QStringList{""} << "" << QStringList{"00002|ACME"}
                                             << false;
    // An empty input is still searched for: a stored empty description returns its code, 00002.
    // The row above shows that without such a row nothing is added.
    QTest::newRow("fabricante empty description") << "FFabricante" << QStringList{"00002|"} << QStringList{""} << "00002"
                                                   << QStringList{"00002|"} << false;
}

// Checks each row from three sides: the calling connection, a second connection that sees only
// committed work, and the calling connection again after a repeat and a rollback.
void TestTabelasCodigo::findOrAdd()
{
    QFETCH(QString, member);
    QFETCH(QStringList, preset);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    QFETCH(QStringList, after);
    QFETCH(bool, commits);
    const CodeTable table = TableOf(member);
    // Declared before the scope that refers to it, so it is destroyed after it.
    RecordingFrontEnd frontEnd;
    TFrontEndScope scope(frontEnd);
    TestConnection c(branch);
    // Must come before the marker row below, because Preset commits. In the other order the marker
    // would be durable in every row and would prove nothing.
    Preset(c, table, preset);
    // Uncommitted work of the caller: only a committing member makes it durable.
    c.Exec(QStringLiteral("INSERT INTO TRIGGER_LOG (NOME) VALUES ('ANTES')"));

    // Uses the test's own database object, so the member works in the same transaction as the
    // marker row.
    TConversao conversao(&c.db());
    QCOMPARE(Call(conversao, member, args), expected);
    // The commit of a new row ends the transaction; the next statement (the dump) starts another.
    QCOMPARE(c.tr().InTransaction(), !commits);
    // Read on the calling connection, which sees its own uncommitted rows. For "grupo empty table"
    // that is 001|FERRAGENS, while the second connection below still sees nothing.
    QCOMPARE(Dump(c, table), Sorted(after));
    QCOMPARE(frontEnd.Texts(), QStringList());
    {
        // A separate connection shows what is durable. The block closes it again before the member
        // is called a second time.
        TestConnection other(branch);
        QCOMPARE(Dump(other, table), Sorted(commits ? after : preset));
        // The marker was written by the caller, so a count of 1 means the member's commit took the
        // caller's pending work with it.
        QCOMPARE(other.Value(QStringLiteral("SELECT COUNT(*) FROM TRIGGER_LOG")).toInt(), commits ? 1 : 0);
    }

    // A second call finds what the first one found or added.
    QCOMPARE(Call(conversao, member, args), expected);
    // The rows are unchanged after the repeat, so it added no duplicate and used no further code.
    QCOMPARE(Dump(c, table), Sorted(after));
    QCOMPARE(frontEnd.Texts(), QStringList());

    // Even a committing member can have a transaction open here, started by the dumps and the
    // repeated search.
    if (c.tr().InTransaction())
        c.tr().Rollback();
    // The rollback takes away what a non-committing member added, while a row a committing member
    // added stays.
    QCOMPARE(Dump(c, table), Sorted(commits ? after : preset));
}

void TestTabelasCodigo::clasFisBlankRunsNothing()
{
    TestConnection c(branch);
    TConversao conversao(&c.db());
    // Fixes the starting point: neither the connection nor the constructor has begun a
    // transaction, so the last check speaks only for the two calls.
    QVERIFY(!c.tr().InTransaction());
    // A text of blanks, tabs and line ends counts as empty, and so does the null string in the
    // next call.
    QCOMPARE(conversao.FRetornaCodClasFis(QStringLiteral(" \t\r\n ")), QString());
    QCOMPARE(conversao.FRetornaCodClasFis(QString()), QString());
    // Any statement would have started a transaction.
    QVERIFY(!c.tr().InTransaction());
}

// "message" need only be part of the raised text, so anything added around it does not break a
// row.
void TestTabelasCodigo::raises_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("preset");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // A table whose codes are used up raises instead of writing a code wider than its column.
    QTest::newRow("grupo codes used up") << "FGrupo" << QStringList{"999|A"} << QStringList{"b"}
                                         << S("A tabela GRUPROD não tem mais códigos livres: o próximo, 1000, não cabe em 3 dígitos.");
    // The highest code is 9999 and the next, 10000, has five digits where the column has room for
    // four.
    QTest::newRow("clasfis codes used up") << "FRetornaCodClasFis" << QStringList{"9999|1|1|999"} << QStringList{"2"}
                                           << S("A tabela CLASFISC não tem mais códigos livres: o próximo, 10000, não cabe em 4 dígitos.");
    QTest::newRow("cidade codes used up") << "FCidade" << QStringList{"99999|A|MG"} << QStringList{"b", "mg"}
                                          << S("A tabela CIDADES não tem mais códigos livres: o próximo, 100000, não cabe em 5 dígitos.");
    QTest::newRow("pais codes used up") << "FPais" << QStringList{"9999|A"} << QStringList{"b"}
                                        << S("A tabela PAISES não tem mais códigos livres: o próximo, 10000, não cabe em 4 dígitos.");
    QTest::newRow("clascli codes used up") << "FClasCli" << QStringList{"999|A"} << QStringList{"b"}
                                           << S("A tabela CLASCLI não tem mais códigos livres: o próximo, 1000, não cabe em 3 dígitos.");
    QTest::newRow("localprod codes used up") << "FLocalProd" << QStringList{"99999999|A"} << QStringList{"b"}
                                             << S("A tabela LOCALPROD não tem mais códigos livres: o próximo, 100000000, não cabe em 8 dígitos.");
    // The highest code is what the next one is computed from, so a value such as A1 leaves nothing
    // to add one to.
    QTest::newRow("grupo highest not a number") << "FGrupo" << QStringList{"A1|X"} << QStringList{"b"}
                                                << S("O maior código da tabela GRUPROD, 'A1', não é um número inteiro.");
    // FGrupo does not shorten the description, unlike the member with a given code, which cuts it
    // to 30. With 31 characters the database's own error reaches the caller.
    QTest::newRow("grupo description too long") << "FGrupo" << QStringList{} << QStringList{QString(31, u'x')} << S("string right truncation");
    QTest::newRow("grupo given not a number") << "FGrupoComCodigoPredefinido" << QStringList{} << QStringList{"x", "a"}
                                              << S("O código 'x' não é um número inteiro de 0 a 999.");
    QTest::newRow("grupo given fraction") << "FGrupoComCodigoPredefinido" << QStringList{} << QStringList{"7.5", "a"}
                                          << S("O código '7.5' não é um número inteiro de 0 a 999.");
    QTest::newRow("grupo given negative") << "FGrupoComCodigoPredefinido" << QStringList{} << QStringList{"-1", "a"}
                                          << S("O código '-1' não é um número inteiro de 0 a 999.");
    QTest::newRow("grupo given empty") << "FGrupoComCodigoPredefinido" << QStringList{} << QStringList{"", "a"}
                                       << S("O código '' não é um número inteiro de 0 a 999.");
    // The preset 000 holds the last three digits of 1000. The code has to be refused as a whole,
    // not shortened and then found.
    QTest::newRow("grupo given too wide") << "FGrupoComCodigoPredefinido" << QStringList{"000|A"} << QStringList{"1000", "a"}
                                          << S("O código '1000' não é um número inteiro de 0 a 999.");
    // Subgroup 1002 is not subgroup 002.
    QTest::newRow("subgrupo given too wide") << "FSubGrupoComCodigoPredefinido" << QStringList{"001|002|X"} << QStringList{"1", "1002", "a"}
                                             << S("O código '1002' não é um número inteiro de 0 a 999.");
    // The group code is held to the same range as the subgroup code, and the message names the
    // value at fault.
    QTest::newRow("subgrupo group not a number") << "FSubGrupoComCodigoPredefinido" << QStringList{} << QStringList{"a", "1", "a"}
                                                 << S("O código 'a' não é um número inteiro de 0 a 999.");
}

// Covers errors that reach the caller as exceptions. They must leave the table as it was and show
// no message box.
void TestTabelasCodigo::raises()
{
    QFETCH(QString, member);
    QFETCH(QStringList, preset);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CodeTable table = TableOf(member);
    RecordingFrontEnd frontEnd;
    TFrontEndScope scope(frontEnd);
    TestConnection c(branch);
    Preset(c, table, preset);
    TConversao conversao(&c.db());
    try {
        Call(conversao, member, args);
        // Reached only when the call returns normally; it ends the test as failed, so a missing
        // error cannot pass.
        QFAIL("no error raised");
    } catch (const EVelmoraError& e) {
        QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
    }
    // Read on the same connection without a rollback, so the failed call itself must have left no
    // row behind.
    QCOMPARE(Dump(c, table), Sorted(preset));
    QCOMPARE(frontEnd.Texts(), QStringList());
}

// "expected" is what the member returns after showing the error. With "boxContains" empty,
// "boxStart" is the complete message; otherwise it is only the beginning, and "boxContains" must
// appear in the text as well.
void TestTabelasCodigo::shownErrors_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("schemaChange");
    QTest::addColumn<QStringList>("preset");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("boxStart");
    QTest::addColumn<QString>("boxContains");

    // These two messages carry the reason after a carriage return, while the unit message is a
    // fixed sentence without one.
    const QString familia = S("Erro ao converter Família. Motivo: \r");
    const QString fabricante = S("Erro ao converter Fabricante. Motivo: \r");
    // The next code after 99 is 100, too wide for two digits. FFamilia shows this and returns an
    // empty code, where FGrupo would raise.
    QTest::newRow("familia codes used up") << "FFamilia" << "" << QStringList{"99|Tintas"} << "Colas" << ""
                                           << familia + S("A tabela FAMILIA não tem mais códigos livres: o próximo, 100, não cabe em 2 dígitos.")
                                           << "";
    QTest::newRow("fabricante highest not a number") << "FFabricante" << "" << QStringList{"ABC|X"} << "Acme" << ""
                                                     << fabricante + S("O maior código da tabela CADFABR, 'ABC', não é um número inteiro.")
                                                     << "";
    // The code of a row that could not be inserted is not handed out.
    QTest::newRow("fabricante insert refused") << "FFabricante"
                                               << "ALTER TABLE CADFABR ADD CONSTRAINT CK_RECUSADO CHECK (DESCRICAO <> 'Recusado')"
                                               << QStringList{"00001|ACME"} << "Recusado" << "" << fabricante << "CK_RECUSADO";
    QTest::newRow("familia table missing") << "FFamilia" << "DROP TABLE FAMILIA" << QStringList{} << "Colas" << "" << familia << "FAMILIA";
    // FUnidade returns the converted unit, UNIDAD, even though nothing could be read or stored,
    // because its result does not depend on the table.
    QTest::newRow("unidade table missing") << "FUnidade" << "DROP TABLE UNIDADES" << QStringList{} << "unidades" << "UNIDAD"
                                           << "Erro ao converter Unidade." << "";
    QTest::newRow("unidade insert refused") << "FUnidade" << "ALTER TABLE UNIDADES ADD CONSTRAINT CK_UN CHECK (UNIDADE <> 'XX')"
                                            << QStringList{} << "xx" << "XX" << "Erro ao converter Unidade." << "";
}

void TestTabelasCodigo::shownErrors()
{
    QFETCH(QString, member);
    QFETCH(QString, schemaChange);
    QFETCH(QStringList, preset);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(QString, boxStart);
    QFETCH(QString, boxContains);
    const CodeTable table = TableOf(member);
    // A changed schema gets a file of its own.
    const QString path = schemaChange.isEmpty() ? branch : dir.Path(QStringLiteral("ERRO%1.FB").arg(QTest::currentDataTag()).remove(u' '));
    // The file is named after the data row without its blanks, for example
    // ERROfamiliatablemissing.FB. Rows that change the schema therefore need distinct names, and
    // the shared database keeps its schema for the other tests.
    if (!schemaChange.isEmpty())
        sqlscripts::CreateBranchDatabase(path);
    RecordingFrontEnd frontEnd;
    TFrontEndScope scope(frontEnd);
    TestConnection c(path);
    // Comes before the schema change because the table must still exist to take the rows.
    Preset(c, table, preset);
    if (!schemaChange.isEmpty())
        c.ExecCommit(schemaChange);

    TConversao conversao(&c.db());
    QCOMPARE(Call(conversao, member, {input}), expected);
    // Exactly one message is expected. The check also protects the access to boxes[0] below, since
    // a failed comparison leaves the function.
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QCOMPARE(frontEnd.boxes[0].kind, TMsgDlgType::mtWarning);
    const QString box = frontEnd.boxes[0].text;
    if (boxContains.isEmpty())
        QCOMPARE(box, boxStart);
    else {
        QVERIFY2(box.startsWith(boxStart), qPrintable(box));
        // The size check requires some text after the fixed beginning, so a message without its
        // reason fails.
        QVERIFY2(box.size() > boxStart.size() && box.contains(boxContains), qPrintable(box));
    }
    // A dropped table cannot be read back. The comparison is by exact text, so a DROP TABLE row
    // has to be written just like this; in the other cases the failed call must have left the rows
    // unchanged.
    if (schemaChange != QStringLiteral("DROP TABLE ") + table.name)
        QCOMPARE(Dump(c, table), Sorted(preset));
}

// Runs with a core application and no GUI; the messages under test go to the recording front end
// and not to a window. The moc file is included below because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestTabelasCodigo)
#include "tst_tabelascodigo.moc"
