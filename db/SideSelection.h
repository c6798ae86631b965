#pragma once
// The side selection of a selection read ahead: its binary contents (photos, documents) and long
// memos through a selection of their own. For the database layer only.
#include "FbRef.h"
#include "RowLayout.h"
#include "Statement.h"

#include <QString>

#include <memory>
#include <vector>

namespace Firebird { class IStatement; class IResultSet; class IMessageMetadata; }

// In its rows the contents would make every row as long as they may be, and the server sends a
// selection's rows about 1 MB of them per answer; so the rows come without them (a memo keeps its
// first selectionsql::kSideTextInRow bytes) from a selection of their own, and a second one in the same transaction, of
// the rows that have more, brings them, some tens per answer. Its rows come in the same order, the
// selection being the same; each one's blob ids are checked against the row's, and from a row that
// does not match on (or any doubt) the contents are read by their ids instead.
class TSideSelection {
public:
    // Where each stored field is in a row fetched with the contents left out; side: the side
    // selection's column pair whose content the field takes when the row's is NULL (-1: none).
    struct TFetchField {
        unsigned offset, nullOffset;
        int side = -1;
    };
    // A blob of the selection: its visible column, where its id is in a fetched row, and the stored
    // field of its content (-1: none in the row).
    struct TBlob {
        unsigned column;
        unsigned offset, nullOffset;
        int content;
    };
    struct TStart {
        const TStatementLink& link;
        const QString& selection;
        Firebird::IMessageMetadata* output;        // the selection's own output (with the contents)
        const std::vector<TStoredField>& layout;   // of that output
        unsigned visible;
        const std::vector<int>& inlineColumn;      // per visible column: its content's stored field, or -1
        const unsigned char* firstRow;             // the selection's first row, as the query fetched it
    };
    // Prepared and opened, its first rows matched against the selection's first: nullptr when the
    // selection has no such contents or cannot stand inside another one (its contents then come with
    // its rows). blobs: the selection's blobs, their offsets changed to the new rows'.
    static std::unique_ptr<TSideSelection> Open(const TStart& start, std::vector<TBlob>& blobs);
    ~TSideSelection();

    // The cursor of the rows without the contents, on its second row: what the reading goes on with.
    fb::Ref<Firebird::IResultSet> TakeRows() { return std::move(rows_); }
    const std::vector<TFetchField>& FetchLayout() const { return fetchLayout_; }
    size_t FetchBytes() const { return fetchBytes_; }
    size_t Columns() const { return columns_.size(); }
    // The side row for a fetched row that has a content not in it (nullptr: none, or no longer
    // trusted); sideHas[j]: whether column pair j's content came.
    const unsigned char* Take(const unsigned char* fetched, const std::vector<TBlob>& blobs, bool* sideHas);
    // Where a field's content is in the side row.
    unsigned ContentOffset(int pair) const { return columns_[static_cast<size_t>(pair)].contentOffset; }
    unsigned ContentNullOffset(int pair) const { return columns_[static_cast<size_t>(pair)].contentNullOffset; }
    // The rows' cursor, closed before its statement (the reading has ended with it).
    void CloseRows(fb::Ref<Firebird::IResultSet>& rows) noexcept;

private:
    struct TColumn {
        unsigned idOffset, idNullOffset, contentOffset, contentNullOffset;  // in the side selection's row
        int blob;  // the blob it is the content of
    };
    bool NeedsSideRow(const std::vector<TBlob>& blobs, const unsigned char* row) const;

    fb::Ref<Firebird::IStatement> rowsStatement_;
    fb::Ref<Firebird::IStatement> sideStatement_;
    fb::Ref<Firebird::IResultSet> rows_;
    fb::Ref<Firebird::IResultSet> side_;
    fb::Ref<Firebird::IMessageMetadata> sideMeta_;
    std::vector<TColumn> columns_;
    std::vector<TFetchField> fetchLayout_;
    size_t fetchBytes_ = 0;
    std::vector<unsigned char> sideRow_;
};
