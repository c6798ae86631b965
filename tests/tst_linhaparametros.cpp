// What the insert batch writes through, on real files: the query's row of parameters (its slots,
// their declared types and values, a row put back), and the order of the rows when a block of them
// cannot be used.
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "InsertBatch.h"
#include "TestSupport.h"

#include <QTest>

#include <string>
#include <vector>

namespace {

// Firebird's type codes (without the null bit), as the server describes slots, and a charset id.
constexpr unsigned kVarying = 448, kDouble = 480, kLong = 496, kInt64 = 580;
constexpr unsigned kWin1252 = 53;

} // namespace

class TestLinhaParametros : public QObject {
    Q_OBJECT

private slots:
    void rowOfParametersOfAQuery();
    void rowsAfterAFailedBlockKeepTheirOrder();
    void aKeptValueSetFromABlobGoesWithItsRow();

private:
    TestDir dir;
};

// The query's row of parameters: a slot per place in the text (a name written twice takes two),
// the types the server declares for them, the values as set, and a row put back writes those values.
void TestLinhaParametros::rowOfParametersOfAQuery()
{
    const QString path = dir.Path(QStringLiteral("linha.fdb"));
    CreateWithTable({path}, QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL, NOME VARCHAR(10), VALOR NUMERIC(15, 2), COPIA INTEGER)"));
    TestConnection c(path);
    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SQL().SetText(QStringLiteral("INSERT INTO T (ID, NOME, VALOR, COPIA) VALUES (:ID, :NOME, :VALOR, :ID)"));
    QCOMPARE(q.ParamSlotCount(), 4u);
    const TParamLayout layout = q.PrepareParamLayout();
    QCOMPARE(layout.names, (QStringList{QStringLiteral("ID"), QStringLiteral("NOME"), QStringLiteral("VALOR"), QStringLiteral("ID")}));
    QCOMPARE(layout.marks.size(), size_t{4});
    for (const qsizetype mark : layout.marks)
        QCOMPARE(layout.text.at(mark), QChar(u'?'));
    QCOMPARE(layout.declared.size(), size_t{4});
    QCOMPARE(layout.declared[0].type, kLong);
    QCOMPARE(layout.declared[1].type, kVarying);
    QCOMPARE(layout.declared[1].length, 10u);
    QCOMPARE(layout.declared[1].charSet, kWin1252);
    QCOMPARE(layout.declared[2].type, kDouble);  // dialect 1: a double with a scale
    QCOMPARE(layout.declared[2].scale, -2);

    q.ParamByName(QStringLiteral("ID")).SetAsInteger(1);
    q.ParamByName(QStringLiteral("NOME")).SetAsString(QStringLiteral("ação"));
    const TParamValue id = q.ParamSlotValue(0);
    QCOMPARE(id.type.type, kInt64);
    QVERIFY(!id.isNull);
    QCOMPARE(q.ParamSlotValue(3).bytes, id.bytes);  // the same name, the same value
    const TParamValue nome = q.ParamSlotValue(1);
    QCOMPARE(nome.type.type, kVarying);
    QCOMPARE(QByteArray(nome.bytes.data(), static_cast<qsizetype>(nome.bytes.size())), QByteArray("\x04\x00" "a\xe7\xe3o", 6));
    QVERIFY(q.ParamSlotValue(2).isNull);  // never set
    q.ExecSQL();

    // A row taken, then put back after other values were set: ExecSQL writes the row taken.
    std::vector<std::string> bytes;
    std::vector<TParamValue> row;
    q.ParamByName(QStringLiteral("ID")).SetAsInteger(2);
    q.ParamByName(QStringLiteral("VALOR")).SetAsFloat(12.5);
    for (unsigned i = 0; i < q.ParamSlotCount(); ++i)
        bytes.emplace_back(q.ParamSlotValue(i).bytes);
    for (unsigned i = 0; i < q.ParamSlotCount(); ++i)
        row.push_back({q.ParamSlotValue(i).type, q.ParamSlotValue(i).isNull, bytes[i]});
    q.ParamByName(QStringLiteral("ID")).SetAsInteger(99);
    q.ParamByName(QStringLiteral("NOME")).Clear();
    q.ParamByName(QStringLiteral("VALOR")).SetAsString(QStringLiteral("1"));
    for (unsigned i = 0; i < q.ParamSlotCount(); ++i)
        q.SetParamSlotValue(i, row[i]);
    q.ExecSQL();
    c.Commit();
    const QList<QVariantList> rows = c.Rows(QStringLiteral("SELECT ID, NOME, VALOR, COPIA FROM T ORDER BY ID"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], (QVariantList{1, QStringLiteral("ação"), QVariant(), 1}));
    QCOMPARE(rows[1][0].toInt(), 2);
    QCOMPARE(rows[1][1].toString(), QStringLiteral("ação"));
    QCOMPARE(rows[1][2].toDouble(), 12.5);
    QCOMPARE(rows[1][3].toInt(), 2);
}

// When a block cannot be used (its routine does not compile), every row goes on its own through the
// query, in the order given: those held after the failed block first, then the later ones.
void TestLinhaParametros::rowsAfterAFailedBlockKeepTheirOrder()
{
    const QString path = dir.Path(QStringLiteral("ordem.fdb"));
    CreateWithTable({path}, QStringLiteral("CREATE TABLE T (SEQ INTEGER, ID INTEGER NOT NULL, B BLOB SUB_TYPE 0)"));
    {
        TestConnection c(path);
        c.ExecCommit(QStringLiteral("CREATE GENERATOR G_SEQ"));
        c.ExecCommit(QStringLiteral("CREATE TRIGGER T_SEQ FOR T BEFORE INSERT AS BEGIN NEW.SEQ = GEN_ID(G_SEQ, 1); END"));
    }
    TestConnection c(path);
    c.db().SetRowsPerCall(8);
    TIBQuery q;
    q.SetDatabase(&c.db());
    // RETURNING without INTO runs on its own, but not inside a routine.
    q.SQL().SetText(QStringLiteral("INSERT INTO T (ID, B) VALUES (:ID, :B) RETURNING SEQ"));
    constexpr int kRows = 10;
    const QByteArray photo(40000, '\x5a');  // in two pieces: three places of a block of eight
    TIBInsertBatch batch(q);
    QCOMPARE(batch.RowsPerCall(), 8);
    qint64 written = 0;
    for (int k = 1; k <= kRows; ++k) {
        q.ParamByName(QStringLiteral("ID")).SetAsInteger(k);
        q.ParamByName(QStringLiteral("B")).SetAsVariant(QVariant(photo));
        written += batch.Add();
    }
    written += batch.Flush();
    QCOMPARE(written, qint64(kRows));
    QCOMPARE(batch.RowsInBlocks(), qint64(0));
    c.Commit();
    const QList<QVariantList> rows = c.Rows(QStringLiteral("SELECT SEQ, ID, CHAR_LENGTH(B) FROM T ORDER BY SEQ"));
    QCOMPARE(rows.size(), kRows);
    for (int k = 1; k <= kRows; ++k)
        QCOMPARE(rows[k - 1], (QVariantList{k, k, photo.size()}));
}

// A kept parameter whose value was taken from a blob (its content) into a text column: its rows go
// on their own, with the value as a single execution writes it, never as bytes laid in a text slot
// (where content led by "\x02\x00" was taken for a length, and the column got "ab").
void TestLinhaParametros::aKeptValueSetFromABlobGoesWithItsRow()
{
    const QString path = dir.Path(QStringLiteral("mantido_blob.fdb"));
    CreateWithTable({path}, QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL, EMPRESA VARCHAR(20) CHARACTER SET OCTETS)"));
    TestConnection c(path);
    c.db().SetRowsPerCall(10);
    TIBQuery memo;
    memo.SetDatabase(&c.db());
    memo.SQL().SetText(QStringLiteral("SELECT CAST(x'02006162' AS BLOB SUB_TYPE 0) FROM RDB$DATABASE"));
    memo.Open();
    const QByteArray content("\x02\x00" "ab", 4);
    QCOMPARE(memo.Fields(0).AsBytes(), content);
    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SQL().SetText(QStringLiteral("INSERT INTO T (ID, EMPRESA) VALUES (:ID, :EMPRESA)"));
    TIBInsertBatch batch(q);
    batch.KeepsValue(QStringLiteral("EMPRESA"));
    constexpr int kRows = 25;
    qint64 written = 0;
    for (int k = 1; k <= kRows; ++k) {
        q.ParamByName(QStringLiteral("ID")).SetAsInteger(k);
        q.ParamByName(QStringLiteral("EMPRESA")).Assign(memo.Fields(0));
        written += batch.Add();
    }
    written += batch.Flush();
    QCOMPARE(written, qint64(kRows));
    c.Commit();
    const QList<QVariantList> rows = c.Rows(QStringLiteral("SELECT ID, EMPRESA FROM T ORDER BY ID"));
    QCOMPARE(rows.size(), kRows);
    for (int k = 1; k <= kRows; ++k) {
        QCOMPARE(rows[k - 1][0].toInt(), k);
        QCOMPARE(rows[k - 1][1].toByteArray(), content);
    }
}

QTEST_GUILESS_MAIN(TestLinhaParametros)
#include "tst_linhaparametros.moc"
