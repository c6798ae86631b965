#pragma once
// Rows straight from a selection's cursor. For the database layer only.
#include "FbRef.h"
#include "Parada.h"
#include "RowLayout.h"
#include "RowSource.h"
#include "SpoolFile.h"

#include <memory>

namespace Firebird { class IResultSet; }
namespace fb { class Status; }

// Each Next fetches a row from the cursor into the current row; a selection that can go back
// (keepRows) also keeps each row in memory, so that First and Last move among them. At the end of the
// rows the cursor is closed at once (the server's resources go with it).
class TCursorSource final : public TRowSource {
public:
    // status: reused by every fetch (no allocation per row); it outlives the source.
    TCursorSource(fb::Ref<Firebird::IResultSet> cursor, std::vector<TStoredField> layout, bool keepRows, fb::Status* status);
    ~TCursorSource() override;

    bool Next(qsizetype current, unsigned char* row) override;
    bool First(qsizetype current, unsigned char* row) override;
    bool Last(unsigned char* row) override;
    qsizetype Rows() const override { return rows_; }
    void Detach() noexcept override;

    // Whether the cursor still has rows to give (it was not read to its end).
    bool Open() const { return static_cast<bool>(cursor_); }
    // The current row (number current) and every row the cursor still has into a new spool file:
    // a unidirectional selection counted without its rows in memory. A stop asked for meanwhile
    // raises between pieces of the file.
    std::shared_ptr<TSpoolFile> SpoolRest(const unsigned char* row, qsizetype current, const TParada& parada = {});
    // The cursor, for another to read on (ReadAheadSource.h); this source then has none.
    fb::Ref<Firebird::IResultSet> TakeCursor() { return std::move(cursor_); }

private:
    bool Fetch(unsigned char* row);

    fb::Ref<Firebird::IResultSet> cursor_;
    std::vector<TStoredField> layout_;
    bool keepRows_;
    fb::Status* status_;
    qsizetype rows_ = 0;
    std::unique_ptr<TRowStore> kept_;
};
