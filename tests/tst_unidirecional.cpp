// A unidirectional query counted by Last and read again from First: the rows it writes to a temporary
// file come back exactly as a query that keeps its rows in memory reads them.
#include "Errors.h"
#include "Fixtures.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"

#include <QTest>

namespace {

// Every field of the current row as text, blobs included.
QString Linha(TIBQuery& q)
{
    QStringList valores;
    for (int i = 0; i < q.FieldCount(); ++i)
        valores << (q.Fields(i).IsNull() ? QStringLiteral("<null>") : q.Fields(i).AsString());
    return valores.join(u'|');
}

QStringList LeTudo(TIBQuery& q)
{
    QStringList linhas;
    for (; !q.Eof(); q.Next())
        linhas << Linha(q);
    return linhas;
}

} // namespace

class TestUnidirecional : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lastThenFirstReadsEveryRowAgain_data();
    void lastThenFirstReadsEveryRowAgain();
    void lastAfterSomeRowsKeepsTheRest();
    void emptySelection();
    void closeForgetsTheRows();

private:
    TestDir dir;
    QString banco;
};

void TestUnidirecional::initTestCase()
{
    banco = NewSourceDatabase(dir.Path(QStringLiteral("LEITURA.FB")));
    TestConnection c(banco);
    c.ExecCommit(QStringLiteral("CREATE TABLE T (N INTEGER, TEXTO VARCHAR(8000), FIXO CHAR(3), VALOR NUMERIC(15,2), DATA DATE, "
                                "MEMO BLOB SUB_TYPE 1)"));
    // Long texts make the file hold several of the pieces it is read in; NULLs and blobs on some rows.
    for (int n = 0; n < 700; ++n) {
        const QVariant texto = n % 11 == 5 ? QVariant() : QVariant(QString(n % 3 == 0 ? 7000 : n % 50, QChar(u'a' + n % 26)) + QString::fromUtf8("çã"));
        const QVariant memo = n % 3 == 0 ? QVariant(QStringLiteral("memo %1 – fim").arg(n)) : QVariant();
        c.Exec(QStringLiteral("INSERT INTO T VALUES (:N, :T, :F, :V, :D, :M)"),
               {n, texto, QStringLiteral("F%1").arg(n % 10), n * 1.25, QDateTime(QDate(2020, 1, 1).addDays(n), QTime(), Qt::UTC), memo});
    }
    c.Commit();
}

void TestUnidirecional::lastThenFirstReadsEveryRowAgain_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("rows");
    QTest::newRow("all rows, several pieces") << "" << 700;
    QTest::newRow("one row") << "WHERE N = 42" << 1;
    QTest::newRow("short rows only") << "WHERE MOD(N, 3) <> 0" << 466;
}

void TestUnidirecional::lastThenFirstReadsEveryRowAgain()
{
    QFETCH(QString, where);
    QFETCH(int, rows);
    TestConnection c(banco);
    const QString sql = QStringLiteral("SELECT * FROM T %1 ORDER BY N").arg(where);
    TIBQuery memoria;
    memoria.SetDatabase(&c.db());
    memoria.SQL().SetText(sql);
    memoria.Open();
    const QStringList esperadas = LeTudo(memoria);
    QCOMPARE(esperadas.size(), rows);

    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SetUniDirectional(true);
    q.SQL().SetText(sql);
    q.Open();
    q.Last();
    QCOMPARE(q.RecordCount(), rows);
    QVERIFY(q.Eof());
    QCOMPARE(Linha(q), esperadas.last());  // the last row is current
    q.First();
    QVERIFY(!q.Eof());
    QCOMPARE(LeTudo(q), esperadas);
    // At the end the last row stays current, and Next does nothing more.
    QCOMPARE(Linha(q), esperadas.last());
    q.Next();
    QVERIFY(q.Eof());
    QCOMPARE(q.RecordCount(), rows);
    // A second pass reads the same rows again.
    q.First();
    QCOMPARE(LeTudo(q), esperadas);
}

void TestUnidirecional::lastAfterSomeRowsKeepsTheRest()
{
    TestConnection c(banco);
    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SetUniDirectional(true);
    q.SQL().SetText(QStringLiteral("SELECT N FROM T ORDER BY N"));
    q.Open();
    for (int i = 0; i < 10; ++i)
        q.Next();
    QCOMPARE(q.Fields(0).AsInteger(), 10);
    q.Last();
    QCOMPARE(q.RecordCount(), 700);
    QCOMPARE(q.Fields(0).AsInteger(), 699);
    // The rows before the one that was current are gone.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, q.First());
}

void TestUnidirecional::emptySelection()
{
    TestConnection c(banco);
    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SetUniDirectional(true);
    q.SQL().SetText(QStringLiteral("SELECT * FROM T WHERE N < 0"));
    q.Open();
    q.Last();
    QCOMPARE(q.RecordCount(), 0);
    QVERIFY(q.Eof());
    q.First();
    QVERIFY(q.Eof());
    QVERIFY(q.Fields(0).IsNull());
}

void TestUnidirecional::closeForgetsTheRows()
{
    TestConnection c(banco);
    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SetUniDirectional(true);
    q.SQL().SetText(QStringLiteral("SELECT N FROM T WHERE N < 5 ORDER BY N"));
    q.Open();
    q.Last();
    q.Close();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, q.First());
    q.SQL().SetText(QStringLiteral("SELECT N FROM T WHERE N >= 695 ORDER BY N"));
    q.Open();
    q.Last();
    QCOMPARE(q.RecordCount(), 5);
    q.First();
    QCOMPARE(q.Fields(0).AsInteger(), 695);
}

QTEST_GUILESS_MAIN(TestUnidirecional)
#include "tst_unidirecional.moc"
