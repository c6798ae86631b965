// The database layer against real Firebird files: types, text bytes, blobs, parameters, dialects,
// transactions and errors.
#include "Errors.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "InsertBatch.h"
#include "LoopbackServer.h"
#include "Parada.h"
#include "ParamRewriter.h"
#include "SharedSelections.h"
#include "SqlScript.h"
#include "SqlScripts.h"
#include "TestSupport.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTest>
#include <QTime>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

class TestDb : public QObject {
    Q_OBJECT

private slots:
    void rewriter_data();
    void rewriter();
    void scriptSplit_data();
    void scriptSplit();
    void everyTypeRoundTrips_data();
    void everyTypeRoundTrips();
    void copyByAssignIsByteExact();
    void dialectOneFile();
    void largeBlobs();
    void nullsAndMissingNames();
    void commitStatementEndsTransaction();
    void lastCountFirst();
    void badFiles_data();
    void badFiles();
    void lockTimeoutSaysDatabaseInUse();
    void statementPreparedOnce();
    void firstCallErrorReachesCaller_data();
    void firstCallErrorReachesCaller();
    void batchedRowsAreByteExact_data();
    void batchedRowsAreByteExact();
    void batchFailureRaisesTheRowsOwnError();
    void aBlockHoldsMoreRowsThanAStatementHasContexts();
    void valuesTheRowsKeepGoOncePerBlock_data();
    void valuesTheRowsKeepGoOncePerBlock();
    void longBlobsGoInTheBlockInPieces_data();
    void longBlobsGoInTheBlockInPieces();
    void batchedThroughALoopbackServer();
    void isolationAndAccessAreSeparate_data();
    void isolationAndAccessAreSeparate();
    void sharedSelectionReadOnce_data();
    void sharedSelectionReadOnce();
    void sharedSelectionAfterAFailedReader();
    void twoTransactionsShareTheirSelections_data();
    void twoTransactionsShareTheirSelections();
    void sharedSelectionOnTwoThreads();
    void sharedSelectionWaitStops();

private:
    // A new dialect-1 WIN1252 file in the test folder holding one table.
    QString Dialect1Database(const QString& name, const QString& createTable);
    // The file of the selection that counts its own executions (made on first use).
    QString CountingSelection();

    // Stays empty until the file is complete and committed, so a value here means the file can be
    // used as it is.
    QString countingSelection_;

    TestDir dir;
};

// Dialect 1 matters to the callers: double quotes enclose strings and DATE carries a time of day.
// The connection that creates the table ends with the function, so the caller opens the file anew.
QString TestDb::Dialect1Database(const QString& name, const QString& createTable)
{
    const QString path = dir.Path(name);
    TIBDatabase::CreateDatabase(path, 1, QStringLiteral("WIN1252"));
    TestConnection c(path);
    c.ExecCommit(createTable);
    return path;
}

void TestDb::rewriter_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    // Names are returned without the colon and in the case they were written, as in "pB".
    QTest::newRow("plain") << "INSERT INTO T (A, B) VALUES (:PA, :pB)" << "INSERT INTO T (A, B) VALUES (?, ?)" << QStringList{"PA", "pB"};
    // Firebird's markers are positional, so a name used twice gives two markers and is listed
    // twice, once for each position.
    QTest::newRow("repeated") << "SELECT * FROM T WHERE A = :X OR B = :X" << "SELECT * FROM T WHERE A = ? OR B = ?" << QStringList{"X", "X"};
    // Colons inside single or double quotes are text. The doubled quote in 'it''s :C' does not end
    // the literal, so :C remains in it and :D is the sole parameter.
    QTest::newRow("quoted") << "SELECT ':A', \":B\", 'it''s :C' FROM T WHERE A=:D" << "SELECT ':A', \":B\", 'it''s :C' FROM T WHERE A=?" << QStringList{"D"};
    QTest::newRow("comments") << "SELECT 1 -- :A\nFROM T /* :B */ WHERE X = :C" << "SELECT 1 -- :A\nFROM T /* :B */ WHERE X = ?" << QStringList{"C"};
    // In a q-string the text runs to the closing brace and quote, so :B is not a parameter.
    QTest::newRow("q-string") << "SELECT q'{a :B}' FROM T WHERE X=:C" << "SELECT q'{a :B}' FROM T WHERE X=?" << QStringList{"C"};
    // Inside a trigger body :B refers to a variable of the body, so the statement must pass
    // through unchanged.
    QTest::newRow("trigger body") << "CREATE TRIGGER X FOR T AS BEGIN NEW.A = :B; END" << "CREATE TRIGGER X FOR T AS BEGIN NEW.A = :B; END" << QStringList{};
    // The header before AS takes parameters from the client, so its :P becomes a marker. The :P in
    // the body is the block's own variable and must keep its colon.
    QTest::newRow("execute block") << "EXECUTE BLOCK (P INT = :P) AS DECLARE X INT; BEGIN X = :P; END"
                                   << "EXECUTE BLOCK (P INT = ?) AS DECLARE X INT; BEGIN X = :P; END" << QStringList{"P"};
    QTest::newRow("time literal colon") << "SELECT CAST('10:20' AS TIME) FROM T" << "SELECT CAST('10:20' AS TIME) FROM T" << QStringList{};
}

void TestDb::rewriter()
{
    QFETCH(QString, sql);
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    const RewrittenStatement r = RewriteNamedParameters(sql);
    QCOMPARE(r.text, text);
    QCOMPARE(r.names, names);
}

void TestDb::scriptSplit_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("statements");
    // The terminators and the line breaks between statements are dropped from the result.
    QTest::newRow("plain") << "CREATE TABLE A (X INT);\nINSERT INTO A VALUES (1);" << QStringList{"CREATE TABLE A (X INT)", "INSERT INTO A VALUES (1)"};
    QTest::newRow("quoted terminator") << "INSERT INTO A VALUES ('a;b', \"c;\"\"d\");" << QStringList{"INSERT INTO A VALUES ('a;b', \"c;\"\"d\")"};
    // Comments ahead of a statement stay part of it, and their semicolons do not split it. A
    // comment after the last terminator does not make a statement of its own.
    QTest::newRow("comments") << "-- one; two\n/* three; */ SELECT 1 FROM A; -- only a comment;" << QStringList{"-- one; two\n/* three; */ SELECT 1 FROM A"};
    QTest::newRow("q-string") << "INSERT INTO A VALUES (q'{x;y}');" << QStringList{"INSERT INTO A VALUES (q'{x;y}')"};
    // The SET TERM lines steer the splitter and are not returned. While the terminator is ^, the
    // semicolons inside the trigger body are ordinary text.
    QTest::newRow("set term") << "SET TERM ^ ;\nCREATE TRIGGER T FOR A AS BEGIN X = 1; END^\nSET TERM ; ^\nSELECT 1 FROM A;"
                              << QStringList{"CREATE TRIGGER T FOR A AS BEGIN X = 1; END", "SELECT 1 FROM A"};
}

void TestDb::scriptSplit()
{
    QFETCH(QString, script);
    QFETCH(QStringList, statements);
    QCOMPARE(SplitSqlScript(script), statements);
}

namespace {

const char* kTypesTable = R"(CREATE TABLE TIPOS (
    C_CHAR CHAR(10), C_VARCHAR VARCHAR(40), C_SMALL SMALLINT, C_INT INTEGER, C_BIG BIGINT,
    C_NUM9 NUMERIC(9,2), C_NUM18 NUMERIC(18,4), C_DEC DECIMAL(18,6), C_FLOAT FLOAT, C_DOUBLE DOUBLE PRECISION,
    C_DATE DATE, C_TIME TIME, C_TS TIMESTAMP, C_BOOL BOOLEAN, C_MEMO BLOB SUB_TYPE 1, C_BIN BLOB SUB_TYPE 0))";

} // namespace

void TestDb::everyTypeRoundTrips_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    // Six characters and four blanks make up the full 10. A shorter value would come back padded
    // and would not equal the one written.
    QTest::newRow("char") << "C_CHAR" << QVariant(QString::fromUtf8("ação\"'    "));  // CHAR(10): stored padded
    QTest::newRow("varchar accents") << "C_VARCHAR" << QVariant(QString::fromUtf8("Coração de São João – 10€"));
    QTest::newRow("smallint") << "C_SMALL" << QVariant(-32768);
    QTest::newRow("integer") << "C_INT" << QVariant(2147483647);
    QTest::newRow("bigint") << "C_BIG" << QVariant(qlonglong(-9223372036854775807LL));
    // TNumeric holds an unscaled integer and a power of ten: -1234567 with -2 is -12345.67.
    // Comparing in that form avoids any rounding through a double.
    QTest::newRow("numeric 9,2") << "C_NUM9" << QVariant::fromValue(TNumeric{-1234567, -2});
    QTest::newRow("numeric 18,4") << "C_NUM18" << QVariant::fromValue(TNumeric{922337203685477580LL, -4});
    QTest::newRow("decimal 18,6") << "C_DEC" << QVariant::fromValue(TNumeric{1, -6});
    QTest::newRow("float") << "C_FLOAT" << QVariant(1.5f);
    // The sum 0.1 + 0.2 is not the double nearest to 0.3, so a conversion that drops digits on the
    // way would show.
    QTest::newRow("double") << "C_DOUBLE" << QVariant(0.1 + 0.2);
    QTest::newRow("date") << "C_DATE" << QVariant(QDate(1, 1, 1));
    QTest::newRow("time") << "C_TIME" << QVariant(QTime(23, 59, 59, 999));
    QTest::newRow("timestamp") << "C_TS" << QVariant(QDateTime(QDate(2015, 3, 14), QTime(1, 2, 3, 4), Qt::UTC));
    QTest::newRow("boolean") << "C_BOOL" << QVariant(true);
    QTest::newRow("memo") << "C_MEMO" << QVariant(QString::fromUtf8("linha 1\r\nlinha 2 – çã"));
    // The length has to be given: the data starts with a zero byte, which would otherwise end the
    // string at once.
    QTest::newRow("binary") << "C_BIN" << QVariant(QByteArray("\x00\x01\xff\x80", 4));
}

void TestDb::everyTypeRoundTrips()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    const QString path = dir.Path(QStringLiteral("tipos.fdb"));
    // The first data row creates the file and the later ones reuse it, which is why the table is
    // emptied before each insert. The columns not named in the INSERT stay NULL.
    if (!QFile::exists(path)) {
        TIBDatabase::CreateDatabase(path, 3, QStringLiteral("WIN1252"));
        TestConnection c(path);
        c.ExecCommit(QString::fromLatin1(kTypesTable));
    }
    TestConnection c(path);
    c.Exec(QStringLiteral("DELETE FROM TIPOS"));
    c.Exec(QStringLiteral("INSERT INTO TIPOS (%1) VALUES (:V)").arg(column), {value});
    c.Commit();
    const QVariant back = c.Value(QStringLiteral("SELECT %1 FROM TIPOS").arg(column));
    // QVariant compares numbers of different types by value, so an int could equal a qlonglong.
    // The types are therefore compared separately.
    QCOMPARE(back.metaType(), value.metaType());
    QCOMPARE(back, value);
}

void TestDb::copyByAssignIsByteExact()
{
    // Every byte value in a WIN1252 column survives a copy from one database to another.
    const QString src = dir.Path(QStringLiteral("bytes_src.fdb"));
    const QString dst = dir.Path(QStringLiteral("bytes_dst.fdb"));
    const char* ddl = "CREATE TABLE T (ID INTEGER, C CHAR(200), V VARCHAR(200), M BLOB SUB_TYPE 1, N NUMERIC(15,2), D DATE)";
    for (const QString& p : {src, dst}) {
        TIBDatabase::CreateDatabase(p, 1, QStringLiteral("WIN1252"));
        TestConnection c(p);
        c.ExecCommit(QString::fromLatin1(ddl));
    }
    QByteArray all;
    // This gives 224 bytes, 32 to 255. No single column takes them all, but C gets 32 to 221 and V
    // gets 62 to 255, so between them every value is stored.
    for (int b = 32; b < 256; ++b)
        all += char(b);
    {
        TestConnection c(src);
        TIBQuery q;
        q.SetDatabase(&c.db());
        q.SQL().SetText(QStringLiteral("INSERT INTO T VALUES (1, :C, :V, :M, :N, :D)"));
        q.ParamByName(QStringLiteral("C")).SetAsVariant(QVariant(all.left(190)));
        q.ParamByName(QStringLiteral("V")).SetAsVariant(QVariant(all.mid(30)));
        q.ParamByName(QStringLiteral("M")).SetAsVariant(QVariant(all + all));
        // Three decimals are given to a column declared with two. The check after the copy expects
        // all three, because dialect 1 stores this type as a double.
        q.ParamByName(QStringLiteral("N")).SetAsVariant(QStringLiteral("1234.567"));
        q.ParamByName(QStringLiteral("D")).SetAsVariant(QDateTime(QDate(2015, 3, 14), QTime(10, 20, 30), Qt::UTC));
        q.ExecSQL();
        c.Commit();
    }
    {
        TestConnection from(src);
        TestConnection to(dst);
        TIBQuery read;
        read.SetDatabase(&from.db());
        read.SQL().SetText(QStringLiteral("SELECT * FROM T"));
        read.Open();
        TIBQuery write;
        write.SetDatabase(&to.db());
        write.SQL().SetText(QStringLiteral("INSERT INTO T VALUES (:ID, :C, :V, :M, :N, :D)"));
        // Binding is by position: the parameters are written in the order of the table's columns,
        // which is the order SELECT * returns them in.
        for (int i = 0; i < read.FieldCount(); ++i)
            write.Params(i).Assign(read.Fields(i));
        write.ExecSQL();
        to.Commit();
    }
    TestConnection a(src);
    TestConnection b(dst);
    TIBQuery qa, qb;
    qa.SetDatabase(&a.db());
    qb.SetDatabase(&b.db());
    qa.SQL().SetText(QStringLiteral("SELECT * FROM T"));
    qb.SQL().SetText(QStringLiteral("SELECT * FROM T"));
    qa.Open();
    qb.Open();
    // C is compared with the source's own reading and not with the bytes written, since the engine
    // fills a CHAR(200) up with blanks.
    QCOMPARE(qb.FieldByName(QStringLiteral("C")).AsBytes(), qa.FieldByName(QStringLiteral("C")).AsBytes());
    QCOMPARE(qb.FieldByName(QStringLiteral("V")).AsBytes(), all.mid(30));
    QCOMPARE(qb.FieldByName(QStringLiteral("M")).AsBytes(), all + all);
    QCOMPARE(qb.FieldByName(QStringLiteral("N")).AsFloat(), 1234.567);  // a dialect-1 NUMERIC(15,2) is a double
    QCOMPARE(qb.FieldByName(QStringLiteral("D")).AsVariant(), qa.FieldByName(QStringLiteral("D")).AsVariant());
    // Text read as text and written back as text keeps its bytes too.
    const QString text = qa.FieldByName(QStringLiteral("V")).AsString();
    TIBQuery w;
    w.SetDatabase(&b.db());
    w.SQL().SetText(QStringLiteral("UPDATE T SET V = :V"));
    // The lower-case name finds the parameter written as :V, so the lookup ignores case.
    w.ParamByName(QStringLiteral("v")).SetAsString(text);
    w.ExecSQL();
    b.Commit();
    QCOMPARE(b.Value(QStringLiteral("SELECT V FROM T")).toString(), text);
    // The query still holds the row read before the update, so it is closed and opened again to
    // see the new value.
    qb.Close();
    qb.Open();
    QCOMPARE(qb.FieldByName(QStringLiteral("V")).AsBytes(), all.mid(30));
}

void TestDb::dialectOneFile()
{
    const QString path = dir.Path(QStringLiteral("dialeto1.fdb"));
    TIBDatabase::CreateDatabase(path, 1, QStringLiteral("WIN1252"));
    TestConnection c(path);
    QCOMPARE(c.db().SQLDialect(), 1u);
    QCOMPARE(c.db().DatabaseSQLDialect(), 1u);
    c.ExecCommit(QStringLiteral("CREATE TABLE T (C CHAR(2), D DATE)"));
    // In dialect 1 "01" is a string, where dialect 3 would take it for the name of a column. The
    // date is written as day.month.year.
    c.ExecCommit(QStringLiteral("INSERT INTO T VALUES (\"01\", '14.03.2015')"));
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM T WHERE C = \"01\"")).toInt(), 1);
    // DATE of dialect 1 holds a time of day as well
    QCOMPARE(c.Value(QStringLiteral("SELECT D FROM T")).toDateTime(), QDateTime(QDate(2015, 3, 14), QTime(0, 0), Qt::UTC));
}

void TestDb::largeBlobs()
{
    const QString path = dir.Path(QStringLiteral("blobs.fdb"));
    TIBDatabase::CreateDatabase(path, 3, QStringLiteral("WIN1252"));
    TestConnection c(path);
    c.ExecCommit(QStringLiteral("CREATE TABLE B (M BLOB SUB_TYPE 1, X BLOB SUB_TYPE 0)"));
    QString memo;
    // Five characters, 30000 times, make a memo of 150000 characters, one byte each in WIN1252.
    // With the 300000 bytes of the other column, both are longer than the 64 KB a single blob
    // segment can hold, so they have to be transferred in pieces.
    for (int i = 0; i < 30000; ++i)
        memo += QStringLiteral("ção%1;").arg(i % 10);
    QByteArray bin(300000, '\0');
    for (int i = 0; i < bin.size(); ++i)
        bin[i] = char(i * 7);
    c.Exec(QStringLiteral("INSERT INTO B VALUES (:M, :X)"), {memo, bin});
    c.Commit();
    const auto rows = c.Rows(QStringLiteral("SELECT M, X FROM B"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toString(), memo);
    QCOMPARE(rows[0][1].toByteArray(), bin);
}

void TestDb::nullsAndMissingNames()
{
    const QString path = Dialect1Database(QStringLiteral("nulls.fdb"), QStringLiteral("CREATE TABLE N (A VARCHAR(10), B INTEGER, C DATE)"));
    TestConnection c(path);
    // An invalid QVariant binds NULL whatever the type of the column.
    c.Exec(QStringLiteral("INSERT INTO N VALUES (:A, :B, :C)"), {QVariant(), QVariant(), QVariant()});
    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SQL().SetText(QStringLiteral("SELECT * FROM N"));
    q.Open();
    QVERIFY(q.FieldByName(QStringLiteral("a")).IsNull());
    // A NULL reads as an empty string and as 0.0, the same as real values would. Code that has to
    // tell them apart must use IsNull, or AsVariant, which is invalid for a NULL.
    QCOMPARE(q.FieldByName(QStringLiteral("A")).AsString(), QString());
    QCOMPARE(q.FieldByName(QStringLiteral("B")).AsFloat(), 0.0);
    QVERIFY(!q.FieldByName(QStringLiteral("C")).AsVariant().isValid());
    // FindField answers an unknown name with a null pointer, while FieldByName raises, so the
    // pointer has to be tested by whoever uses the first.
    QVERIFY(q.FindField(QStringLiteral("NOPE")) == nullptr);
    try {
        q.FieldByName(QStringLiteral("NOPE"));
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Field 'NOPE' not found"));
    }
    try {
        q.ParamByName(QStringLiteral("X"));
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Parameter 'X' not found"));
    }
    // Open already stands on the first row, so with one row a single Next reaches the end.
    q.Next();
    QVERIFY(q.Eof());
}

void TestDb::commitStatementEndsTransaction()
{
    const QString path = Dialect1Database(QStringLiteral("commit.fdb"), QStringLiteral("CREATE TABLE T (A INTEGER)"));
    TestConnection c(path);
    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SQL().SetText(QStringLiteral("INSERT INTO T VALUES (1)"));
    q.ExecSQL();
    QVERIFY(c.tr().InTransaction());
    // The transaction object has to notice a COMMIT sent as plain SQL. If it still believed itself
    // active, the next statement would not start a new transaction.
    q.SQL().SetText(QStringLiteral("COMMIT"));
    q.ExecSQL();
    QVERIFY(!c.tr().InTransaction());
    q.SQL().SetText(QStringLiteral("INSERT INTO T VALUES (2)"));
    q.ExecSQL();  // starts a new transaction
    QVERIFY(c.tr().InTransaction());
    c.tr().Rollback();
    // Row 1 was committed and row 2 rolled back, so the sum is 1. A sum of 3 would mean that the
    // second insert was not in a transaction of its own.
    QCOMPARE(c.Value(QStringLiteral("SELECT SUM(A) FROM T")).toInt(), 1);
}

void TestDb::lastCountFirst()
{
    const QString path = Dialect1Database(QStringLiteral("count.fdb"), QStringLiteral("CREATE TABLE T (A INTEGER, B VARCHAR(100))"));
    TestConnection c(path);
    // Row i holds i and a text of i letters, so the loop further down can check both columns
    // against its own counter.
    for (int i = 1; i <= 25; ++i)
        c.Exec(QStringLiteral("INSERT INTO T VALUES (:A, :B)"), {i, QString(i, u'x')});
    c.Commit();
    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SQL().SetText(QStringLiteral("SELECT A, B FROM T ORDER BY A"));
    q.Open();
    // RecordCount is the number of rows fetched so far, not the size of the result: 1 after Open,
    // and 25 once Last has fetched the rest. Code that needs the total has to call Last first.
    QCOMPARE(q.RecordCount(), 1);
    q.Last();
    QCOMPARE(q.RecordCount(), 25);
    QCOMPARE(q.Fields(0).AsInteger(), 25);
    q.First();
    // Going to the end and back must not lose rows: the loop has to meet all 25 again, in order.
    QVERIFY(!q.Eof());
    int n = 0;
    while (!q.Eof()) {
        ++n;
        QCOMPARE(q.Fields(0).AsInteger(), n);
        QCOMPARE(q.Fields(1).AsString(), QString(n, u'x'));
        q.Next();
    }
    QCOMPARE(n, 25);
    // A new text on a query that was already open must give the new result, here an empty one, and
    // not the rows held from before.
    q.SQL().SetText(QStringLiteral("SELECT A FROM T WHERE A > 100"));
    q.Open();
    QVERIFY(q.IsEmpty());
    QVERIFY(q.Eof());
}

void TestDb::badFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << "missing" << "No such file or directory";
    QTest::newRow("text file") << "text" << "is not a valid database";
    QTest::newRow("empty file") << "empty" << "I/O error";
    QTest::newRow("directory") << "directory" << "Is a directory";
}

void TestDb::badFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QString path = dir.Path(kind + QStringLiteral(".FB"));
    if (kind == u"text") {
        QFile f(path);
        // The QFile is local to its branch, so it is closed and its content written out before the
        // engine opens the path.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(20000, 'x'));
    } else if (kind == u"empty") {
        QFile f(path);
        // Opening for writing is enough to create a file of zero bytes.
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == u"directory") {
        path = dir.Path(QString());
    }
    // The content is kept for the comparison at the end. The lambda closes its file before the
    // database is opened, and the missing file and the folder give an empty array.
    const QByteArray before = QFile::exists(path) && kind != u"directory" ? [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }() : QByteArray();
    TIBDatabase db;
    db.SetDatabaseName(path);
    try {
        db.Open();
        QFAIL("opened");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.Message().contains(expected), qPrintable(e.Message()));
    }
    QVERIFY(!db.Connected());
    // A failed open must leave the disk alone: it may not create the missing file, nor change a
    // byte of one that is not a database.
    if (kind == u"missing")
        QVERIFY(!QFile::exists(path));
    else if (kind != u"directory") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
}

void TestDb::lockTimeoutSaysDatabaseInUse()
{
    const QString path = Dialect1Database(QStringLiteral("lock.fdb"), QStringLiteral("CREATE TABLE T (A INTEGER)"));
    // The holder stays open, with its update pending, until the end of the function, so the row is
    // still locked when the other connection tries to delete it.
    TestConnection holder(path);
    holder.ExecCommit(QStringLiteral("INSERT INTO T VALUES (1)"));
    holder.Exec(QStringLiteral("UPDATE T SET A = 2"));  // uncommitted: the row is locked
    TestConnection other(path, 1);
    try {
        other.Exec(QStringLiteral("DELETE FROM T"));
        QFAIL("deleted a locked row");
    } catch (const EDatabaseError& e) {
        // The error must be recognisable by code, through IsLockConflict, as well as carry the
        // sentence meant for the user.
        QVERIFY(e.IsLockConflict());
        QVERIFY2(e.Message().startsWith(QStringLiteral("O banco de dados está em uso por outra conexão.")), qPrintable(e.Message()));
    }
}

void TestDb::statementPreparedOnce()
{
    const QString path = Dialect1Database(QStringLiteral("prepare.fdb"), QStringLiteral("CREATE TABLE T (A INTEGER, B VARCHAR(20))"));
    TestConnection c(path);
    TIBQuery insert;
    insert.SetDatabase(&c.db());
    insert.SQL().Add(QStringLiteral("INSERT INTO T (A, B)"));
    insert.SQL().Add(QStringLiteral("VALUES (:A, :B)"));
    for (int i = 0; i < 50; ++i) {
        insert.ParamByName(QStringLiteral("A")).SetAsInteger(i);
        // The length runs from 0 to 19, within the VARCHAR(20), so the values change from one
        // execution to the next while the statement stays the same.
        insert.ParamByName(QStringLiteral("B")).SetAsString(QString(i % 20, u'b'));
        insert.ExecSQL();
    }
    // MON$STATEMENTS lists the statements the engine holds. The filter on the attachment leaves
    // out other connections, and this query does not count itself because its text starts with
    // SELECT.
    const QString count = QStringLiteral(
        "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION AND MON$SQL_TEXT STARTING WITH 'INSERT INTO T'");
    c.Commit();  // a new transaction sees a new snapshot of the monitoring tables
    // One statement after 50 executions means it was prepared once and kept.
    QCOMPARE(c.Value(count).toInt(), 1);
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM T")).toInt(), 50);
    insert.SQL().SetText(QStringLiteral("INSERT INTO T (A) VALUES (-1)"));  // a new text: the old statement goes
    insert.ExecSQL();
    c.Commit();
    // The new text also starts with INSERT INTO T. If the old statement had not been released, the
    // count would be 2.
    QCOMPARE(c.Value(count).toInt(), 1);
}

void TestDb::firstCallErrorReachesCaller_data()
{
    // Each value is too long for the buffer of connection parameters ("Clumplet buffer size limit
    // reached"), and the parameters built after it are fine: its error must reach the caller although
    // the calls after it succeed.
    QTest::addColumn<QString>("param");
    QTest::newRow("user name") << "user_name";
    QTest::newRow("character set") << "lc_ctype";
}

void TestDb::firstCallErrorReachesCaller()
{
    QFETCH(QString, param);
    const QString path = Dialect1Database(param + QStringLiteral(".fdb"), QStringLiteral("CREATE TABLE T (A INTEGER)"));
    // 2 << 20 is 2097152 characters.
    const QString tooLong(2 << 20, u'X');
    QStringList params = {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=tallowcap")};
    // A default line for the same parameter is taken out first, so the long value is not given
    // beside a valid one. For lc_ctype there is none to remove.
    params.removeIf([&](const QString& line) { return line.startsWith(param + u'='); });
    params << param + u'=' + tooLong;
    TIBDatabase db;
    db.SetParams(params);
    db.SetDatabaseName(path);
    try {
        db.Open();
        QFAIL("connected although a connection parameter could not be built");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("buffer size limit")), qPrintable(e.Message()));
        QVERIFY(!e.Codes().empty());  // the client library's own error, with its codes
    }
    QVERIFY(!db.Connected());
}

namespace {

// A table with every type its dialect has, for copies through an insert batch.
QString BatchTable(unsigned dialect)
{
    if (dialect == 1)
        return QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL, C CHAR(40), V VARCHAR(200), S SMALLINT, N9 NUMERIC(9,2), "
                              "N15 NUMERIC(15,2), F FLOAT, D DOUBLE PRECISION, DT DATE, M BLOB SUB_TYPE 1, B BLOB SUB_TYPE 0, "
                              "CONSTRAINT PK_T PRIMARY KEY (ID))");
    return QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL, C CHAR(40), V VARCHAR(200), S SMALLINT, BG BIGINT, N9 NUMERIC(9,2), "
                          "N18 NUMERIC(18,4), F FLOAT, D DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, BO BOOLEAN, "
                          "M BLOB SUB_TYPE 1, B BLOB SUB_TYPE 0, CONSTRAINT PK_T PRIMARY KEY (ID))");
}

// Row k of the source: every column NULL in turn, WIN1252 bytes 32..255 in the texts, blobs empty,
// short and (row 30) longer than a message slot can carry and than one segment, numbers with more
// decimals than their scale.
QVariantList BatchRow(unsigned dialect, int k)
{
    QByteArray bytes;
    for (int b = 0; b < 190; ++b)
        bytes += char(32 + (b + k * 7) % 224);
    QByteArray blob(k == 30 ? 70000 : k * 13, '\0');
    for (int i = 0; i < blob.size(); ++i)
        blob[i] = char(i * 31 + k);
    QByteArray memo = QByteArray("Observação nº ") + QByteArray::number(k) + " – çãõ \"'\r\n" + bytes.left(k * 3);
    if (k == 30)
        memo = memo.repeated(400);
    QVariantList v;
    v << k << QVariant(bytes.left(k % 41)) << QVariant(bytes.mid(k % 30)) << (k % 2 ? -k * 100 : k);
    if (dialect == 3)
        v << qlonglong(k) * 123456789012LL;
    v << QVariant::fromValue(TNumeric{-k * 12345, -2});
    if (dialect == 3)
        v << QVariant::fromValue(TNumeric{k * 922337203685477LL, -4});
    else
        v << 1234.567 * k;  // a dialect-1 NUMERIC(15,2) keeps every decimal of a double
    v << float(k) / 3.0f << (0.1 + 0.2) * k << QDateTime(QDate(2015, 3, 14).addDays(k), QTime(1, 2, 3, k), Qt::UTC);
    if (dialect == 3)
        v << QTime(23, 59, k % 60, 999) << QDateTime(QDate(1, 1, 1).addDays(k), QTime(0, 0, 0, 1), Qt::UTC) << (k % 3 == 0);
    v << QVariant(QString::fromLatin1(memo)) << QVariant(blob);
    if (k % 5 == 4)
        v[1 + k % (v.size() - 1)] = QVariant();  // a NULL in another column every fifth row
    if (k % 7 == 3)
        v[v.size() - 1] = v[v.size() - 2] = QVariant();
    return v;
}

// Every row of T as text, each value with its type and exact bytes (text and blobs in hex).
QStringList ExactDump(TIBDatabase& db)
{
    TIBQuery q;
    q.SetDatabase(&db);
    q.SQL().SetText(QStringLiteral("SELECT * FROM T ORDER BY ID"));
    QStringList rows;
    for (q.Open(); !q.Eof(); q.Next()) {
        QStringList values;
        for (int i = 0; i < q.FieldCount(); ++i) {
            const TField& f = q.Fields(i);
            const QVariant v = f.AsVariant();
            QString text;
            // The order of the tests matters: NULL first, because a NULL reads like an empty
            // value, then fields that hold bytes, shown in hex so that no decoding can hide a
            // difference, and then the other types by their own formatting.
            if (f.IsNull())
                text = QStringLiteral("NULL");
            else if (!f.AsBytes().isNull())
                text = QString::fromLatin1(f.AsBytes().toHex());
            else if (v.typeId() == QMetaType::Double)
                text = QString::number(v.toDouble(), 'g', 17);
            else if (v.metaType() == QMetaType::fromType<TNumeric>())
                text = v.value<TNumeric>().ToString();
            else if (v.typeId() == QMetaType::QDateTime)
                text = v.toDateTime().toString(Qt::ISODateWithMs);
            else if (v.typeId() == QMetaType::QTime)
                text = v.toTime().toString(Qt::ISODateWithMs);
            else
                text = v.toString();
            // The type name is part of the text, so equal digits read back as another type still
            // count as a difference.
            values << f.FieldName() + u'=' + QString::fromLatin1(v.typeName()) + u':' + text;
        }
        rows << values.join(u'|');
    }
    return rows;
}

// Copies T from one open connection to another with an insert batch of rowsPerCall rows, the way the
// copy engine does (values assigned from the source fields). Returns the rows the batch reported;
// inBlocks, when given, receives how many of them went in blocks of several rows.
// A database file of the current data row's own: stem, then its tag.
QString PathOfRow(TestDir& dir, const QString& stem)
{
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_').replace(u',', u'_');
    return dir.Path(stem + u'_' + tag + QStringLiteral(".fdb"));
}

qint64 CopyThroughBatch(TIBDatabase& from, TIBDatabase& to, int rowsPerCall, qint64* inBlocks = nullptr, const QStringList& kept = {})
{
    to.SetRowsPerCall(rowsPerCall);
    TIBQuery read;
    read.SetDatabase(&from);
    read.SQL().SetText(QStringLiteral("SELECT * FROM T ORDER BY ID"));
    read.Open();
    QStringList columns, params;
    for (int i = 0; i < read.FieldCount(); ++i) {
        columns << read.Fields(i).FieldName();
        params << QStringLiteral(":P") + read.Fields(i).FieldName();
    }
    TIBQuery write;
    write.SetDatabase(&to);
    write.SQL().SetText(QStringLiteral("INSERT INTO T (%1)\nVALUES (%2)").arg(columns.join(QStringLiteral(", ")), params.join(QStringLiteral(", "))));
    TIBInsertBatch batch(write);
    for (const QString& parameter : kept)
        batch.KeepsValue(parameter);
    qint64 written = 0;
    for (; !read.Eof(); read.Next()) {
        for (int i = 0; i < read.FieldCount(); ++i)
            write.Params(i).Assign(read.Fields(i));
        written += batch.Add();
    }
    written += batch.Flush();
    if (inBlocks)
        *inBlocks = batch.RowsInBlocks();
    return written;
}

void FillBatchSource(const QString& path, unsigned dialect, int rows)
{
    TestConnection c(path);
    // The number of parameters is taken from a sample row, so the statement follows the dialect's
    // column count.
    const int columns = static_cast<int>(BatchRow(dialect, 1).size());
    QStringList params;
    for (int i = 0; i < columns; ++i)
        params << QStringLiteral(":V%1").arg(i);
    // The source is filled by one execution per row, without the batch, so the reference data does
    // not depend on the code under test.
    for (int k = 1; k <= rows; ++k)
        c.Exec(QStringLiteral("INSERT INTO T VALUES (%1)").arg(params.join(QStringLiteral(", "))), BatchRow(dialect, k));
    c.Commit();
}

} // namespace

void TestDb::batchedRowsAreByteExact_data()
{
    QTest::addColumn<unsigned>("dialect");
    QTest::addColumn<int>("rowsPerCall");
    QTest::newRow("dialect 1, 10 rows per call") << 1u << 10;
    QTest::newRow("dialect 1, 20 rows per call") << 1u << 20;
    QTest::newRow("dialect 3, 7 rows per call") << 3u << 7;
    // The limit of 100 is above the number of rows copied, so no block ever fills up and the rows
    // leave before that point or at the final Flush.
    QTest::newRow("dialect 3, 100 rows per call") << 3u << 100;
}

// Rows written several per round trip are the rows a single execution per row writes, byte for byte,
// in every type; the count reported is the rows written.
void TestDb::batchedRowsAreByteExact()
{
    QFETCH(unsigned, dialect);
    QFETCH(int, rowsPerCall);
    const QString tag = QStringLiteral("_%1_%2.fdb").arg(dialect).arg(rowsPerCall);
    const QString src = dir.Path(QStringLiteral("lote_origem") + tag);
    const QString single = dir.Path(QStringLiteral("lote_um") + tag);
    const QString batched = dir.Path(QStringLiteral("lote_varios") + tag);
    for (const QString& p : {src, single, batched}) {
        TIBDatabase::CreateDatabase(p, dialect, QStringLiteral("WIN1252"));
        TestConnection c(p);
        c.ExecCommit(BatchTable(dialect));
    }
    constexpr int kRows = 47;
    FillBatchSource(src, dialect, kRows);

    TestConnection from(src);
    for (const auto& [path, rows] : {std::pair{single, 1}, std::pair{batched, rowsPerCall}}) {
        TestConnection to(path);
        QVERIFY(!to.db().Remote());
        qint64 inBlocks = -1;
        QCOMPARE(CopyThroughBatch(from.db(), to.db(), rows, &inBlocks), qint64(kRows));
        // Row 30's blobs, too long to travel inline, are written ahead and go in their block by id.
        QCOMPARE(inBlocks, rows == 1 ? qint64(0) : qint64(kRows));
        to.Commit();
    }
    TestConnection a(single);
    TestConnection b(batched);
    const QStringList expected = ExactDump(from.db());
    QCOMPARE(expected.size(), kRows);
    QCOMPARE(ExactDump(a.db()), expected);
    QCOMPARE(ExactDump(b.db()), expected);
}

// A statement holds at most 255 contexts, one per INSERT in it: the block's rows are calls of one
// routine instead, so that a block of 700 rows goes whole, as a single execution per row writes them.
void TestDb::aBlockHoldsMoreRowsThanAStatementHasContexts()
{
    const QString src = dir.Path(QStringLiteral("contextos_origem.fdb"));
    const QString batched = dir.Path(QStringLiteral("contextos_varios.fdb"));
    CreateWithTable({src, batched}, QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL, TXT VARCHAR(30), VALOR NUMERIC(15, 2))"));
    constexpr int kRows = 700;
    {
        TestConnection c(src);
        InsertRowsByLoop(c, 1, kRows, QStringLiteral(":I, IIF(MOD(:I, 9) = 0, NULL, 'ação ' || :I), :I * 1.25 - 300"));
    }
    TestConnection from(src);
    TestConnection to(batched);
    qint64 inBlocks = 0;
    QCOMPARE(CopyThroughBatch(from.db(), to.db(), kRows, &inBlocks), qint64(kRows));
    QCOMPARE(inBlocks, qint64(kRows));
    to.Commit();
    QCOMPARE(ExactDump(to.db()), ExactDump(from.db()));
}

void TestDb::valuesTheRowsKeepGoOncePerBlock_data()
{
    QTest::addColumn<QString>("empresa");  // the kept text, an SQL expression of :I
    QTest::addColumn<QString>("dia");      // the kept date
    QTest::addColumn<int>("sozinhas");     // rows written on their own: the last of a run of kept values, alone in its block
    QTest::newRow("the same on every row") << QStringLiteral("'00'") << QStringLiteral("CAST('2026-12-31' AS DATE)") << 0;
    QTest::newRow("changing now and then") << QStringLiteral("'0' || CAST((:I - MOD(:I, 150)) / 150 AS INTEGER)")
                                             << QStringLiteral("CAST('2026-12-31' AS DATE) + CAST((:I - MOD(:I, 333)) / 333 AS INTEGER)") << 0;
    // Rows 300 to 700 in blocks of 200, 200 and 1.
    QTest::newRow("NULL, then a text") << QStringLiteral("IIF(:I < 300, NULL, '01')") << QStringLiteral("NULL") << 1;
    QTest::newRow("changing on every row") << QStringLiteral("'0' || MOD(:I, 2)") << QStringLiteral("CAST('2026-12-31' AS DATE) + MOD(:I, 3)") << 700;
}

// Values the rows keep (a fixed text, the day's date) go once per block: the rows written are those of
// the source, byte for byte, wherever the kept values change; a kept blob goes with each row.
void TestDb::valuesTheRowsKeepGoOncePerBlock()
{
    QFETCH(QString, empresa);
    QFETCH(QString, dia);
    QFETCH(int, sozinhas);
    const QString src = PathOfRow(dir, QStringLiteral("mantidos_origem"));
    const QString batched = PathOfRow(dir, QStringLiteral("mantidos_varios"));
    CreateWithTable({src, batched}, QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL, EMPRESA CHAR(2), DIA DATE, "
                                                   "TXT VARCHAR(30), M BLOB SUB_TYPE 1)"));
    constexpr int kRows = 700;
    {
        TestConnection c(src);
        InsertRowsByLoop(c, 1, kRows, QStringLiteral(":I, %1, %2, IIF(MOD(:I, 9) = 0, NULL, 'ação ' || :I), "
                                                     "IIF(MOD(:I, 4) = 0, NULL, 'memo ' || :I)").arg(empresa, dia));
    }
    TestConnection from(src);
    TestConnection to(batched);
    qint64 inBlocks = 0;
    QCOMPARE(CopyThroughBatch(from.db(), to.db(), 200, &inBlocks, {QStringLiteral("PEMPRESA"), QStringLiteral("PDIA"), QStringLiteral("PM")}),
             qint64(kRows));
    QCOMPARE(inBlocks, qint64(kRows - sozinhas));
    to.Commit();
    QCOMPARE(ExactDump(to.db()), ExactDump(from.db()));
}

void TestDb::longBlobsGoInTheBlockInPieces_data()
{
    QTest::addColumn<QString>("charset");   // of the database, and so of the memo column
    QTest::addColumn<QByteArray>("memo");   // its bytes in that character set
    QTest::addColumn<int>("binario");       // bytes of the binary blob
    QByteArray utf8;
    while (utf8.size() < 90000)
        utf8 += QStringLiteral("çã€").toUtf8();  // two- and three-byte characters across every cut
    QTest::newRow("WIN1252, 40 KB") << QStringLiteral("WIN1252") << QByteArray::fromHex("e7e38093").repeated(10000) << 70000;
    QTest::newRow("UTF-8 cut between characters") << QStringLiteral("UTF8") << utf8 << 32766;
    QTest::newRow("beyond what a block carries") << QStringLiteral("WIN1252") << QByteArray(300000, 'x') << 300000;
    QTest::newRow("none") << QStringLiteral("NONE") << QByteArray(65536, '\xff') << 0;
}

// Blobs longer than a slot travel in pieces that the block joins before the row's call (or, past
// what a block carries, as blobs of their own): the rows are those a single execution per row
// writes, byte for byte, and they went in blocks.
void TestDb::longBlobsGoInTheBlockInPieces()
{
    QFETCH(QString, charset);
    QFETCH(QByteArray, memo);
    QFETCH(int, binario);
    const QString src = PathOfRow(dir, QStringLiteral("pedacos_origem"));
    const QString single = PathOfRow(dir, QStringLiteral("pedacos_um"));
    const QString batched = PathOfRow(dir, QStringLiteral("pedacos_varios"));
    CreateWithTable({src, single, batched}, QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL, M BLOB SUB_TYPE 1, B BLOB SUB_TYPE 0, N VARCHAR(10))"),
                    charset);
    constexpr int kRows = 12;
    {
        TestConnection c(src);
        QByteArray bytes(binario, Qt::Uninitialized);
        for (int i = 0; i < binario; ++i)
            bytes[i] = static_cast<char>(i * 7);
        for (int k = 1; k <= kRows; ++k) {
            // Long ones on rows 2, 3 (two in a row) and 9, short ones and NULLs between them.
            const bool longo = k == 2 || k == 3 || k == 9;
            TIBQuery q;
            q.SetDatabase(&c.db());
            q.SQL().SetText(QStringLiteral("INSERT INTO T VALUES (:ID, :M, :B, :N)"));
            q.ParamByName(QStringLiteral("ID")).SetAsInteger(k);
            if (longo || k % 4 == 1)
                q.ParamByName(QStringLiteral("M")).SetAsVariant(QVariant(longo ? memo : QByteArray("curto ") + QByteArray::number(k)));
            if (longo && binario > 0)
                q.ParamByName(QStringLiteral("B")).SetAsVariant(QVariant(k == 3 ? bytes.left(binario / 2 + 1) : bytes));
            q.ParamByName(QStringLiteral("N")).SetAsString(QStringLiteral("r%1").arg(k));
            q.ExecSQL();
        }
        c.Commit();
    }
    TestConnection from(src);
    const QStringList expected = ExactDump(from.db());
    QCOMPARE(expected.size(), kRows);
    QVERIFY(expected[1].contains(QString::fromLatin1(memo.toHex())));  // the source holds the case as meant
    for (const auto& [path, rows] : {std::pair{single, 1}, std::pair{batched, 8}}) {
        TestConnection to(path);
        qint64 inBlocks = -1;
        QCOMPARE(CopyThroughBatch(from.db(), to.db(), rows, &inBlocks), qint64(kRows));
        // In blocks, all but the table's last row when it is left alone in its block.
        if (rows == 1)
            QCOMPARE(inBlocks, qint64(0));
        else
            QVERIFY2(inBlocks >= kRows - 1, qPrintable(QString::number(inBlocks)));
        to.Commit();
        QCOMPARE(ExactDump(to.db()), expected);
    }
}

// A row that fails in the middle of a block fails the copy with that row's own error, the text a
// single execution of it gives; rolled back, the table is as before.
void TestDb::batchFailureRaisesTheRowsOwnError()
{
    const QString src = dir.Path(QStringLiteral("falha_origem.fdb"));
    const QString single = dir.Path(QStringLiteral("falha_um.fdb"));
    const QString batched = dir.Path(QStringLiteral("falha_varios.fdb"));
    for (const QString& p : {src, single, batched}) {
        TIBDatabase::CreateDatabase(p, 1, QStringLiteral("WIN1252"));
        TestConnection c(p);
        c.ExecCommit(BatchTable(1));
        if (p != src)  // row 7 of 20 is already there
            c.ExecCommit(QStringLiteral("INSERT INTO T (ID, C) VALUES (7, 'antes')"));
    }
    FillBatchSource(src, 1, 20);
    TestConnection from(src);
    QString errors[2];
    QStringList before;
    // The first pass writes row by row and the second in a block of 20, in which the duplicate key
    // 7 falls in the middle.
    for (int n = 0; n < 2; ++n) {
        TestConnection to(n == 0 ? single : batched);
        before = ExactDump(to.db());
        try {
            CopyThroughBatch(from.db(), to.db(), n == 0 ? 1 : 20);
            QFAIL("the copy did not fail");
        } catch (const EDatabaseError& e) {
            errors[n] = e.Message();
        }
        // By the time row 7 fails, earlier rows may already be in the table, so the rollback is
        // what restores it. The dump after it must equal the one taken before the copy.
        to.tr().Rollback();
        QCOMPARE(ExactDump(to.db()), before);
    }
    QVERIFY2(errors[0].contains(QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint \"PK_T\"")), qPrintable(errors[0]));
    QVERIFY2(errors[0].contains(QStringLiteral("\"ID\" = 7")), qPrintable(errors[0]));
    // The message has to name ID 7 in both passes: an error about the block as a whole would not
    // tell the user which row is at fault.
    QCOMPARE(errors[1], errors[0]);
    QCOMPARE(before.size(), 1);
}

// Through a Firebird server the connection knows it is remote and gathers rows by default; the rows
// it writes are those a single execution per row writes by the embedded engine.
void TestDb::batchedThroughALoopbackServer()
{
    const LoopbackServer server;
    if (!server.Available())
        QSKIP(qPrintable(server.Reason()));
    const QString src = dir.Path(QStringLiteral("servidor_origem.fdb"));
    const QString single = dir.Path(QStringLiteral("servidor_um.fdb"));
    const QString batched = dir.Path(QStringLiteral("servidor_varios.fdb"));
    for (const QString& p : {src, single, batched}) {
        TIBDatabase::CreateDatabase(p, 1, QStringLiteral("WIN1252"));
        TestConnection c(p);
        c.ExecCommit(BatchTable(1));
    }
    FillBatchSource(src, 1, 47);
    {
        TestConnection from(src);
        TestConnection to(single);
        QVERIFY(!to.db().Remote());
        QCOMPARE(to.db().RowsPerCall(), 1);
        CopyThroughBatch(from.db(), to.db(), 1);
        to.Commit();
    }
    QStringList expected, singleRows;
    {
        TestConnection from(LoopbackServer::Address(src));
        TestConnection to(LoopbackServer::Address(batched));
        QVERIFY(to.db().Remote());
        QVERIFY(to.db().RowsPerCall() > 1);
        qint64 inBlocks = 0;
        QCOMPARE(CopyThroughBatch(from.db(), to.db(), 0, &inBlocks), qint64(47));
        QCOMPARE(inBlocks, qint64(47));
        to.Commit();
        expected = ExactDump(from.db());
    }
    TestConnection a(LoopbackServer::Address(single));
    TestConnection b(LoopbackServer::Address(batched));
    QCOMPARE(expected.size(), 47);
    QCOMPARE(ExactDump(a.db()), expected);
    QCOMPARE(ExactDump(b.db()), expected);
}

namespace {

// A selectable procedure over a table of rows with long texts (the file holds several of the pieces it
// is read in), accented CHARs, NULLs and memos. It counts in two generators, outside any transaction,
// how often the engine ran it and how many rows it gave: what really reached the engine.
const char* const kCountingProcedure = R"(CREATE PROCEDURE LINHAS RETURNS (N INTEGER, TEXTO VARCHAR(8000), FIXO CHAR(3),
    VALOR NUMERIC(15,2), DATA DATE, MEMO BLOB SUB_TYPE 1) AS
DECLARE VARIABLE X INTEGER;
BEGIN
  X = GEN_ID(G_EXECUCOES, 1);
  FOR SELECT N, TEXTO, FIXO, VALOR, DATA, MEMO FROM T ORDER BY N INTO :N, :TEXTO, :FIXO, :VALOR, :DATA, :MEMO DO
  BEGIN
    X = GEN_ID(G_LINHAS, 1);
    SUSPEND;
  END
END)";
// Also the number of rows the procedure gives in each full run, so the expected counter values are
// multiples of it.
constexpr int kCountingRows = 400;

// The generators keep counting for the life of the file and across tests, since a rollback does
// not undo them. A single reading therefore says nothing, and tests compare the difference between
// two.
struct Counters {
    qint64 executions;
    qint64 rows;
    bool operator==(const Counters&) const = default;
    Counters operator-(const Counters& o) const { return {executions - o.executions, rows - o.rows}; }
};

Counters CountersOf(TestConnection& c)
{
    // A step of 0 reads a generator without moving it, so taking the counters does not disturb
    // them. RDB$DATABASE has exactly one row, which gives one result row.
    const QVariantList row = c.Rows(QStringLiteral("SELECT GEN_ID(G_EXECUCOES, 0), GEN_ID(G_LINHAS, 0) FROM RDB$DATABASE")).first();
    return {row[0].toLongLong(), row[1].toLongLong()};
}

// Every row of a query from its first, each field as its stored bytes in hex (blob contents read).
// Takes the count with Last, as the copiers do.
QStringList StoredRows(TIBQuery& q)
{
    q.Last();
    const int count = q.RecordCount();
    q.First();
    QStringList rows;
    for (; !q.Eof(); q.Next()) {
        QStringList fields;
        // The marker for NULL contains characters that hex cannot, so it is never mistaken for
        // stored bytes, nor for an empty value.
        for (int i = 0; i < q.FieldCount(); ++i)
            fields << (q.Fields(i).IsNull() ? QStringLiteral("<null>") : QString::fromLatin1(q.Fields(i).StoredBytes().toHex()));
        rows << fields.join(u'|');
    }
    // A wrong RecordCount is added as an extra row, so the caller's comparison fails and its
    // output shows the number.
    if (rows.size() != count)
        rows << QStringLiteral("<RecordCount %1>").arg(count);
    return rows;
}

QStringList OpenAndRead(TIBDatabase& db, const QString& sql, bool shared)
{
    // The query ends with the call, yet a later shared query of the same transaction can still
    // take its rows. The rows therefore must not depend on the query that read them.
    TIBQuery q;
    q.SetDatabase(&db);
    q.SetUniDirectional(true);
    q.SetShared(shared);
    q.SQL().SetText(sql);
    q.Open();
    return StoredRows(q);
}

const QString kSelecaoContada = QStringLiteral("SELECT * FROM LINHAS");

} // namespace

QString TestDb::CountingSelection()
{
    if (!countingSelection_.isEmpty())
        return countingSelection_;
    const QString path = Dialect1Database(
        QStringLiteral("shared.fdb"), QStringLiteral("CREATE TABLE T (N INTEGER, TEXTO VARCHAR(8000), FIXO CHAR(3), VALOR NUMERIC(15,2), "
                                                     "DATA DATE, MEMO BLOB SUB_TYPE 1)"));
    TestConnection c(path);
    // The generators are created before the procedure, because its body refers to them by name.
    c.ExecCommit(QStringLiteral("CREATE GENERATOR G_EXECUCOES"));
    c.ExecCommit(QStringLiteral("CREATE GENERATOR G_LINHAS"));
    c.ExecCommit(QStringLiteral("CREATE TABLE OUTRA (X INTEGER)"));
    c.ExecCommit(QString::fromLatin1(kCountingProcedure));
    for (int n = 0; n < kCountingRows; ++n) {
        // Rows 3, 10, 17 and so on have no text. Other even rows have 7002 characters, within the
        // 8000 declared, and other odd rows at most 41. Together that is more than a million
        // characters, with long and short rows mixed.
        const QVariant texto = n % 7 == 3 ? QVariant() : QVariant(QString(n % 2 == 0 ? 7000 : n % 40, QChar(u'a' + n % 26)) + QString::fromUtf8("çã"));
        const QVariant memo = n % 3 == 0 ? QVariant(QStringLiteral("memo %1 – fim").arg(n)) : QVariant();
        c.Exec(QStringLiteral("INSERT INTO T VALUES (:N, :T, :F, :V, :D, :M)"),
               {n, texto, QString::fromUtf8("É%1").arg(n % 10), n * 1.25, QDateTime(QDate(2020, 1, 1).addDays(n), QTime(), Qt::UTC), memo});
    }
    // OUTRA needs a row so that the UPDATE between two selections really changes something.
    c.Exec(QStringLiteral("INSERT INTO OUTRA VALUES (1)"));
    c.Commit();
    // Set after the commit, so an error during the setup does not leave a half-filled file marked
    // as ready.
    countingSelection_ = path;
    return path;
}

// Two queries of one transaction: the second takes the first's rows when both are shared and have
// the same text, and only in a snapshot transaction that has not ended or changed data since; the
// engine then ran the selection once. Either way both read every row, byte for byte.
// Isolation and access mode are two settings: a read-only transaction is a snapshot unless asked
// for read committed, and a read-write one may be read committed.
void TestDb::isolationAndAccessAreSeparate_data()
{
    QTest::addColumn<bool>("readCommitted");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("snapshot, read-write") << false << false;
    QTest::newRow("snapshot, read only") << false << true;
    QTest::newRow("read committed, read-write") << true << false;
    QTest::newRow("read committed, read only") << true << true;
}

void TestDb::isolationAndAccessAreSeparate()
{
    QFETCH(bool, readCommitted);
    QFETCH(bool, readOnly);
    const QString path = Dialect1Database(QStringLiteral("isolamento-%1-%2.fdb").arg(readCommitted).arg(readOnly),
                                          QStringLiteral("CREATE TABLE T (A INTEGER)"));
    TestConnection c(path);
    // Isolation and access are chosen before StartTransaction, as they apply to the transaction
    // being started.
    c.tr().SetIsolation(readCommitted ? TIBTransaction::TIsolation::ReadCommitted : TIBTransaction::TIsolation::Snapshot);
    c.tr().SetReadOnly(readOnly);
    c.tr().StartTransaction();
    QCOMPARE(c.tr().Snapshot(), !readCommitted);
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM T")).toInt(), 0);
    {
        // A separate connection commits a row while the first transaction is still open. It ends
        // with the block.
        TestConnection other(path);
        other.ExecCommit(QStringLiteral("INSERT INTO T (A) VALUES (1)"));
    }
    // Committed by another connection after the start: seen only in read committed.
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM T")).toInt(), readCommitted ? 1 : 0);
    // The flag ties the outcome to the setting in both directions: a read-only transaction that
    // could write fails the test, and so does a read-write one that could not.
    bool wrote = true;
    try {
        c.Exec(QStringLiteral("INSERT INTO T (A) VALUES (2)"));
    } catch (const EDatabaseError& e) {
        wrote = false;
        QVERIFY2(e.Message().contains(QStringLiteral("read-only")), qPrintable(e.Message()));
    }
    QCOMPARE(wrote, !readOnly);
    c.tr().Rollback();
    // An explicit transaction: a statement after its end raises and starts none.
    c.tr().SetAutoStart(false);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, c.Value(QStringLiteral("SELECT COUNT(*) FROM T")));
    QVERIFY(!c.tr().InTransaction());
    c.tr().SetAutoStart(true);
    // The other connection's row remains and the row with 2 went with the rollback, so the count
    // is 1 for all four combinations. With AutoStart on again, the statement starts its own
    // transaction.
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM T")).toInt(), 1);
}

void TestDb::sharedSelectionReadOnce_data()
{
    QTest::addColumn<QString>("secondText");
    QTest::addColumn<bool>("secondShared");
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("readCommitted");
    QTest::addColumn<int>("executions");
    QTest::addColumn<int>("rows");
    // The filter keeps all rows, so the result is the same but the text is not. Sharing goes by
    // the text, hence two executions.
    const QString comFiltro = kSelecaoContada + QStringLiteral(" WHERE N >= 0");
    QTest::newRow("same text, shared") << kSelecaoContada << true << "" << false << 1 << kCountingRows;
    QTest::newRow("other text") << comFiltro << true << "" << false << 2 << kCountingRows;
    QTest::newRow("second not shared") << kSelecaoContada << false << "" << false << 2 << kCountingRows;
    QTest::newRow("commit between") << kSelecaoContada << true << "COMMIT" << false << 2 << kCountingRows;
    // The change is to OUTRA, a table the selection does not read, and sharing must still end: any
    // change made in the transaction counts.
    QTest::newRow("a change between") << kSelecaoContada << true << "UPDATE OUTRA SET X = X + 1" << false << 2 << kCountingRows;
    QTest::newRow("read committed") << kSelecaoContada << true << "" << true << 2 << kCountingRows;
    // The condition is applied outside the procedure, so the engine still runs it in full although
    // no row remains. An empty result must be shared like any other.
    QTest::newRow("empty selection") << "SELECT * FROM LINHAS WHERE N < 0" << true << "" << false << 1 << 0;
}

void TestDb::sharedSelectionReadOnce()
{
    QFETCH(QString, secondText);
    QFETCH(bool, secondShared);
    QFETCH(QString, between);
    QFETCH(bool, readCommitted);
    QFETCH(int, executions);
    QFETCH(int, rows);
    const QString path = CountingSelection();
    TestConnection c(path);
    if (readCommitted)
        c.tr().SetIsolation(TIBTransaction::TIsolation::ReadCommitted);
    // In the empty case the first query uses the second's text too, or there would be nothing to
    // share.
    const QString firstText = rows == 0 ? secondText : kSelecaoContada;
    TIBQuery plain;  // what the rows are, from a query that keeps them in memory
    plain.SetDatabase(&c.db());
    plain.SQL().SetText(firstText);
    plain.Open();
    const QStringList expected = StoredRows(plain);
    QCOMPARE(expected.size(), rows);

    // Taken after the plain query has run, so its execution is not counted.
    const Counters before = CountersOf(c);
    TIBQuery first;
    first.SetDatabase(&c.db());
    first.SetUniDirectional(true);
    first.SetShared(true);
    first.SQL().SetText(firstText);
    first.Open();
    QCOMPARE(first.Eof(), rows == 0);
    QCOMPARE(StoredRows(first), expected);
    if (!between.isEmpty())
        c.Exec(between);
    QCOMPARE(OpenAndRead(c.db(), secondText, secondShared), expected);
    // Checked just when nothing came between: then the second query may have been reading the
    // first one's rows, and must not have moved its position or used them up.
    if (between.isEmpty())
        QCOMPARE(StoredRows(first), expected);  // the first query's own reading is untouched by the second's
    // The procedure gives all its rows to every execution, whatever the selection keeps of them.
    QCOMPARE(CountersOf(c) - before, (Counters{executions, static_cast<qint64>(executions) * kCountingRows}));
}

void TestDb::twoTransactionsShareTheirSelections_data()
{
    QTest::addColumn<bool>("compartilham");
    QTest::newRow("sharing") << true;
    QTest::newRow("each its own") << false;
}

// Two snapshots that share their selections (as the branches' snapshots proven to see one state do):
// a selection read in one is taken by the other, not read again. Here they see different states on
// purpose, to show whose rows the second takes; once the first has ended, the second reads its own.
void TestDb::twoTransactionsShareTheirSelections()
{
    QFETCH(bool, compartilham);
    const QString path = dir.Path(compartilham ? QStringLiteral("compartilham.fdb") : QStringLiteral("proprias.fdb"));
    CreateWithTable({path}, QStringLiteral("CREATE TABLE T (ID INTEGER)"));
    TestConnection a(path), b(path), outra(path);
    QCOMPARE(a.Value(QStringLiteral("SELECT COUNT(*) FROM T")).toInt(), 0);  // a's snapshot: no row
    outra.ExecCommit(QStringLiteral("INSERT INTO T (ID) VALUES (1)"));
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM T")).toInt(), 1);  // b's: the new row
    if (compartilham)
        b.tr().ShareSelectionsWith(a.tr());
    const QString sql = QStringLiteral("SELECT ID FROM T");
    QCOMPARE(OpenAndRead(a.db(), sql, true).size(), 0);
    QCOMPARE(OpenAndRead(b.db(), sql, true).size(), compartilham ? 0 : 1);
    a.tr().Rollback();  // the rows a's snapshot read go with it
    QCOMPARE(OpenAndRead(b.db(), sql, true).size(), 1);
}

// A reader that fails (here: its temporary folder is a file) publishes nothing: the next shared query runs the
// selection itself, and the one after takes its rows.
void TestDb::sharedSelectionAfterAFailedReader()
{
    TestConnection c(CountingSelection());
    // This reading is not shared, so it leaves nothing behind for the shared queries below to
    // take.
    const QStringList expected = OpenAndRead(c.db(), kSelecaoContada, false);
    const QByteArray tmpdir = qgetenv("TMPDIR");
    const QString naoPasta = dir.Path(QStringLiteral("nao-e-pasta"));
    {
        QFile arquivo(naoPasta);
        QVERIFY(arquivo.open(QIODevice::WriteOnly));
    }
    // A path that names a regular file cannot contain other files, so creating the temporary file
    // fails.
    qputenv("TMPDIR", QFile::encodeName(naoPasta));
    try {
        OpenAndRead(c.db(), kSelecaoContada, true);
        QFAIL("read without a temporary folder");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("Temporary file of a query (create)")), qPrintable(e.Message()));
    }
    // An unset variable and an empty one are different: qgetenv returns a null array for the
    // first, and the variable is then removed again rather than set to nothing.
    if (tmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmpdir);
    // Read after the failed attempt, so whatever that attempt ran is left out of the difference.
    const Counters before = CountersOf(c);
    QCOMPARE(OpenAndRead(c.db(), kSelecaoContada, true), expected);
    QCOMPARE(CountersOf(c) - before, (Counters{1, kCountingRows}));
    // The counters stay at {1, 400} after this third query: it took the rows of the second and did
    // not reach the engine.
    QCOMPARE(OpenAndRead(c.db(), kSelecaoContada, true), expected);
    QCOMPARE(CountersOf(c) - before, (Counters{1, kCountingRows}));
}

// Two threads open the same shared selection of one transaction at once: one reads it, the other
// waits for it or takes it; both read every row, and the engine ran it once.
void TestDb::sharedSelectionOnTwoThreads()
{
    TestConnection c(CountingSelection());
    const QStringList expected = OpenAndRead(c.db(), kSelecaoContada, false);
    const Counters before = CountersOf(c);
    // Each thread writes to its own element, so no lock is needed. The results are compared after
    // both threads have ended, on the main thread.
    QStringList read[2];
    QString errors[2];
    {
        // The jthreads join when the vector is destroyed at the end of this block. The checks
        // below must stay outside it, or they would read results still being written.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                // An exception that left the thread's function would end the program, so the error
                // is carried out as text.
                try {
                    read[i] = OpenAndRead(c.db(), kSelecaoContada, true);
                } catch (const EDatabaseError& e) {
                    errors[i] = e.Message();
                }
            });
    }
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(errors[i].isEmpty(), qPrintable(errors[i]));
        QCOMPARE(read[i], expected);
    }
    QCOMPARE(CountersOf(c) - before, (Counters{1, kCountingRows}));
}

// A query waiting for the rows another query of its transaction reads answers its run's stop while it
// waits: a stop asked for on the token (a signal noted) ends the wait with the run's error while the
// reader still reads.
void TestDb::sharedSelectionWaitStops()
{
    std::atomic<int> checks{0};
    TSharedSelections selections;
    const QString text = QStringLiteral("SELECT 1 FROM RDB$DATABASE");
    const TSharedSelections::TClaim reader = selections.Claim(text);  // this thread reads it and never publishes
    QVERIFY(reader.reader);
    std::stop_source parar;
    const TParada parada{parar.get_token(), [&] {
                             ++checks;
                             throw EDatabaseError(QStringLiteral("parada pedida"));
                         }};
    QString error;
    std::thread waiter([&] {
        try {
            selections.Claim(text).selection->Await(parada);
        } catch (const EDatabaseError& e) {
            error = e.Message();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    QCOMPARE(checks.load(), 0);  // no stop asked for: it waits
    parar.request_stop();
    waiter.join();  // without the check it would wait for the reader for ever
    QCOMPARE(error, QStringLiteral("parada pedida"));
    QCOMPARE(checks.load(), 1);
    selections.Withdraw(text, reader.selection);
}

QTEST_GUILESS_MAIN(TestDb)

#include "tst_db.moc"
