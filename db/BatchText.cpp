#include "BatchText.h"

#include "FbApi.h"

#include <algorithm>

namespace {

bool IsText(const TSqlType& t)
{
    return t.type == SQL_TEXT || t.type == SQL_VARYING || (t.type == SQL_BLOB && t.subType == isc_blob_text);
}

// The values the rows keep come first, once.
QString BlockHead(const TBlockShape& shape)
{
    QString text = QStringLiteral("EXECUTE BLOCK (");
    for (size_t k = 0; k < shape.keptSlots.size(); ++k)
        text += QStringLiteral("K%1 %2 = ?, ").arg(k).arg(shape.declarations[shape.keptSlots[k]]);
    return text;
}

QString PlaceParameters(const TBlockShape& shape, size_t r)
{
    QString text = QStringLiteral("F%1 SMALLINT = ?").arg(r);
    for (const unsigned i : shape.rowSlots)
        text += QStringLiteral(", A%1_%2 %3 = ?").arg(r).arg(i).arg(shape.declarations[i]);
    return text;
}

QString BlockRoutine(const TBlockShape& shape)
{
    const unsigned slotCount = shape.Slots();
    QString text = QStringLiteral(")\nAS\n");
    for (unsigned i = 0; i < slotCount; ++i)
        if (shape.accumulator[i] >= 0)
            text += QStringLiteral("DECLARE B%1 %2;\n").arg(shape.accumulator[i]).arg(shape.declarations[i]);
    text += QStringLiteral("DECLARE PROCEDURE R (");
    for (unsigned i = 0; i < slotCount; ++i)
        text += QStringLiteral("%1P%2 %3").arg(i ? QStringLiteral(", ") : QString()).arg(i).arg(shape.declarations[i]);
    text += QStringLiteral(") AS BEGIN\n");
    for (unsigned i = 0; i < slotCount; ++i)
        text += shape.bodyParts[i] + QStringLiteral(":P%1").arg(i);
    text += shape.bodyParts[slotCount] + QStringLiteral(";\nEND\nBEGIN\n");
    return text;
}

// A place is a row (its flag positive; a bit per blob column whose pieces it takes) or a piece of a
// long blob: the first one (flag -2 × (column + 1)) starts that column's variable, the others (one
// less) are joined to it.
QString PlaceStatements(const TBlockShape& shape, size_t r)
{
    const unsigned slotCount = shape.Slots();
    QString text = QStringLiteral("IF (F%1 > 0) THEN EXECUTE PROCEDURE R(").arg(r);
    for (unsigned i = 0; i < slotCount; ++i) {
        text += i ? QStringLiteral(", ") : QString();
        const int j = shape.accumulator[i];
        if (shape.kept[i] >= 0)
            text += QStringLiteral(":K%1").arg(shape.kept[i]);
        else if (j < 0)
            text += QStringLiteral(":A%1_%2").arg(r).arg(i);
        else
            text += QStringLiteral("IIF(BIN_AND(F%1, %2) = 0, :A%1_%3, B%4)").arg(r).arg(2 << j).arg(i).arg(j);
    }
    text += QStringLiteral(");\n");
    for (unsigned i = 0; i < slotCount; ++i) {
        const int j = shape.accumulator[i];
        if (j >= 0)
            text += QStringLiteral("ELSE IF (F%1 = %2) THEN B%3 = :A%1_%4;\nELSE IF (F%1 = %5) THEN B%3 = B%3 || :A%1_%4;\n")
                        .arg(r)
                        .arg(-2 * (j + 1))
                        .arg(j)
                        .arg(i)
                        .arg(-2 * (j + 1) - 1);
    }
    return text;
}

} // namespace

namespace batchtext {

QString DeclaredType(const TSqlType& t, const TCharsetInfo* cs)
{
    const auto numeric = [&](int precision) { return QStringLiteral("NUMERIC(%1, %2)").arg(precision).arg(-t.scale); };
    const auto characterSet = [&] { return cs ? QStringLiteral(" CHARACTER SET ") + cs->name : QString(); };
    const auto characters = [&] { return t.length / (cs && cs->bytesPerCharacter ? cs->bytesPerCharacter : 1); };
    switch (t.type) {
    case SQL_TEXT:
        return QStringLiteral("CHAR(%1)").arg(std::max(1u, characters())) + characterSet();
    case SQL_VARYING:
        return QStringLiteral("VARCHAR(%1)").arg(std::max(1u, characters())) + characterSet();
    case SQL_SHORT:
        return t.scale < 0 ? numeric(4) : QStringLiteral("SMALLINT");
    case SQL_LONG:
        return t.scale < 0 ? numeric(9) : QStringLiteral("INTEGER");
    case SQL_INT64:
        return t.scale < 0 ? numeric(18) : QStringLiteral("BIGINT");
    case SQL_FLOAT:
        return QStringLiteral("FLOAT");
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        // A dialect-1 NUMERIC(15,2) is described as a double with a scale, and stored as a double.
        return QStringLiteral("DOUBLE PRECISION");
    case SQL_TIMESTAMP:
        return QStringLiteral("TIMESTAMP");
    case SQL_TYPE_DATE:
        return QStringLiteral("DATE");
    case SQL_TYPE_TIME:
        return QStringLiteral("TIME");
    case SQL_BOOLEAN:
        return QStringLiteral("BOOLEAN");
    case SQL_BLOB:
        return QStringLiteral("BLOB SUB_TYPE %1").arg(t.subType) + (t.subType == isc_blob_text ? characterSet() : QString());
    default:
        return {};
    }
}

bool NeedsCharsets(const TParamLayout& layout)
{
    return std::any_of(layout.declared.cbegin(), layout.declared.cend(),
                       [](const TSqlType& t) { return IsText(t) || t.type == SQL_BLOB; });
}

std::optional<TBlockShape> ShapeOf(const TParamLayout& layout, const QHash<unsigned, TCharsetInfo>& charsets,
                                   const QStringList& keptNames)
{
    const auto slotCount = static_cast<unsigned>(layout.declared.size());
    if (slotCount == 0 || layout.marks.size() != slotCount || layout.names.size() != static_cast<qsizetype>(slotCount))
        return std::nullopt;  // nothing to gather
    TBlockShape shape;
    shape.declared = layout.declared;
    qsizetype from = 0;
    for (const qsizetype mark : layout.marks) {
        shape.bodyParts.push_back(layout.text.mid(from, mark - from));
        from = mark + 1;
    }
    QString tail = layout.text.mid(from).trimmed();
    while (tail.endsWith(u';'))
        tail.chop(1);
    shape.bodyParts.push_back(tail);
    if (shape.bodyParts.front().trimmed().isEmpty())
        return std::nullopt;

    // A long blob's pieces are joined in a variable of the block's, one per blob column (the row's
    // flag marks which of them its call takes).
    shape.accumulator.assign(slotCount, -1);
    int accumulators = 0;
    for (unsigned i = 0; i < slotCount && accumulators < kMaxAccumulators; ++i)
        if (shape.declared[i].type == SQL_BLOB)
            shape.accumulator[i] = accumulators++;
    for (auto it = charsets.cbegin(); it != charsets.cend(); ++it)
        shape.bytesPerCharacter.insert(it.key(), it->bytesPerCharacter);
    for (unsigned i = 0; i < slotCount; ++i) {
        const auto found = charsets.constFind(shape.declared[i].charSet);
        const TCharsetInfo* cs = found != charsets.cend() && !found->name.isEmpty() ? &*found : nullptr;
        QString declared = DeclaredType(shape.declared[i], IsText(shape.declared[i]) ? cs : nullptr);
        if (declared.isEmpty())
            return std::nullopt;  // a type a block cannot declare: every row goes on its own
        shape.declarations.push_back(std::move(declared));
    }
    // The values a block carries once: each parameter a block's rows take costs its preparation more
    // than its own share (the server looks each one up among all of the block's), and its execution.
    shape.kept.assign(slotCount, -1);
    for (unsigned i = 0; i < slotCount; ++i) {
        const bool keeps = keptNames.contains(layout.names[static_cast<qsizetype>(i)], Qt::CaseInsensitive);
        if (keeps && shape.declared[i].type != SQL_BLOB) {
            shape.kept[i] = static_cast<int>(shape.keptSlots.size());
            shape.keptSlots.push_back(i);
        } else {
            shape.rowSlots.push_back(i);
        }
    }
    return shape;
}

QString BlockText(const TBlockShape& shape, size_t places)
{
    // Each place has a flag: a block prepared for `places` places writes any number of rows up to
    // that, so that a table's last rows need no block of their own size.
    QString text = BlockHead(shape);
    for (size_t r = 0; r < places; ++r)
        text += (r ? QStringLiteral(", ") : QString()) + PlaceParameters(shape, r);
    text += BlockRoutine(shape);
    for (size_t r = 0; r < places; ++r)
        text += PlaceStatements(shape, r);
    text += QStringLiteral("END");
    return text;
}

size_t PlacesWithin(const TBlockShape& shape, size_t maxPlaces, qsizetype budget)
{
    // The text around the places, once per block; then the text one place adds, at its longest (the
    // largest place number).
    const size_t last = maxPlaces > 0 ? maxPlaces - 1 : 0;
    const qsizetype around = BlockHead(shape).size() + BlockRoutine(shape).size() + 3;
    const qsizetype perPlace = PlaceParameters(shape, last).size() + 2 + PlaceStatements(shape, last).size();
    return static_cast<size_t>(std::max<qsizetype>(1, (budget - around) / std::max<qsizetype>(1, perPlace)));
}

} // namespace batchtext
