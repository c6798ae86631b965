// The query's rows: the source chosen when a selection opens, and the moves through it.
#include "IBQuery.h"

#include "Charset.h"
#include "CountAhead.h"
#include "CursorSource.h"
#include "IBDatabase.h"
#include "LeitorBlobs.h"
#include "MessageValues.h"
#include "ReadAheadSource.h"
#include "SelectionSql.h"
#include "SharedSelections.h"
#include "SharedSource.h"
#include "Statement.h"

#include <limits>

void TIBQuery::Open()
{
    Close();
    Prepare();
    if (!statement_->IsSelect())
        throw EDatabaseError(QStringLiteral("The statement does not return rows; use ExecSQL"));
    if (shared_ && uniDirectional_ && slotParams_.empty()) {
        TIBTransaction& transaction = RunningTransaction();
        // Read committed: a later reading may see rows committed meanwhile.
        if (transaction.SharesSelections() && transaction.Snapshot()) {
            BuildFields();
            const auto openCursor = [&] {
                BindInput();
                return std::make_unique<TCursorSource>(statement_->OpenCursor(RunningTransaction().Handle(), status_.get()), layout_,
                                                       false, status_.get());
            };
            source_ = OpenSharedSource(transaction.SharedSelections(), sql_.Text(), layout_, openCursor, rowBuffer_.data(), database_->Parada());
            if (source_) {
                opened_ = true;
                eof_ = source_->Rows() == 0;
                hasRow_ = !eof_;
                current_ = eof_ ? -1 : 0;
                return;
            }
        }
    }
    OpenCursor();
}

void TIBQuery::OpenCursor()
{
    BindInput();
    TIBTransaction& transaction = RunningTransaction();
    fb::Ref<Firebird::IResultSet> cursor = statement_->OpenCursor(transaction.Handle(), status_.get());
    BuildFields();
    source_ = std::make_unique<TCursorSource>(std::move(cursor), layout_, !uniDirectional_, status_.get());
    opened_ = true;
    eof_ = !source_->Next(-1, rowBuffer_.data());
    if (!eof_) {
        current_ = 0;
        hasRow_ = true;
    }
    // Through a server, a selection that may be read ahead waits for its count in the connection's
    // queue: another selection read to its end meanwhile has it counted while its rows are gone through.
    if (WaitsForCount() && database_->Remote()) {
        countRequest_ = std::make_shared<TCountRequest>(database_->RequireHandle(), transaction.Handle(), CountText(), database_->SQLDialect());
        database_->CountsWaiting().Enroll(countRequest_);
        countQueued_ = true;
    }
}

void TIBQuery::CloseSource() noexcept
{
    source_.reset();
}

bool TIBQuery::WaitsForCount() const
{
    const auto* cursor = dynamic_cast<const TCursorSource*>(source_.get());
    return opened_ && uniDirectional_ && cursor && cursor->Open() && hasRow_ && !eof_ && current_ == 0 && slotParams_.empty();
}

void TIBQuery::LeaveCountQueue() noexcept
{
    if (!countQueued_)
        return;
    countQueued_ = false;
    if (database_)
        database_->CountsWaiting().Withdraw(countRequest_.get());
}

void TIBQuery::DiscardCountAhead() noexcept
{
    LeaveCountQueue();
    countRequest_.reset();  // waits for a count being taken
}

QByteArray TIBQuery::CountText() const
{
    return charset::Encode(selectionsql::Count(sql_.Text()), database_->ConnectionCharsetId());
}

bool TIBQuery::ReadingAhead() const
{
    return dynamic_cast<const TReadAheadSource*>(source_.get()) != nullptr;
}

bool TIBQuery::CountingAhead() const
{
    return countRequest_ && countRequest_->Started();
}

bool TIBQuery::SideContents() const
{
    const auto* ahead = dynamic_cast<const TReadAheadSource*>(source_.get());
    return ahead && ahead->SideContents();
}

long long TIBQuery::BlobsReadAhead() const
{
    const auto* ahead = dynamic_cast<const TReadAheadSource*>(source_.get());
    return ahead ? ahead->BlobsRead() : 0;
}

int TIBQuery::RecordCount() const
{
    return source_ ? static_cast<int>(source_->Rows()) : 0;
}

bool TIBQuery::IsEmpty() const
{
    return RecordCount() == 0;
}

bool TIBQuery::ReadsAhead(const TIBDatabase& database)
{
    if (!database.Connected() || !database.Remote())
        return false;
    if (const int chosen = database.PerfilLigacao().leituraAntecipada; chosen >= 0)
        return chosen != 0;
    // On loopback or a local network the rows come faster than the other side writes them; counting
    // them with a statement of their own would cost the server the selection twice for nothing.
    return database.RoundTripMs() >= 1.0;
}

qint64 TIBQuery::CountFromFirst()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    if (WaitsForCount() && ReadsAhead(*database_) && StartReadAhead())
        return source_->Rows();
    Last();
    const qint64 total = source_->Rows();
    First();
    return total;
}

bool TIBQuery::StartReadAhead()
{
    // The count first, unless it was taken while another selection was copied: a selection that a
    // derived table cannot hold (two columns of one name) is read as Last reads it.
    LeaveCountQueue();
    const std::optional<qint64> counted = countRequest_ ? countRequest_->Take() : std::nullopt;
    countRequest_.reset();
    TIBTransaction& transaction = RunningTransaction();
    const qint64 total = counted ? *counted : CountSelection(database_->RequireHandle(), transaction.Handle(), CountText(), database_->SQLDialect());
    if (total < 0)
        return false;
    auto* cursor = static_cast<TCursorSource*>(source_.get());
    TCountsWaiting& waiting = database_->CountsWaiting();
    TReadAheadSource::TStart start{Link(transaction),
                                   sql_.Text(),
                                   statement_->Output(),
                                   layout_,
                                   static_cast<unsigned>(fields_.size()),
                                   statement_->InlineColumns(),
                                   cursor->TakeCursor(),
                                   rowBuffer_.data(),
                                   total,
                                   database_->Params(),
                                   database_->DatabaseName(),
                                   // Every row is in the file and the connection is free: the next
                                   // selection waiting for its count is counted now.
                                   [&waiting] { waiting.StartNext(); },
                                   database_->Parada()};
    source_ = std::make_unique<TReadAheadSource>(std::move(start));
    return true;
}

void TIBQuery::First()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    if (source_->Rows() == 0) {
        eof_ = true;
        return;
    }
    if (!source_->First(current_, rowBuffer_.data()))
        throw EDatabaseError(QStringLiteral("A unidirectional query cannot go back to its first row"));
    current_ = 0;
    hasRow_ = true;
    eof_ = false;
}

void TIBQuery::Next()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    if (eof_)
        return;
    if (countQueued_)
        LeaveCountQueue();  // past its first row: it is no longer counted ahead
    if (source_->Next(current_, rowBuffer_.data())) {
        ++current_;
        hasRow_ = true;
    } else {
        eof_ = true;  // the last row stays current
    }
}

void TIBQuery::SpoolRest()
{
    auto* cursor = dynamic_cast<TCursorSource*>(source_.get());
    if (!cursor || !hasRow_ || eof_)
        return;
    std::shared_ptr<TSpoolFile> file = cursor->SpoolRest(rowBuffer_.data(), current_, database_->Parada());
    source_ = std::make_unique<TSpoolSource>(std::move(file), layout_);
}

void TIBQuery::Last()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    LeaveCountQueue();
    // Without rows in memory, the rows still to come go to a file, the current one with them.
    if (uniDirectional_)
        SpoolRest();
    if (source_->Last(rowBuffer_.data())) {
        current_ = source_->Rows() - 1;
        hasRow_ = true;
    }
    eof_ = true;
}

QByteArray TIBQuery::BlobContent(const TField& field, const unsigned char* blobId) const
{
    // Through a server, a content no longer than its limit came as bytes in the row itself.
    if (field.inline_) {
        if (const unsigned char* content = field.inline_->Data())
            return QByteArray(reinterpret_cast<const char*>(content + 2), message::Read<quint16>(content));
    }
    TIBTransaction* t = Transaction();
    // The snapshot that gave the id must still run: it is what keeps the blob from being collected,
    // also while another attachment reads it.
    if (!database_ || !database_->Connected() || !t || !t->InTransaction())
        throw EDatabaseError(QStringLiteral("A blob cannot be read: its transaction has ended"));
    // Else by its id: what the source read ahead for this row, else through the blob reader the query
    // was given, else on the connection itself.
    QByteArray content;
    if (source_ && source_->TakeBlob(current_, blobId, content))
        return content;
    if (leitorBlobs_ && leitorBlobs_->Le(*database_, blobId, content))
        return content;
    return LeConteudoBlob(database_->Handle(), t->Handle(), blobId);
}
