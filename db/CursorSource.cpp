#include "CursorSource.h"

#include "FbApi.h"
#include "Parada.h"

TCursorSource::TCursorSource(fb::Ref<Firebird::IResultSet> cursor, std::vector<TStoredField> layout, bool keepRows, fb::Status* status)
    : cursor_(std::move(cursor)), layout_(std::move(layout)), keepRows_(keepRows), status_(status)
{
    if (keepRows_)
        kept_ = std::make_unique<TRowStore>();
}

TCursorSource::~TCursorSource()
{
    // A cursor whose transaction has ended has nothing left to close: its reference is dropped.
    fb::CloseQuietly(cursor_, [](Firebird::IResultSet* c, fb::Status* st) { c->close(st); });
}

void TCursorSource::Detach() noexcept
{
    fb::CloseQuietly(cursor_, [](Firebird::IResultSet* c, fb::Status* st) { c->close(st); });
}

bool TCursorSource::Fetch(unsigned char* row)
{
    if (!cursor_)
        return false;
    if (cursor_->fetchNext(status_, row) != Firebird::IStatus::RESULT_OK) {
        fb::CloseQuietly(cursor_, [](Firebird::IResultSet* c, fb::Status* st) { c->close(st); });
        return false;
    }
    if (keepRows_)
        kept_->Add(layout_, row);
    ++rows_;
    return true;
}

bool TCursorSource::Next(qsizetype current, unsigned char* row)
{
    if (keepRows_ && current + 1 < rows_) {
        rowlayout::LoadCompact(layout_, kept_->Row(static_cast<size_t>(current + 1)), row);
        return true;
    }
    if (Fetch(row))
        return true;
    if (keepRows_ && rows_ > 0)
        rowlayout::LoadCompact(layout_, kept_->Row(static_cast<size_t>(rows_ - 1)), row);  // the last row stays current
    return false;
}

bool TCursorSource::First(qsizetype current, unsigned char* row)
{
    if (!keepRows_)
        return current == 0;
    rowlayout::LoadCompact(layout_, kept_->Row(0), row);
    return true;
}

bool TCursorSource::Last(unsigned char* row)
{
    if (!keepRows_)
        return false;  // without rows in memory the rest goes to a spool file first (SpoolRest)
    while (Fetch(row)) {
    }
    if (rows_ > 0)
        rowlayout::LoadCompact(layout_, kept_->Row(static_cast<size_t>(rows_ - 1)), row);
    return rows_ > 0;
}

std::shared_ptr<TSpoolFile> TCursorSource::SpoolRest(const unsigned char* row, qsizetype current, const TParada& parada)
{
    auto spooled = std::make_shared<TSpoolFile>();
    spooled->Create();
    spooled->firstRow = current;
    spooled->layout = rowlayout::Types(layout_);
    std::vector<char> pending;  // rows not yet in the file, written in large pieces
    pending.reserve(static_cast<size_t>(TSpoolReader::kPiece) + 4096);
    // The current row first, then every row the cursor still has, fetched into the same buffer.
    auto* buffer = const_cast<unsigned char*>(row);
    qint64 offset = 0;
    bool more = true;
    while (more) {
        spooled->lastOffset = offset;
        offset += static_cast<qint64>(rowlayout::AppendSpooled(layout_, buffer, pending));
        ++spooled->rows;
        if (static_cast<qint64>(pending.size()) >= TSpoolReader::kPiece) {
            spooled->Write(pending.data(), pending.size());
            pending.clear();
            VerificaParada(parada);  // a long reading does not hold up an interruption
        }
        more = Fetch(buffer);
    }
    spooled->Write(pending.data(), pending.size());
    return spooled;
}
