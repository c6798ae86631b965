#include "RowStore.h"

#include "Parada.h"

#include "Charset.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "MessageValues.h"
#include "FbApi.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using message::Read;

char* TIBQuery::RowStore::Reserve(size_t size)
{
    if (used + size > chunkSize) {
        chunkSize = std::max(kChunk, size);
        chunks.emplace_back(new char[chunkSize]);
        used = 0;
    }
    char* p = chunks.back().get() + used;
    used += size;
    return p;
}

// ---------------------------------------------------------------------------------------------------

TSpoolFile::~TSpoolFile()
{
    if (fd >= 0)
        ::close(fd);
}

void TSpoolFile::Fail(const QString& what, int osError)
{
    const QString causa = osError != 0 ? QString::fromLocal8Bit(std::strerror(osError)) : QStringLiteral("unexpected end of file");
    const QString texto = QStringLiteral("Temporary file of a query (%1): %2").arg(what, causa);
    const QString pasta = QDir::toNativeSeparators(QDir::tempPath());
    QString dica;
    if (osError == ENOSPC || osError == EFBIG || osError == EDQUOT)
        dica = QStringLiteral("A pasta temporária %1 encheu enquanto as linhas da origem eram guardadas nela (%2). Libere espaço "
                              "nela ou indique outra pasta, com espaço livre, na variável de ambiente TMPDIR.")
                   .arg(pasta, causa);
    else
        dica = QStringLiteral("Não foi possível usar a pasta temporária %1 para guardar as linhas da origem (%2). Confira a pasta "
                              "ou indique outra na variável de ambiente TMPDIR.")
                   .arg(pasta, causa);
    throw EDatabaseError(dica + u'\n' + texto, {}, texto, osError);
}

void TSpoolFile::Create()
{
    QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/velmora-rows-XXXXXX"));
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        Fail(QStringLiteral("create"), errno);
    ::unlink(name.constData());
}

void TSpoolFile::Write(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            Fail(QStringLiteral("write"), written < 0 ? errno : ENOSPC);
        data += written;
        size -= static_cast<size_t>(written);
    }
}

const char* TIBQuery::Spool::Read(qint64 offset, qint64 size)
{
    if (offset < pieceOffset || offset + size > pieceOffset + pieceSize) {
        piece.resize(static_cast<size_t>(std::max(kPiece, size)));
        qint64 got = 0;
        while (got < static_cast<qint64>(piece.size())) {
            const ssize_t n = ::pread(file->fd, piece.data() + got, piece.size() - static_cast<size_t>(got), offset + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                TSpoolFile::Fail(QStringLiteral("read"), errno);
            if (n == 0)
                break;  // the end of the file
            got += n;
        }
        pieceOffset = offset;
        pieceSize = got;
        if (pieceSize < size)
            TSpoolFile::Fail(QStringLiteral("read"), 0);
    }
    return piece.data() + (offset - pieceOffset);
}

// ---------------------------------------------------------------------------------------------------

bool TIBQuery::FetchNext()
{
    if (!cursor_ || fetchedAll_)
        return false;
    const int result = cursor_->fetchNext(status_.get(), rowBuffer_.data());
    if (result != Firebird::IStatus::RESULT_OK) {
        fetchedAll_ = true;
        CloseCursor();
        return false;
    }
    if (!uniDirectional_) {
        char* out = rows_->Reserve(CompactSize(rowBuffer_.data()));
        rows_->rows.push_back(out);
        CompactCopy(rowBuffer_.data(), out);
    }
    ++rowCount_;
    current_ = rowCount_ - 1;
    hasRow_ = true;
    return true;
}

// The stored form of a row: a null flag per field, then its bytes (a VARCHAR only as long as its value).
size_t TIBQuery::CompactSize(const unsigned char* p) const
{
    size_t size = 0;
    for (const TField* f : storedFields_) {
        size += 1;
        if (Read<qint16>(p + f->nullOffset_) == 0)
            size += f->sqlType_.type == SQL_VARYING ? 2 + Read<quint16>(p + f->offset_) : f->sqlType_.length;
    }
    return size;
}

void TIBQuery::CompactCopy(const unsigned char* p, char* out) const
{
    for (const TField* f : storedFields_) {
        const bool isNull = Read<qint16>(p + f->nullOffset_) != 0;
        *out++ = isNull ? 1 : 0;
        if (isNull)
            continue;
        const size_t n = f->sqlType_.type == SQL_VARYING ? 2 + Read<quint16>(p + f->offset_) : f->sqlType_.length;
        std::memcpy(out, p + f->offset_, n);
        out += n;
    }
}

void TIBQuery::LoadCompact(const char* in)
{
    unsigned char* p = rowBuffer_.data();
    for (const TField* f : storedFields_) {
        const qint16 nullFlag = *in++ ? -1 : 0;
        std::memcpy(p + f->nullOffset_, &nullFlag, 2);
        if (nullFlag)
            continue;
        const size_t n = f->sqlType_.type == SQL_VARYING ? 2 + Read<quint16>(reinterpret_cast<const unsigned char*>(in))
                                                          : f->sqlType_.length;
        std::memcpy(p + f->offset_, in, n);
        in += n;
    }
}

void TIBQuery::LoadRow(qsizetype row)
{
    LoadCompact(rows_->rows[static_cast<size_t>(row)]);
    current_ = row;
    hasRow_ = true;
}

void TIBQuery::SpoolRemaining()
{
    auto spooled = std::make_shared<TSpoolFile>();
    spooled->Create();
    spooled->firstRow = current_;
    spooled->layout = FieldLayout();
    std::vector<char> pending;  // rows not yet in the file, written in large pieces
    pending.reserve(static_cast<size_t>(Spool::kPiece) + 4096);
    qint64 offset = 0;
    // The current row first, then every row the cursor still has.
    bool more = true;
    while (more) {
        const auto size = static_cast<quint32>(CompactSize(rowBuffer_.data()));
        spooled->lastOffset = offset;
        const size_t at = pending.size();
        pending.resize(at + 4 + size);
        std::memcpy(pending.data() + at, &size, 4);
        CompactCopy(rowBuffer_.data(), pending.data() + at + 4);
        offset += 4 + static_cast<qint64>(size);
        ++spooled->rows;
        if (static_cast<qint64>(pending.size()) >= Spool::kPiece) {
            spooled->Write(pending.data(), pending.size());
            pending.clear();
            VerificaParada();  // a long reading does not hold up an interruption
        }
        more = FetchNext();
    }
    spooled->Write(pending.data(), pending.size());
    spool_ = std::make_unique<Spool>(std::move(spooled));
}

bool TIBQuery::ReadsAhead(const TIBDatabase& database)
{
    if (!database.Connected() || !database.Remote())
        return false;
    bool ok = false;
    const int chosen = qEnvironmentVariableIntValue("VELMORA_LEITURA_ANTECIPADA", &ok);
    if (ok)
        return chosen != 0;
    // On loopback or a local network the rows come faster than the other side writes them; counting
    // them with a statement of their own would cost the server the selection twice for nothing.
    return database.RoundTripMs() >= 1.0;
}

qint64 TIBQuery::CountFromFirst()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    if (uniDirectional_ && !spool_ && hasRow_ && !eof_ && current_ == 0 && cursor_ && slotParams_.empty() &&
        ReadsAhead(*database_) && StartReadAhead())
        return rowCount_;
    Last();
    const qint64 total = rowCount_;
    First();
    return total;
}

bool TIBQuery::StartReadAhead()
{
    // The count first: a selection that a derived table cannot hold (two columns of one name) is read
    // as Last reads it.
    qint64 total = 0;
    {
        TIBTransaction& transaction = RunningTransaction();
        const QByteArray text = charset::Encode(QStringLiteral("SELECT COUNT(*) FROM (\n") + sql_.Text() + QStringLiteral("\n)"),
                                                database_->ConnectionCharsetId());
        fb::Status st;
        fb::Ref<Firebird::IStatement> count;
        try {
            count.reset(database_->RequireHandle()->prepare(&st, transaction.Handle(), static_cast<unsigned>(text.size()),
                                                            text.constData(), database_->SQLDialect(), 0));
        } catch (const EDatabaseError&) {
            return false;
        }
        const fb::Ref<Firebird::IMessageMetadata> out(count->getOutputMetadata(&st));
        std::vector<unsigned char> buffer(out->getMessageLength(&st));
        fb::Ref<Firebird::IResultSet> result(count->openCursor(&st, transaction.Handle(), nullptr, nullptr, out.get(), 0));
        if (result->fetchNext(&st, buffer.data()) == Firebird::IStatus::RESULT_OK) {
            const unsigned char* value = buffer.data() + out->getOffset(&st, 0);
            total = (out->getType(&st, 0) & ~1u) == SQL_LONG ? Read<qint32>(value) : Read<qint64>(value);
        }
        result->close(&st);
        result.Abandon();
        fb::CloseQuietly(count, [](Firebird::IStatement* s, fb::Status* status) { s->free(status); });
    }
    auto ahead = std::make_unique<ReadAhead>();
    ahead->file = std::make_shared<TSpoolFile>();
    ahead->file->Create();
    ahead->file->firstRow = 0;
    ahead->file->layout = FieldLayout();
    // The first row, fetched by Open, goes first, from this thread.
    const auto size = static_cast<quint32>(CompactSize(rowBuffer_.data()));
    std::vector<char> first(4 + size);
    std::memcpy(first.data(), &size, 4);
    CompactCopy(rowBuffer_.data(), first.data() + 4);
    ahead->file->Write(first.data(), first.size());
    ahead->file->rows = 1;
    ahead->rows = 1;
    // Contents too long for the row are read ahead on an attachment of their own.
    for (const auto& field : fields_)
        if (field->sqlType_.type == SQL_BLOB)
            ahead->blobSlots.push_back({field->offset_, field->nullOffset_, field->inline_});
    if (!ahead->blobSlots.empty()) {
        ahead->blobs = std::make_unique<TBlobsAdiante>(database_->Params(), database_->DatabaseName());
        ahead->AskForBlobs(0, rowBuffer_.data());
    }
    spool_ = std::make_unique<Spool>(ahead->file);
    spool_->nextOffset = static_cast<qint64>(first.size());  // the first row stays current
    readAhead_ = std::move(ahead);
    readAhead_->thread = std::thread([this, rowBytes = rowBuffer_.size(), firstBytes = static_cast<qint64>(first.size())] {
        ReadAheadRun(rowBytes, firstBytes);
    });
    rowCount_ = std::max<qint64>(total, 1);
    return true;
}

void TIBQuery::ReadAhead::AskForBlobs(qint64 row, const unsigned char* buffer) const
{
    for (const BlobSlot& slot : blobSlots) {
        if (Read<qint16>(buffer + slot.nullOffset) != 0)
            continue;  // NULL
        if (slot.content && Read<qint16>(buffer + slot.content->nullOffset_) == 0)
            continue;  // it came in the row
        blobs->Pede(row, buffer + slot.offset);
    }
}

void TIBQuery::ReadAheadRun(size_t rowBytes, qint64 firstBytes)
{
    ReadAhead& ahead = *readAhead_;
    try {
        fb::Status st;
        std::vector<unsigned char> row(rowBytes);
        std::vector<char> pending;
        pending.reserve(static_cast<size_t>(Spool::kPiece) + 4096);
        qsizetype pendingRows = 0;
        qint64 offset = firstBytes;
        qint64 lastOffset = 0;
        qint64 fetched = 1;  // the first row was fetched by Open
        bool more = true;
        while (more && !ahead.stop.load()) {
            more = cursor_->fetchNext(&st, row.data()) == Firebird::IStatus::RESULT_OK;
            if (more) {
                const auto size = static_cast<quint32>(CompactSize(row.data()));
                const size_t at = pending.size();
                pending.resize(at + 4 + size);
                std::memcpy(pending.data() + at, &size, 4);
                CompactCopy(row.data(), pending.data() + at + 4);
                lastOffset = offset;
                offset += 4 + static_cast<qint64>(size);
                ++pendingRows;
                if (ahead.blobs)
                    ahead.AskForBlobs(fetched, row.data());
                ++fetched;
            }
            // Rows go to the file in pieces, and at once when the other side waits for them; a few
            // rows at a time at most, so that a wait on the link never holds many back.
            if (pendingRows > 0 && (!more || pendingRows >= 32 || static_cast<qint64>(pending.size()) >= Spool::kPiece ||
                                    ahead.waiting.load())) {
                ahead.file->Write(pending.data(), pending.size());
                pending.clear();
                const std::lock_guard lock(ahead.mutex);
                ahead.rows += pendingRows;
                ahead.file->rows = ahead.rows;
                ahead.file->lastOffset = lastOffset;
                pendingRows = 0;
                ahead.published.notify_all();
            }
        }
        if (!more) {
            fetchedAll_ = true;
            CloseCursor();
        }
    } catch (...) {
        const std::lock_guard lock(ahead.mutex);
        ahead.error = std::current_exception();
    }
    const std::lock_guard lock(ahead.mutex);
    ahead.done = true;
    ahead.published.notify_all();
}

long long TIBQuery::BlobsReadAhead() const
{
    return readAhead_ && readAhead_->blobs ? readAhead_->blobs->Lidos() : 0;
}

void TIBQuery::StopReadAhead() noexcept
{
    if (!readAhead_)
        return;
    readAhead_->stop.store(true);
    if (readAhead_->thread.joinable())
        readAhead_->thread.join();
    readAhead_.reset();
}

bool TIBQuery::SpooledRowThere(qsizetype row)
{
    if (!readAhead_)
        return row < rowCount_;
    ReadAhead& ahead = *readAhead_;
    std::unique_lock lock(ahead.mutex);
    while (ahead.rows <= row && !ahead.done) {
        ahead.waiting.store(true);
        // A long wait on the link does not hold up an interruption.
        if (!ahead.published.wait_for(lock, std::chrono::milliseconds(100), [&] { return ahead.rows > row || ahead.done; })) {
            lock.unlock();
            VerificaParada();
            lock.lock();
        }
    }
    ahead.waiting.store(false);
    if (ahead.rows > row)
        return true;
    if (ahead.error)
        std::rethrow_exception(ahead.error);
    // The rows have ended: the count is what there was.
    rowCount_ = ahead.rows;
    return false;
}

void TIBQuery::LoadSpooled(qint64 offset, qsizetype row)
{
    quint32 size = 0;
    std::memcpy(&size, spool_->Read(offset, 4), 4);
    LoadCompact(spool_->Read(offset + 4, size));
    spool_->nextOffset = offset + 4 + static_cast<qint64>(size);
    current_ = row;
    hasRow_ = true;
}

void TIBQuery::First()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    if (rowCount_ == 0) {
        eof_ = true;
        return;
    }
    if (spool_ && spool_->file->firstRow == 0) {
        LoadSpooled(0, 0);
    } else if (uniDirectional_) {
        if (current_ != 0)
            throw EDatabaseError(QStringLiteral("A unidirectional query cannot go back to its first row"));
    } else {
        LoadRow(0);
    }
    eof_ = false;
}

void TIBQuery::Next()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    if (eof_)
        return;
    if (spool_) {
        if (SpooledRowThere(current_ + 1))
            LoadSpooled(spool_->nextOffset, current_ + 1);
        else
            eof_ = true;  // the last row stays current
        return;
    }
    if (!uniDirectional_ && current_ + 1 < rowCount_) {
        LoadRow(current_ + 1);
        return;
    }
    if (!FetchNext()) {
        eof_ = true;
        if (!uniDirectional_ && rowCount_ > 0)
            LoadRow(rowCount_ - 1);  // at the end the last row stays current
    }
}

void TIBQuery::Last()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    if (uniDirectional_) {
        // The rows still to come go to a file rather than to memory, the current one with them.
        if (!spool_ && hasRow_ && !eof_)
            SpoolRemaining();
        // Read ahead: the last row is there once the thread has read them all.
        if (readAhead_)
            SpooledRowThere(std::numeric_limits<qsizetype>::max());
        if (spool_ && rowCount_ > 0)
            LoadSpooled(spool_->file->lastOffset, rowCount_ - 1);
        eof_ = true;
        return;
    }
    while (FetchNext()) {
    }
    if (rowCount_ > 0)
        LoadRow(rowCount_ - 1);
    eof_ = true;
}

bool TIBQuery::IsEmpty() const
{
    return rowCount_ == 0;
}
