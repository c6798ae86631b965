#include "SelectionSql.h"

#include <QStringList>

#include <algorithm>

namespace selectionsql {

QString WithoutSemicolons(const QString& text)
{
    QString statement = text.trimmed();
    while (statement.endsWith(u';'))
        statement.chop(1);
    return statement;
}

QString FromDerived(const QString& selection, unsigned columns)
{
    QStringList names;
    for (unsigned i = 0; i < columns; ++i)
        names << QStringLiteral("C%1").arg(i);
    return QStringLiteral("\nFROM (\n") + WithoutSemicolons(selection) + QStringLiteral("\n) V (") + names.join(QStringLiteral(", ")) + u')';
}

QString Count(const QString& selection)
{
    return QStringLiteral("SELECT COUNT(*) FROM (\n") + WithoutSemicolons(selection) + QStringLiteral("\n)");
}

namespace {

// The content of blob column `column` as bytes when no longer than `limit`, in a column `length` long.
QString ContentAsBytes(unsigned column, unsigned limit, unsigned length)
{
    return QStringLiteral("CASE WHEN OCTET_LENGTH(V.C%1) <= %2 THEN CAST(V.C%1 AS VARCHAR(%3) CHARACTER SET OCTETS) END")
        .arg(column)
        .arg(limit)
        .arg(length);
}

} // namespace

QString WithBlobsInRow(const QString& selection, unsigned columns, const std::vector<TBlobInRow>& blobs)
{
    QString wrapped = QStringLiteral("SELECT V.*");
    for (const TBlobInRow& blob : blobs)
        wrapped += QStringLiteral(", ") + ContentAsBytes(blob.column, blob.limit, blob.limit);
    return wrapped + FromDerived(selection, columns);
}

std::vector<unsigned> BlobLimits(unsigned plainBytes, const std::vector<bool>& binary, std::optional<unsigned> chosen)
{
    constexpr unsigned kMessageBudget = 64000;
    const auto blobs = static_cast<unsigned>(binary.size());
    std::vector<unsigned> limits(binary.size());
    if (blobs == 0)
        return limits;
    const unsigned room = plainBytes + 8 * blobs < kMessageBudget ? (kMessageBudget - plainBytes - 8 * blobs) / blobs : 0;
    if (chosen) {
        for (unsigned& limit : limits)
            limit = std::min({*chosen, room, kMaxVarying});
        return limits;
    }
    // Text memos share the row budget; a binary blob is seldom short, and read by its id it costs two
    // round trips, so it may take what a message leaves.
    const auto texts = static_cast<unsigned>(std::count(binary.begin(), binary.end(), false));
    const unsigned textShare = texts ? std::max(kMinimum, plainBytes < kRowBudget ? (kRowBudget - plainBytes) / texts : 0u) : 0;
    const unsigned binaries = blobs - texts;
    const unsigned left = plainBytes + 8 * blobs + texts * textShare < kMessageBudget
                              ? kMessageBudget - plainBytes - 8 * blobs - texts * textShare
                              : 0;
    const unsigned binaryShare = binaries ? std::min(left / binaries, kBinaryMaximum) : 0;
    for (size_t i = 0; i < binary.size(); ++i)
        limits[i] = std::min({binary[i] ? binaryShare : textShare, kMaxVarying, binary[i] ? binaryShare : room});
    return limits;
}

TSideSelections SideSelections(const QString& selection, unsigned columns, const std::vector<TSideContent>& contents)
{
    const QString from = FromDerived(selection, columns);
    TSideSelections texts;
    texts.rows = QStringLiteral("SELECT V.*");
    QString sideWhere;
    for (const TSideContent& c : contents) {
        // In the rows with the length the selection's own rows give it, so that a row read back is
        // laid out as theirs (it is fetched shorter).
        texts.rows += QStringLiteral(", ") + (c.binary ? QStringLiteral("CAST(NULL AS VARCHAR(%1) CHARACTER SET OCTETS)").arg(c.limit)
                                                       : ContentAsBytes(c.column, c.inRow, c.limit));
        texts.side += (texts.side.isEmpty() ? QStringLiteral("SELECT ") : QStringLiteral(", ")) + QStringLiteral("V.C%1, ").arg(c.column) +
                      ContentAsBytes(c.column, c.limit, c.limit);
        sideWhere += (sideWhere.isEmpty() ? QStringLiteral("\nWHERE ") : QStringLiteral(" OR ")) +
                     (c.binary ? QStringLiteral("V.C%1 IS NOT NULL").arg(c.column)
                               : QStringLiteral("OCTET_LENGTH(V.C%1) > %2").arg(c.column).arg(c.inRow));
    }
    texts.rows += from;
    texts.side += from + sideWhere;
    return texts;
}

} // namespace selectionsql
