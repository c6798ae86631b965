#include "ReadAheadSource.h"

#include "FbApi.h"
#include "Parada.h"

#include <chrono>

using rowlayout::NullFlag;

TReadAheadSource::TReadAheadSource(TStart start)
    : TSpoolSource(nullptr, start.layout), cursor_(std::move(start.cursor)), count_(std::max<qint64>(start.count, 1)),
      allRead_(std::move(start.allRead)),
      parada_(std::move(start.parada))
{
    file_ = std::make_shared<TSpoolFile>();
    file_->Create();
    file_->firstRow = 0;
    file_->layout = rowlayout::Types(layout_);
    reader_ = TSpoolReader(file_);
    // The first row, fetched by the opening, goes first, from this thread; it stays current.
    std::vector<char> first;
    const auto firstBytes = static_cast<qint64>(rowlayout::AppendSpooled(layout_, start.firstRow, first));
    file_->Write(first.data(), first.size());
    file_->rows = 1;
    rows_ = 1;
    nextOffset_ = firstBytes;
    // Where the thread finds each field in the rows it fetches: the selection's own layout, unless the
    // binary contents come through a selection of their own.
    for (const TStoredField& f : layout_)
        fetchLayout_.push_back({f.offset, f.nullOffset, -1});
    fb::Status st;
    fetchBytes_ = start.output->getMessageLength(&st);
    for (unsigned i = 0; i < start.visible && i < layout_.size(); ++i) {
        const TStoredField& f = layout_[i];
        if (f.type.type != SQL_BLOB)
            continue;
        const int stored = i < start.inlineColumn.size() ? start.inlineColumn[i] : -1;
        const bool valid = stored >= static_cast<int>(start.visible) && stored < static_cast<int>(layout_.size());
        blobs_.push_back({i, f.offset, f.nullOffset, valid ? stored : -1});
    }
    if (!blobs_.empty()) {
        std::vector<int> inlineColumn(start.visible, -1);
        for (const TSideSelection::TBlob& b : blobs_)
            inlineColumn[b.column] = b.content;
        side_ = TSideSelection::Open({start.link, start.selection, start.output, layout_, start.visible, inlineColumn, start.firstRow}, blobs_);
        if (side_) {
            // From here on the rows come from the side's cursor of the rows, from its second row.
            fb::CloseQuietly(cursor_, [](Firebird::IResultSet* c, fb::Status* status) { c->close(status); });
            cursor_ = side_->TakeRows();
            fetchLayout_ = side_->FetchLayout();
            fetchBytes_ = side_->FetchBytes();
        }
        // Contents too long for the row are read ahead on an attachment of their own.
        blobsAhead_ = std::make_unique<TBlobsAdiante>(start.params, start.database);
        AskForBlobs(0, start.firstRow, nullptr);
    }
    thread_ = std::thread([this, firstBytes] { Run(firstBytes); });
}

TReadAheadSource::~TReadAheadSource()
{
    Detach();
}

void TReadAheadSource::Detach() noexcept
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    // Its cursor, before the side selection's statements it may belong to.
    fb::CloseQuietly(cursor_, [](Firebird::IResultSet* c, fb::Status* st) { c->close(st); });
    side_.reset();
    blobsAhead_.reset();
    allReadCalled_ = true;  // the connection may be gone: nothing more is asked of it
    const std::lock_guard lock(mutex_);
    done_ = true;  // what is in the file is all there is
}

void TReadAheadSource::AskForBlobs(qint64 row, const unsigned char* fetched, const bool* sideHas)
{
    // sideHas null: the selection's own row (its first), else a row the thread fetched.
    for (const TSideSelection::TBlob& blob : blobs_) {
        const TStoredField& own = layout_[blob.column];
        const unsigned char* id = fetched + (sideHas ? blob.offset : own.offset);
        if (NullFlag(fetched, sideHas ? blob.nullOffset : own.nullOffset) != 0)
            continue;  // NULL
        if (blob.content >= 0) {
            const auto content = static_cast<size_t>(blob.content);
            const TSideSelection::TFetchField& f = fetchLayout_[content];
            const bool came = !sideHas ? NullFlag(fetched, layout_[content].nullOffset) == 0
                                       : NullFlag(fetched, f.nullOffset) == 0 || (f.side >= 0 && sideHas[f.side]);
            if (came)
                continue;  // its content came with the row
        }
        blobsAhead_->Pede(row, id);
    }
}

void TReadAheadSource::Run(qint64 firstBytes)
{
    try {
        fb::Status st;
        std::vector<unsigned char> row(fetchBytes_);
        const size_t pairs = side_ ? side_->Columns() : 0;
        const std::unique_ptr<bool[]> sideHas(new bool[std::max<size_t>(1, pairs)]());
        std::vector<char> pending;
        pending.reserve(static_cast<size_t>(TSpoolReader::kPiece) + 4096);
        qsizetype pendingRows = 0;
        qint64 offset = firstBytes;
        qint64 lastOffset = 0;
        qint64 fetched = 1;  // the first row was fetched by the opening
        bool more = true;
        while (more && !stop_.load()) {
            more = cursor_->fetchNext(&st, row.data()) == Firebird::IStatus::RESULT_OK;
            if (more) {
                const unsigned char* fetchedRow = row.data();
                const unsigned char* sideRow = side_ ? side_->Take(fetchedRow, blobs_, sideHas.get()) : nullptr;
                const auto at = [&](size_t k) -> rowlayout::TFieldAt {
                    const TSideSelection::TFetchField& where = fetchLayout_[k];
                    if (where.side >= 0 && NullFlag(fetchedRow, where.nullOffset) != 0) {
                        // A content not in the row: from the side selection (NULL when it did not come).
                        if (!sideHas[static_cast<size_t>(where.side)])
                            return {nullptr, 0, 0};
                        return {sideRow, side_->ContentOffset(where.side), side_->ContentNullOffset(where.side)};
                    }
                    return {fetchedRow, where.offset, where.nullOffset};
                };
                lastOffset = offset;
                offset += static_cast<qint64>(rowlayout::AppendSpooledAt(layout_, at, pending));
                ++pendingRows;
                if (blobsAhead_)
                    AskForBlobs(fetched, fetchedRow, sideHas.get());
                ++fetched;
            }
            // Rows go to the file in pieces, and at once when the other side waits for them; a few
            // rows at a time at most, so that a wait on the link never holds many back.
            if (pendingRows > 0 &&
                (!more || pendingRows >= 32 || static_cast<qint64>(pending.size()) >= TSpoolReader::kPiece || waiting_.load())) {
                file_->Write(pending.data(), pending.size());
                pending.clear();
                const std::lock_guard lock(mutex_);
                rows_ += pendingRows;
                file_->rows = rows_;
                file_->lastOffset = lastOffset;
                pendingRows = 0;
                published_.notify_all();
            }
        }
        if (!more)
            fb::CloseQuietly(cursor_, [](Firebird::IResultSet* c, fb::Status* status) { c->close(status); });  // every row read
    } catch (...) {
        const std::lock_guard lock(mutex_);
        error_ = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    done_ = true;
    published_.notify_all();
}

bool TReadAheadSource::WaitFor(qsizetype row)
{
    std::unique_lock lock(mutex_);
    while (rows_ <= row && !done_) {
        waiting_.store(true);
        // A long wait on the link does not hold up an interruption.
        if (!published_.wait_for(lock, std::chrono::milliseconds(100), [&] { return rows_ > row || done_; })) {
            lock.unlock();
            VerificaParada(parada_);
            lock.lock();
        }
    }
    waiting_.store(false);
    const qsizetype rows = rows_;
    const bool done = done_;
    const std::exception_ptr error = error_;
    lock.unlock();
    if (done && !error && !allReadCalled_) {
        // Every row is in the file and the connection is free.
        allReadCalled_ = true;
        if (allRead_)
            allRead_();
    }
    if (rows > row)
        return true;
    if (error)
        std::rethrow_exception(error);
    // The rows have ended: the count is what there was.
    count_ = rows;
    return false;
}

qint64 TReadAheadSource::LastOffset() const
{
    const std::lock_guard lock(mutex_);
    return file_->lastOffset;
}

bool TReadAheadSource::TakeBlob(qsizetype row, const unsigned char* blobId, QByteArray& content)
{
    return blobsAhead_ && blobsAhead_->Toma(row, blobId, content, parada_);
}
