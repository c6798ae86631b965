#pragma once
// The SQL a selection is wrapped in, as text: pure functions of the selection's text and of what its
// columns are, so that what is sent to the server can be checked without one.
#include <QString>

#include <optional>
#include <vector>

namespace selectionsql {

// A statement's text without its closing semicolons (and surrounding blanks).
QString WithoutSemicolons(const QString& text);

// "FROM (selection) V (C0, ..., Cn-1)": a selection inside another, its columns named by position
// (the selection's own names may repeat or need quotes, which a dialect-1 statement cannot write).
QString FromDerived(const QString& selection, unsigned columns);

// SELECT COUNT(*) over the selection: the rows it gives, counted by the server.
QString Count(const QString& selection);

// One blob column whose content is to travel as bytes (OCTETS: the stored bytes, whatever the blob's
// sub-type and character set) in the row, when it is no longer than limit.
struct TBlobInRow {
    unsigned column;  // its position in the selection
    unsigned limit;   // bytes; >0
};
// The selection with, after its own columns (kept as they are, "V.*"), one column per blob: its content
// as bytes when no longer than its limit, else NULL (the blob's id still comes, for the longer ones).
QString WithBlobsInRow(const QString& selection, unsigned columns, const std::vector<TBlobInRow>& blobs);

// The limits of the blobs of a selection whose row without the contents is plainBytes long, binary[i]
// telling whether blob i is binary (a photo, a document) or text. chosen: one limit for every blob
// (0: none in the row); without it, text memos share kRowBudget bytes of the row (at least kMinimum
// each) and a binary one, seldom short, may take up to kBinaryMaximum of what a message leaves. Whatever
// the limits, the row with every content at its longest stays within a message (64 KB).
inline constexpr unsigned kRowBudget = 8192;
inline constexpr unsigned kMinimum = 1024;
inline constexpr unsigned kBinaryMaximum = 32000;
inline constexpr unsigned kMaxVarying = 32765;  // the longest VARCHAR a message holds
std::vector<unsigned> BlobLimits(unsigned plainBytes, const std::vector<bool>& binary, std::optional<unsigned> chosen);

// Read ahead, a selection's contents in its rows make every row as long as the longest may be, and the
// server sends about 1 MB of rows per answer: so the rows come with what of each content stays in them
// (nothing of a binary one, inRow bytes of a memo) and a second selection, the side one, brings the
// contents of the rows that have more, in the same order.
inline constexpr unsigned kSideTextInRow = 1024;  // what of a memo stays in its row, read ahead
struct TSideContent {
    unsigned column;  // the blob's position in the selection
    unsigned limit;   // the length of its content's column in the rows of the selection with them in
    bool binary;
    unsigned inRow;   // what stays in the row: 0 for a binary one
};
struct TSideSelections {
    QString rows;  // the selection with the contents as they stay in the rows (NULL for a binary one)
    QString side;  // per content: the blob's id and its content, of the rows that have more than stays
};
TSideSelections SideSelections(const QString& selection, unsigned columns, const std::vector<TSideContent>& contents);

} // namespace selectionsql
