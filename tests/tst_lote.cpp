// The insert batch's block built from values, without a database: the text of a block of rows
// (the statement as a routine, each place's flag and values) and its message (which place holds
// what, the types the values travel in, the bytes).
#include "BatchMessage.h"
#include "BatchText.h"
#include "ParamRewriter.h"

#include <QTest>

#include <cstring>

namespace {

// Firebird's type codes (without the null bit) and the text blob's sub-type, as the server describes slots.
constexpr unsigned kVarying = 448, kText = 452, kDouble = 480, kFloat = 482, kLong = 496, kShort = 500, kTimestamp = 510,
                   kBlob = 520, kArray = 540, kDate = 570, kInt64 = 580, kBoolean = 32764;
constexpr int kTextBlob = 1;
constexpr unsigned kWin1252 = 53, kUtf8 = 4, kSjis = 5, kOctets = 1;

const QHash<unsigned, TCharsetInfo> kCharsets{{kWin1252, {QStringLiteral("WIN1252"), 1}},
                                              {kUtf8, {QStringLiteral("UTF8"), 4}},
                                              {kSjis, {QStringLiteral("SJIS_0208"), 2}},
                                              {kOctets, {QStringLiteral("OCTETS"), 1}}};

// The description a statement gives of its slots, from its text (named parameters) and their types.
TParamLayout LayoutOf(const QString& sql, const std::vector<TSqlType>& declared)
{
    const RewrittenStatement rewritten = RewriteNamedParameters(sql);
    return {rewritten.text, std::vector<qsizetype>(rewritten.marks.cbegin(), rewritten.marks.cend()), rewritten.names, declared};
}

// INSERT INTO T (ID, NOME, EMPRESA, M): an integer, a text, a kept code and a memo, in WIN1252.
TBlockShape FourColumns()
{
    const auto shape = batchtext::ShapeOf(LayoutOf(QStringLiteral("INSERT INTO T (ID, NOME, EMPRESA, M) VALUES (:ID, :NOME, :EMPRESA, :M);"),
                                                   {{kLong, 0, 4, 0, 0}, {kVarying, 0, 30, 0, kWin1252}, {kText, 0, 2, 0, kWin1252},
                                                    {kBlob, kTextBlob, 8, 0, kWin1252}}),
                                          kCharsets, {QStringLiteral("empresa")});
    return shape.value_or(TBlockShape{});
}

TBatchValue Value(const TSqlType& type, const QByteArray& bytes)
{
    TBatchValue v;
    v.type = type;
    v.isNull = false;
    v.bytes.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return v;
}

// A VARYING as a parameter holds it: its length, then its bytes.
TBatchValue Varying(const QByteArray& text, unsigned capacity = 32)
{
    const auto length = static_cast<quint16>(text.size());
    return Value({kVarying, 0, capacity, 0, kWin1252}, QByteArray(reinterpret_cast<const char*>(&length), 2) + text);
}

TBatchValue Int64(qint64 n)
{
    return Value({kInt64, 0, 8, 0, 0}, QByteArray(reinterpret_cast<const char*>(&n), 8));
}

// Offsets of a message laid out one slot after the other, each followed by its null indicator.
struct Offsets {
    std::vector<unsigned> values, nulls;
    unsigned length = 0;
};
Offsets Sequential(const std::vector<TSqlType>& types)
{
    Offsets o;
    for (const TSqlType& t : types) {
        o.values.push_back(o.length);
        o.length += t.length + (t.type == kVarying ? 2 : 0);
        o.nulls.push_back(o.length);
        o.length += 2;
    }
    return o;
}

qint16 Short(const std::vector<unsigned char>& buffer, unsigned at)
{
    qint16 v;
    std::memcpy(&v, buffer.data() + at, 2);
    return v;
}

QByteArray VaryingAt(const std::vector<unsigned char>& buffer, unsigned at)
{
    return QByteArray(reinterpret_cast<const char*>(buffer.data() + at + 2), Short(buffer, at));
}

} // namespace

class TestLote : public QObject {
    Q_OBJECT

private slots:
    void declaredTypes_data();
    void declaredTypes();
    void shapeOfAStatement();
    void statementsWithoutBlocks_data();
    void statementsWithoutBlocks();
    void textOfABlock();
    void textWithinItsBudget();
    void longBlobsInPieces_data();
    void longBlobsInPieces();
    void placesLayoutAndMessage();
};

void TestLote::declaredTypes_data()
{
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<int>("subType");
    QTest::addColumn<unsigned>("length");
    QTest::addColumn<int>("scale");
    QTest::addColumn<unsigned>("charSet");
    QTest::addColumn<QString>("declared");
    QTest::newRow("VARCHAR in WIN1252") << kVarying << 0 << 30u << 0 << kWin1252 << QStringLiteral("VARCHAR(30) CHARACTER SET WIN1252");
    QTest::newRow("VARCHAR in UTF8: characters, not bytes") << kVarying << 0 << 120u << 0 << kUtf8 << QStringLiteral("VARCHAR(30) CHARACTER SET UTF8");
    QTest::newRow("CHAR of unknown charset") << kText << 0 << 2u << 0 << 99u << QStringLiteral("CHAR(2)");
    QTest::newRow("CHAR of no length") << kText << 0 << 0u << 0 << kWin1252 << QStringLiteral("CHAR(1) CHARACTER SET WIN1252");
    QTest::newRow("SMALLINT") << kShort << 0 << 2u << 0 << 0u << QStringLiteral("SMALLINT");
    QTest::newRow("NUMERIC(4,2) as SMALLINT") << kShort << 0 << 2u << -2 << 0u << QStringLiteral("NUMERIC(4, 2)");
    QTest::newRow("NUMERIC(9,3) as INTEGER") << kLong << 0 << 4u << -3 << 0u << QStringLiteral("NUMERIC(9, 3)");
    QTest::newRow("NUMERIC(18,4) as BIGINT") << kInt64 << 0 << 8u << -4 << 0u << QStringLiteral("NUMERIC(18, 4)");
    // Dialect 1 stores NUMERIC(15,2) as a double with a scale: declared as what it is stored as.
    QTest::newRow("dialect-1 NUMERIC(15,2)") << kDouble << 0 << 8u << -2 << 0u << QStringLiteral("DOUBLE PRECISION");
    QTest::newRow("FLOAT") << kFloat << 0 << 4u << 0 << 0u << QStringLiteral("FLOAT");
    QTest::newRow("TIMESTAMP") << kTimestamp << 0 << 8u << 0 << 0u << QStringLiteral("TIMESTAMP");
    QTest::newRow("DATE") << kDate << 0 << 4u << 0 << 0u << QStringLiteral("DATE");
    QTest::newRow("BOOLEAN") << kBoolean << 0 << 1u << 0 << 0u << QStringLiteral("BOOLEAN");
    QTest::newRow("text blob") << kBlob << kTextBlob << 8u << 0 << kWin1252 << QStringLiteral("BLOB SUB_TYPE 1 CHARACTER SET WIN1252");
    QTest::newRow("binary blob") << kBlob << 0 << 8u << 0 << kOctets << QStringLiteral("BLOB SUB_TYPE 0");
    QTest::newRow("array: not declarable") << kArray << 0 << 8u << 0 << 0u << QString();
}

void TestLote::declaredTypes()
{
    QFETCH(unsigned, type);
    QFETCH(int, subType);
    QFETCH(unsigned, length);
    QFETCH(int, scale);
    QFETCH(unsigned, charSet);
    QFETCH(QString, declared);
    const auto found = kCharsets.constFind(charSet);
    QCOMPARE(batchtext::DeclaredType({type, subType, length, scale, charSet}, found != kCharsets.cend() ? &*found : nullptr), declared);
}

// The shape keeps the statement's text around its slots, carries the kept values once and gives
// each blob column a variable for its pieces.
void TestLote::shapeOfAStatement()
{
    const TBlockShape shape = FourColumns();
    QCOMPARE(shape.Slots(), 4u);
    QCOMPARE(shape.bodyParts, (std::vector<QString>{QStringLiteral("INSERT INTO T (ID, NOME, EMPRESA, M) VALUES ("), QStringLiteral(", "),
                                                    QStringLiteral(", "), QStringLiteral(", "), QStringLiteral(")")}));
    QCOMPARE(shape.keptSlots, std::vector<unsigned>{2});
    QCOMPARE(shape.kept, (std::vector<int>{-1, -1, 0, -1}));
    QCOMPARE(shape.rowSlots, (std::vector<unsigned>{0, 1, 3}));
    QCOMPARE(shape.accumulator, (std::vector<int>{-1, -1, -1, 0}));
    QCOMPARE(shape.declarations[1], QStringLiteral("VARCHAR(30) CHARACTER SET WIN1252"));

    // A kept blob goes with each row; past fourteen blob columns, the others have no variable.
    std::vector<TSqlType> blobs(16, TSqlType{kBlob, 0, 8, 0, kOctets});
    QStringList names;
    for (int i = 0; i < 16; ++i)
        names << QStringLiteral(":B%1").arg(i);
    const auto many = batchtext::ShapeOf(LayoutOf(QStringLiteral("INSERT INTO T VALUES (%1)").arg(names.join(u',')), blobs), kCharsets,
                                         {QStringLiteral("B0")});
    QVERIFY(many);
    QVERIFY(many->keptSlots.empty());
    QCOMPARE(many->accumulator[13], 13);
    QCOMPARE(many->accumulator[14], -1);
    QCOMPARE(many->accumulator[15], -1);
}

void TestLote::statementsWithoutBlocks_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("declaredType");
    QTest::newRow("no parameters") << QStringLiteral("DELETE FROM T") << -1;
    QTest::newRow("starts with a parameter") << QStringLiteral(":X") << int(kLong);
    QTest::newRow("a type a block cannot declare") << QStringLiteral("INSERT INTO T VALUES (:A)") << int(kArray);
}

void TestLote::statementsWithoutBlocks()
{
    QFETCH(QString, sql);
    QFETCH(int, declaredType);
    std::vector<TSqlType> declared;
    if (declaredType >= 0)
        declared.push_back({static_cast<unsigned>(declaredType), 0, 8, 0, 0});
    QVERIFY(!batchtext::ShapeOf(LayoutOf(sql, declared), kCharsets, {}));
    // Slots that the text does not name alike.
    QVERIFY(!batchtext::ShapeOf(LayoutOf(QStringLiteral("INSERT INTO T VALUES (:A, :B)"), {{kLong, 0, 4, 0, 0}}), kCharsets, {}));
}

// The whole text of a block of two places: the kept value once, each place's flag and values, the
// statement as a routine, and the calls (the memo's from its pieces when the flag says so).
void TestLote::textOfABlock()
{
    const TBlockShape shape = FourColumns();
    const QString expected = QStringLiteral(
        "EXECUTE BLOCK (K0 CHAR(2) CHARACTER SET WIN1252 = ?, "
        "F0 SMALLINT = ?, A0_0 INTEGER = ?, A0_1 VARCHAR(30) CHARACTER SET WIN1252 = ?, A0_3 BLOB SUB_TYPE 1 CHARACTER SET WIN1252 = ?, "
        "F1 SMALLINT = ?, A1_0 INTEGER = ?, A1_1 VARCHAR(30) CHARACTER SET WIN1252 = ?, A1_3 BLOB SUB_TYPE 1 CHARACTER SET WIN1252 = ?)\n"
        "AS\n"
        "DECLARE B0 BLOB SUB_TYPE 1 CHARACTER SET WIN1252;\n"
        "DECLARE PROCEDURE R (P0 INTEGER, P1 VARCHAR(30) CHARACTER SET WIN1252, P2 CHAR(2) CHARACTER SET WIN1252, "
        "P3 BLOB SUB_TYPE 1 CHARACTER SET WIN1252) AS BEGIN\n"
        "INSERT INTO T (ID, NOME, EMPRESA, M) VALUES (:P0, :P1, :P2, :P3);\n"
        "END\n"
        "BEGIN\n"
        "IF (F0 > 0) THEN EXECUTE PROCEDURE R(:A0_0, :A0_1, :K0, IIF(BIN_AND(F0, 2) = 0, :A0_3, B0));\n"
        "ELSE IF (F0 = -2) THEN B0 = :A0_3;\n"
        "ELSE IF (F0 = -3) THEN B0 = B0 || :A0_3;\n"
        "IF (F1 > 0) THEN EXECUTE PROCEDURE R(:A1_0, :A1_1, :K0, IIF(BIN_AND(F1, 2) = 0, :A1_3, B0));\n"
        "ELSE IF (F1 = -2) THEN B0 = :A1_3;\n"
        "ELSE IF (F1 = -3) THEN B0 = B0 || :A1_3;\n"
        "END");
    QCOMPARE(batchtext::BlockText(shape, 2), expected);
    // One parameter per kept value and per slot of each place, as many as the message has slots.
    for (const size_t places : {size_t{1}, size_t{8}, size_t{300}})
        QCOMPARE(static_cast<size_t>(batchtext::BlockText(shape, places).count(QStringLiteral("= ?"))), batchmessage::MessageSlots(shape, places));
}

// The places a block's text holds keep it within the budget, and the largest block takes them all.
void TestLote::textWithinItsBudget()
{
    const TBlockShape shape = FourColumns();
    for (const qsizetype budget : {qsizetype{4096}, qsizetype{64 << 10}, batchtext::kTextBudget}) {
        const size_t places = batchtext::PlacesWithin(shape, 1000, budget);
        QVERIFY2(places > 1, qPrintable(QString::number(budget)));
        QVERIFY(batchtext::BlockText(shape, places).size() <= budget);
        QVERIFY(batchtext::BlockText(shape, places + 50).size() > budget);
    }
    QCOMPARE(batchtext::PlacesWithin(shape, 1000, 10), size_t{1});  // at least one
}

void TestLote::longBlobsInPieces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<unsigned>("charSet");
    QTest::addColumn<int>("subType");
    QTest::addColumn<bool>("inPieces");
    QByteArray utf8;
    while (utf8.size() < 70000)
        utf8 += QStringLiteral("çã€").toUtf8();
    QTest::newRow("UTF-8 text, cut between characters") << utf8 << kUtf8 << kTextBlob << true;
    QTest::newRow("WIN1252 text, one byte per character") << QByteArray(40000, '\xe7') << kWin1252 << kTextBlob << true;
    QTest::newRow("binary") << QByteArray(65531, '\x80') << kOctets << 0 << true;
    QTest::newRow("two bytes per character: whole, by id") << QByteArray(40000, 'a') << kSjis << kTextBlob << false;
    QTest::newRow("past what a block carries") << QByteArray(int(batchmessage::kLongInBlock) + 1, 'x') << kOctets << 0 << false;
}

// A long blob's pieces fit a VARCHAR slot each, never split a UTF-8 character, and make the whole.
void TestLote::longBlobsInPieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(unsigned, charSet);
    QFETCH(int, subType);
    QFETCH(bool, inPieces);
    const TBlockShape shape = FourColumns();
    const TBatchValue v = Value({kBlob, subType, 8, 0, charSet}, bytes);
    QCOMPARE(batchmessage::InPieces(shape, 3, v), inPieces);
    QVERIFY(!batchmessage::InPieces(shape, 1, v));  // a column without a variable to join them in
    const bool utf8 = batchmessage::Utf8Text(v.type);
    QCOMPARE(utf8, charSet == kUtf8);
    QByteArray joined;
    unsigned count = 0;
    for (size_t from = 0; from < v.bytes.size(); ++count) {
        const size_t to = batchmessage::PieceEnd(v.bytes, from, utf8);
        QVERIFY(to > from && to - from <= 32765);
        if (utf8 && to < v.bytes.size())
            QVERIFY((static_cast<unsigned char>(v.bytes[to]) & 0xC0) != 0x80);
        joined += QByteArray(v.bytes.data() + from, static_cast<qsizetype>(to - from));
        from = to;
    }
    QCOMPARE(joined, bytes);
    QCOMPARE(batchmessage::Pieces(v.bytes, utf8), count);
    QVERIFY(count >= static_cast<unsigned>((bytes.size() + 32764) / 32765));
}

// Two rows in a block of five places: the first on its own place, the second after the two pieces
// of its memo; the message's layout and bytes follow.
void TestLote::placesLayoutAndMessage()
{
    const TBlockShape shape = FourColumns();
    const QByteArray memo = QByteArray(40000, 'm') + "fim";
    std::vector<TBatchRow> rows(2);
    rows[0].values = {Int64(7), Varying("a\xe7\xe3o"), Varying("00"), Value({kBlob, kTextBlob, 8, 0, kWin1252}, "memo")};
    rows[1].values = {Int64(8), TBatchValue{}, Varying("00"), Value({kBlob, kTextBlob, 8, 0, kWin1252}, memo)};
    rows[1].values[3].pieces = batchmessage::Pieces(rows[1].values[3].bytes, false);
    QCOMPARE(rows[1].values[3].pieces, 2u);
    rows[1].places = 3;

    std::vector<TBlockPlace> places(5);
    batchmessage::PlaceRows(shape, rows.data(), rows.size(), places);
    const std::vector<qint16> flags{1, -2, -3, 1 | 2, 0};
    for (size_t r = 0; r < places.size(); ++r)
        QCOMPARE(places[r].flag, flags[r]);
    QCOMPARE(places[0].row, &rows[0]);
    QCOMPARE(places[1].pieceSlot, 3);
    QCOMPARE(places[2].to, size_t(memo.size()));
    QCOMPARE(places[3].row, &rows[1]);
    QVERIFY(!places[4].row);

    std::vector<TSqlType> types;
    QVERIFY(batchmessage::LayOut(shape, rows[0], places, types));  // laid out for the first time
    QCOMPARE(types.size(), batchmessage::MessageSlots(shape, 5));
    QCOMPARE(types.size(), size_t{1 + 5 * 4});
    QVERIFY(!batchmessage::LayOut(shape, rows[0], places, types));  // the same types: the same layout
    // A memo inline travels as text of its charset; a place's unused slots and the pieces' other slots as a null text.
    const TSqlType memoInline = types[1 + 3];
    QCOMPARE(memoInline.type, kVarying);
    QCOMPARE(memoInline.charSet, kWin1252);
    QCOMPARE(types[1 + 4 + 1], batchmessage::kUnused);
    QVERIFY(types[1 + 4 + 3].length >= 32765);

    const Offsets o = Sequential(types);
    std::vector<unsigned char> buffer(o.length, 0xAA);
    batchmessage::Fill(shape, rows[0], places, o.values, o.nulls, buffer.data());
    QCOMPARE(Short(buffer, o.nulls[0]), qint16(0));
    QCOMPARE(VaryingAt(buffer, o.values[0]), QByteArray("00"));  // the kept value, once
    for (size_t r = 0; r < 5; ++r)
        QCOMPARE(Short(buffer, o.values[1 + r * 4]), flags[r]);
    qint64 id = 0;
    std::memcpy(&id, buffer.data() + o.values[1 + 1], 8);
    QCOMPARE(id, qint64(7));
    QCOMPARE(VaryingAt(buffer, o.values[1 + 2]), QByteArray("a\xe7\xe3o"));
    QCOMPARE(VaryingAt(buffer, o.values[1 + 3]), QByteArray("memo"));
    QCOMPARE(VaryingAt(buffer, o.values[1 + 4 + 3]) + VaryingAt(buffer, o.values[1 + 8 + 3]), memo);
    QCOMPARE(Short(buffer, o.nulls[1 + 4 + 1]), qint16(-1));   // a piece's place: the row's other values null
    QCOMPARE(Short(buffer, o.nulls[1 + 12 + 2]), qint16(-1));  // the row's NULL
    QCOMPARE(Short(buffer, o.nulls[1 + 12 + 3]), qint16(-1));  // its memo comes from the pieces
    std::memcpy(&id, buffer.data() + o.values[1 + 12 + 1], 8);
    QCOMPARE(id, qint64(8));
    for (size_t q = 1; q < 4; ++q)
        QCOMPARE(Short(buffer, o.nulls[1 + 16 + q]), qint16(-1));  // the place no row uses

    rows[0].values[1] = Varying(QByteArray(40, 'x'), 64);  // a longer text: another layout
    QVERIFY(batchmessage::LayOut(shape, rows[0], places, types));
}

QTEST_GUILESS_MAIN(TestLote)
#include "tst_lote.moc"
