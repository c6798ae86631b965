// The stock movement writer on a real branch file: the row it writes under several regional settings,
// company codes, quantities and product codes; one statement for all the movements of a toolkit
// object; errors passed on with nothing written.
#include "Errors.h"
#include "Fixtures.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "TestSupport.h"
#include "classConversao.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>

#include <bit>
#include <cmath>

namespace {

// The same double, bit for bit (QCOMPARE on doubles forgives the last digits).
bool SameDouble(const QVariant& stored, double expected)
{
    return stored.isValid() && stored.typeId() == QMetaType::Double &&
           std::bit_cast<quint64>(stored.toDouble()) == std::bit_cast<quint64>(expected);
}

QString DoubleText(const QVariant& v)
{
    return v.isValid() ? QString::number(v.toDouble(), 'g', 17) : QStringLiteral("<null>");
}

const QString kColumns = QStringLiteral(
    "CODEMPRESA, TIPOAGENTE, CODIGOAGENTE, DOCUMENTO, CODPROD, CODGRADE, DT_MOVIMENTO, TIPOMOV, QUANTIDADE, PRECOCUSTO, "
    "PRECOMEDIO, SALDOANTERIOR");

} // namespace

class TestMovimento : public QObject {
    Q_OBJECT

private slots:
    void init();
    void movementRow_data();
    void movementRow();
    void oneStatementForEveryMovement();
    void errorWritesNothing_data();
    void errorWritesNothing();
    void writesIntoTheConnectionItIsGiven();

private:
    std::unique_ptr<TestDir> dir;
    QString branch;
};

void TestMovimento::init()
{
    dir = std::make_unique<TestDir>();
    branch = NewBranchDatabase(dir->Path(QStringLiteral("FILIAL.FB")));
}

void TestMovimento::movementRow_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("dateSeparator");  // what the locale's short date format must use, as a premise
    QTest::addColumn<QString>("codEmpresa");
    QTest::addColumn<QString>("expectedEmpresa");
    QTest::addColumn<QString>("codProduto");
    QTest::addColumn<double>("estoque");
    QTest::addColumn<double>("custo");
    QTest::addColumn<double>("medio");

    // The worked example, under regional settings with "," or "." as decimal separator and with
    // "/", "." or "-" between day, month and year.
    for (const auto& [locale, separator] : {std::pair{"pt_BR", "/"}, {"en_US", "/"}, {"de_DE", "."}, {"nl_NL", "-"}, {"C", ""}})
        QTest::newRow(qPrintable(QStringLiteral("example [%1]").arg(QLatin1String(locale))))
            << locale << separator << "00" << "00" << "012345" << 12.5 << 3.0 << 2.75;

    QTest::newRow("empty company") << "pt_BR" << "/" << "" << "00" << "012345" << 1.0 << 1.0 << 1.0;
    QTest::newRow("blank company") << "pt_BR" << "/" << "  " << "00" << "012345" << 1.0 << 1.0 << 1.0;
    QTest::newRow("control characters only") << "pt_BR" << "/" << "\t\r" << "00" << "012345" << 1.0 << 1.0 << 1.0;
    QTest::newRow("leading blank kept") << "pt_BR" << "/" << " 1" << " 1" << "012345" << 1.0 << 1.0 << 1.0;
    QTest::newRow("other company") << "pt_BR" << "/" << "03" << "03" << "012345" << 1.0 << 1.0 << 1.0;

    QTest::newRow("zero") << "pt_BR" << "/" << "00" << "00" << "0" << 0.0 << 0.0 << 0.0;
    QTest::newRow("negative") << "pt_BR" << "/" << "00" << "00" << "0" << -3.0 << -0.5 << -1234.5;
    QTest::newRow("thousands [pt_BR]") << "pt_BR" << "/" << "00" << "00" << "0" << 1234.5 << 1234567.25 << 1234567.25;
    QTest::newRow("thousands [en_US]") << "en_US" << "/" << "00" << "00" << "0" << 1234.5 << 1234567.25 << 1234567.25;
    QTest::newRow("tiny [de_DE]") << "de_DE" << "." << "00" << "00" << "0" << 0.000001 << 0.000001 << 1e-300;
    QTest::newRow("seventeen digits") << "pt_BR" << "/" << "00" << "00" << "0" << 0.1 + 0.2 << 1.0 / 3.0 << 123456789012345678.0;

    // The product code comes from the source database: whatever it holds is written as it is.
    QTest::newRow("quote in code") << "pt_BR" << "/" << "00" << "00" << "0'1" << 1.0 << 1.0 << 1.0;
    QTest::newRow("statement in code") << "pt_BR" << "/" << "00" << "00" << "0');--" << 1.0 << 1.0 << 1.0;
    QTest::newRow("named parameter in code") << "pt_BR" << "/" << "00" << "00" << ":CODPROD" << 1.0 << 1.0 << 1.0;
}

void TestMovimento::movementRow()
{
    QFETCH(QString, locale);
    QFETCH(QString, dateSeparator);
    QFETCH(QString, codEmpresa);
    QFETCH(QString, expectedEmpresa);
    QFETCH(QString, codProduto);
    QFETCH(double, estoque);
    QFETCH(double, custo);
    QFETCH(double, medio);
    const LocaleScope scope(locale);
    const QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!dateSeparator.isEmpty() && !format.contains(dateSeparator))
        QSKIP(qPrintable(QStringLiteral("the locale %1 writes dates as %2 here").arg(locale, format)));

    TestConnection b(branch);
    b.ExecCommit(QStringLiteral("DELETE FROM MVGERAL"));
    const QDate before = QDate::currentDate();
    {
        TConversao conversao(&b.db());
        conversao.PGravaEstoqueProduto(b.db(), codEmpresa, codProduto, estoque, custo, medio);
    }
    const QDate after = QDate::currentDate();
    b.Commit();

    const auto rows = b.Rows(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM MVGERAL"));
    QCOMPARE(rows.size(), 1);
    const QVariantList& r = rows.first();
    QCOMPARE(r[0].toString(), expectedEmpresa);
    QCOMPARE(r[1].toString(), QStringLiteral("F"));
    QCOMPARE(r[2].toString(), QStringLiteral("000000"));
    // The document is the day of the movement as eight digits, day, month and year, whatever the
    // regional date separator; the movement date is that day, at no particular time.
    const QDate day = r[6].toDateTime().date();
    QVERIFY2(day >= before && day <= after, qPrintable(r[6].toString()));
    QCOMPARE(r[6].toDateTime().time(), QTime(0, 0));
    QCOMPARE(r[3].toString(), day.toString(QStringLiteral("ddMMyyyy")));
    QCOMPARE(r[4].toString(), codProduto);
    QCOMPARE(r[5].toString(), QStringLiteral("0000"));
    QCOMPARE(r[7].toString(), QStringLiteral("04"));
    QVERIFY2(SameDouble(r[8], estoque), qPrintable(DoubleText(r[8])));
    QVERIFY2(SameDouble(r[9], custo), qPrintable(DoubleText(r[9])));
    QVERIFY2(SameDouble(r[10], medio), qPrintable(DoubleText(r[10])));
    QVERIFY(!r[11].isValid());  // no other column is given
}

void TestMovimento::oneStatementForEveryMovement()
{
    // All the movements of one toolkit object run on one prepared statement: the server lists a
    // single movement statement for the connection, the same one after the first and the fourth.
    TestConnection b(branch);
    b.ExecCommit(QStringLiteral("DELETE FROM MVGERAL"));
    const QString statements = QStringLiteral(
        "SELECT MON$STATEMENT_ID FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION "
        "AND MON$SQL_TEXT STARTING WITH 'INSERT INTO MVGERAL'");
    TConversao conversao(&b.db());
    conversao.PGravaEstoqueProduto(b.db(), QStringLiteral("00"), QStringLiteral("000001"), 1, 2, 3);
    b.Commit();  // each transaction sees its own snapshot of the monitoring tables
    const auto first = b.Rows(statements);
    b.Commit();
    for (int i = 2; i <= 4; ++i)
        conversao.PGravaEstoqueProduto(b.db(), QStringLiteral("01"), QStringLiteral("00000%1").arg(i), i, i, i);
    b.Commit();
    const auto later = b.Rows(statements);
    b.Commit();
    QCOMPARE(first.size(), 1);
    QCOMPARE(later, first);

    // Every movement holds its own values and the fixed ones, also after the first.
    const auto rows = b.Rows(QStringLiteral("SELECT CODEMPRESA, TIPOAGENTE, CODIGOAGENTE, CODPROD, CODGRADE, TIPOMOV, QUANTIDADE "
                                            "FROM MVGERAL ORDER BY CODPROD"));
    QCOMPARE(rows.size(), 4);
    for (int i = 1; i <= 4; ++i) {
        const QVariantList& r = rows[i - 1];
        QCOMPARE(r[0].toString(), i == 1 ? QStringLiteral("00") : QStringLiteral("01"));
        QCOMPARE(r[1].toString(), QStringLiteral("F"));
        QCOMPARE(r[2].toString(), QStringLiteral("000000"));
        QCOMPARE(r[3].toString(), QStringLiteral("00000%1").arg(i));
        QCOMPARE(r[4].toString(), QStringLiteral("0000"));
        QCOMPARE(r[5].toString(), QStringLiteral("04"));
        QCOMPARE(r[6].toDouble(), double(i));
    }

    // The same product twice gives two movements: nothing is looked up or merged.
    conversao.PGravaEstoqueProduto(b.db(), QStringLiteral("00"), QStringLiteral("000001"), 1, 2, 3);
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL WHERE CODPROD = '000001'")).toInt(), 2);
}

void TestMovimento::errorWritesNothing_data()
{
    QTest::addColumn<QString>("breakBranch");
    QTest::addColumn<double>("estoque");
    QTest::addColumn<QString>("expected");
    QTest::newRow("constraint rejects the row") << "ALTER TABLE MVGERAL ADD CONSTRAINT CK_QTD CHECK (QUANTIDADE >= 0)" << -1.0
                                                << "Operation violates CHECK constraint CK_QTD";
    QTest::newRow("missing column") << "ALTER TABLE MVGERAL DROP TIPOMOV" << 1.0 << "TIPOMOV";
    QTest::newRow("missing table") << "DROP TABLE MVGERAL" << 1.0 << "MVGERAL";
}

void TestMovimento::errorWritesNothing()
{
    QFETCH(QString, breakBranch);
    QFETCH(double, estoque);
    QFETCH(QString, expected);
    TestConnection b(branch);
    b.ExecCommit(QStringLiteral("DELETE FROM MVGERAL"));
    b.ExecCommit(breakBranch);
    TConversao conversao(&b.db());
    try {
        conversao.PGravaEstoqueProduto(b.db(), QStringLiteral("00"), QStringLiteral("000001"), estoque, 1, 1);
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QVERIFY2(e.Message().contains(expected), qPrintable(e.Message()));
    }
    if (breakBranch.startsWith(QStringLiteral("DROP TABLE")))
        return;
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toInt(), 0);
    if (estoque < 0) {
        // The statement stays usable: the next movement of the same object is written.
        conversao.PGravaEstoqueProduto(b.db(), QStringLiteral("00"), QStringLiteral("000002"), 5, 1, 1);
        QCOMPARE(b.Value(QStringLiteral("SELECT CODPROD FROM MVGERAL")).toString(), QStringLiteral("000002"));
    }
}

void TestMovimento::writesIntoTheConnectionItIsGiven()
{
    const QString other = NewBranchDatabase(dir->Path(QStringLiteral("OUTRA.FB")));
    TestConnection b(branch);
    TestConnection o(other);
    b.ExecCommit(QStringLiteral("DELETE FROM MVGERAL"));
    o.ExecCommit(QStringLiteral("DELETE FROM MVGERAL"));
    TConversao conversao(&b.db());
    conversao.PGravaEstoqueProduto(o.db(), QStringLiteral("00"), QStringLiteral("000001"), 1, 1, 1);
    conversao.PGravaEstoqueProduto(b.db(), QStringLiteral("00"), QStringLiteral("000002"), 1, 1, 1);
    conversao.PGravaEstoqueProduto(o.db(), QStringLiteral("00"), QStringLiteral("000003"), 1, 1, 1);
    const auto codes = [](TestConnection& c) {
        QStringList list;
        for (const auto& row : c.Rows(QStringLiteral("SELECT CODPROD FROM MVGERAL ORDER BY CODPROD")))
            list << row.first().toString();
        return list;
    };
    QCOMPARE(codes(o), (QStringList{"000001", "000003"}));
    QCOMPARE(codes(b), QStringList{"000002"});
}

QTEST_GUILESS_MAIN(TestMovimento)
#include "tst_movimento.moc"
