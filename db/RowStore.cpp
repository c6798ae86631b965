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
#include <thread>
#include <chrono>
#include <limits>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using message::Read;

char* TIBQuery::RowStore::Reserve(size_t size)
{
    // The initial used equals kChunk, so the first row allocates a chunk. A row that does not fit
    // leaves the rest of the chunk unused, and one larger than 4 MiB gets a chunk of its own size.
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
    // An osError of 0 means that no call failed but the file ended too early.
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
    // mkostemp replaces the X characters in place, so name must be a writable buffer; unlink then
    // uses the finished name.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        Fail(QStringLiteral("create"), errno);
    ::unlink(name.constData());
}

void TSpoolFile::Write(const char* data, size_t size)
{
    // write may take just part of the data, so the loop continues with what is left. A result of 0
    // sets no errno and is reported as a full disk.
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
    // The request must lie wholly inside the piece held. With bytes 0 to 1048575 in memory, 200
    // bytes at 1048500 cross the end, so a new piece is read from 1048500 on.
    if (offset < pieceOffset || offset + size > pieceOffset + pieceSize) {
        // A row longer than kPiece enlarges the buffer, so it can still be returned in one
        // stretch.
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
        // A short piece is normal near the end of the file; it is an error only when the requested
        // bytes are not all there.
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
    // Puts each value back at its message offset, so fields read a stored row just as they read a
    // fetched one. The slot of a null field keeps its former bytes; only its flag counts.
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
            VerificaParada(database_->Parada());  // a long reading does not hold up an interruption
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
        return rowCount_;
    Last();
    const qint64 total = rowCount_;
    First();
    return total;
}

namespace {

// SELECT COUNT(*) over a selection (text), in the transaction that gives its rows, in one request
// (prepared, run and its row brought back together): -1 when it fails, as it does when the selection
// cannot stand inside the count (two columns of one name); reading the selection then tells of any
// other fault.
qint64 CountSelection(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, const QByteArray& text, unsigned dialect)
{
    fb::Status st;
    const fb::Ref<Firebird::IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(&st, 1));
    builder->setType(&st, 0, SQL_INT64 + 1);
    builder->setLength(&st, 0, sizeof(qint64));
    builder->setScale(&st, 0, 0);
    const fb::Ref<Firebird::IMessageMetadata> out(builder->getMetadata(&st));
    std::vector<unsigned char> buffer(out->getMessageLength(&st));
    try {
        attachment->execute(&st, transaction, static_cast<unsigned>(text.size()), text.constData(), dialect, nullptr, nullptr, out.get(),
                            buffer.data());
    } catch (const EDatabaseError&) {
        return -1;
    }
    return Read<qint64>(buffer.data() + out->getOffset(&st, 0));
}

} // namespace

QByteArray TIBQuery::CountText() const
{
    return charset::Encode(QStringLiteral("SELECT COUNT(*) FROM (\n") + WithoutSemicolons(sql_.Text()) + QStringLiteral("\n)"),
                           database_->ConnectionCharsetId());
}

bool TIBQuery::WaitsForCount() const
{
    return opened_ && uniDirectional_ && !spool_ && !readAhead_ && hasRow_ && !eof_ && current_ == 0 && cursor_ && slotParams_.empty();
}

bool TIBQuery::StartCountAhead()
{
    if (countAhead_ || !WaitsForCount() || !database_->Connected())
        return false;
    TIBTransaction* transaction = Transaction();
    if (!transaction || !transaction->InTransaction())
        return false;
    // References of the count's own: a connection or transaction that ends meanwhile makes the count
    // fail, never use what is gone.
    Firebird::IAttachment* attachment = database_->RequireHandle();
    Firebird::ITransaction* handle = transaction->Handle();
    attachment->addRef();
    handle->addRef();
    auto ahead = std::make_unique<CountAhead>();
    ahead->thread = std::thread([count = ahead.get(), attachmentRef = fb::Ref<Firebird::IAttachment>(attachment),
                                 transactionRef = fb::Ref<Firebird::ITransaction>(handle), text = CountText(),
                                 dialect = database_->SQLDialect()] {
        try {
            count->total = CountSelection(attachmentRef.get(), transactionRef.get(), text, dialect);
        } catch (...) {
            count->error = std::current_exception();
        }
    });
    countAhead_ = std::move(ahead);
    return true;
}

std::optional<qint64> TIBQuery::TakeCountAhead()
{
    if (!countAhead_)
        return std::nullopt;
    const std::unique_ptr<CountAhead> ahead = std::move(countAhead_);
    ahead->thread.join();
    if (ahead->error)
        std::rethrow_exception(ahead->error);
    return ahead->total;
}

void TIBQuery::DiscardCountAhead() noexcept
{
    if (!countAhead_)
        return;
    countAhead_->thread.join();
    countAhead_.reset();
}

bool TIBQuery::StartReadAhead()
{
    // The count first, unless it was taken while another selection was copied: a selection that a
    // derived table cannot hold (two columns of one name) is read as Last reads it.
    const std::optional<qint64> counted = TakeCountAhead();
    const qint64 total = counted ? *counted
                                 : CountSelection(database_->RequireHandle(), RunningTransaction().Handle(), CountText(),
                                                  database_->SQLDialect());
    if (total < 0)
        return false;
    othersCounted_ = false;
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
    // Where the thread finds each field in the rows it fetches: the query's own layout, unless the
    // binary contents come through a selection of their own.
    ahead->fetchBytes = rowBuffer_.size();
    for (const TField* f : storedFields_)
        ahead->fetchLayout.push_back({f->offset_, f->nullOffset_, -1});
    for (size_t i = 0; i < fields_.size(); ++i) {
        const TField* field = fields_[i].get();
        if (field->sqlType_.type != SQL_BLOB)
            continue;
        int content = -1;
        for (size_t k = 0; k < storedFields_.size() && field->inline_; ++k)
            if (storedFields_[k] == field->inline_)
                content = static_cast<int>(k);
        ahead->blobSlots.push_back({static_cast<unsigned>(i), field->offset_, field->nullOffset_, content});
    }
    if (!ahead->blobSlots.empty()) {
        SetUpSideContents(*ahead);
        // Contents too long for the row are read ahead on an attachment of their own.
        ahead->blobs = std::make_unique<TBlobsAdiante>(database_->Params(), database_->DatabaseName());
        AskForBlobs(*ahead, 0, rowBuffer_.data(), nullptr);
    }
    spool_ = std::make_unique<Spool>(ahead->file);
    spool_->nextOffset = static_cast<qint64>(first.size());  // the first row stays current
    readAhead_ = std::move(ahead);
    readAhead_->thread = std::thread([this, firstBytes = static_cast<qint64>(first.size())] { ReadAheadRun(firstBytes); });
    rowCount_ = std::max<qint64>(total, 1);
    return true;
}

void TIBQuery::AskForBlobs(ReadAhead& ahead, qint64 row, const unsigned char* fetched, const bool* sideHas) const
{
    // sideHas null: the query's own row (its first), else a row the thread fetched.
    for (const ReadAhead::BlobSlot& slot : ahead.blobSlots) {
        const TField& field = *fields_[slot.column];
        const unsigned char* id = fetched + (sideHas ? slot.offset : field.offset_);
        if (Read<qint16>(fetched + (sideHas ? slot.nullOffset : field.nullOffset_)) != 0)
            continue;  // NULL
        if (slot.content >= 0) {
            const ReadAhead::FetchField& f = ahead.fetchLayout[static_cast<size_t>(slot.content)];
            const bool came = !sideHas ? Read<qint16>(fetched + storedFields_[static_cast<size_t>(slot.content)]->nullOffset_) == 0
                                       : Read<qint16>(fetched + f.nullOffset) == 0 || (f.side >= 0 && sideHas[f.side]);
            if (came)
                continue;  // its content came with the row
        }
        ahead.blobs->Pede(row, id);
    }
}

bool TIBQuery::SetUpSideContents(ReadAhead& ahead)
{
    // The contents the rows carry, and how much of each stays in the rows: nothing of a binary one,
    // a short text (kSideTextInRow bytes at most) of a memo.
    struct Content {
        unsigned column, stored, limit;
        bool binary;
        unsigned inRow() const { return binary ? 0 : std::min(limit, kSideTextInRow); }
    };
    std::vector<Content> contents;
    const auto visible = static_cast<unsigned>(fields_.size());
    for (unsigned i = 0; i < visible && i < inlineColumn_.size(); ++i) {
        if (inlineColumn_[i] < 0)
            continue;
        const TField* content = storedFields_[static_cast<size_t>(inlineColumn_[i])];
        contents.push_back({i, static_cast<unsigned>(inlineColumn_[i]), content->sqlType_.length,
                            fields_[i]->sqlType_.subType != isc_blob_text});
    }
    if (contents.empty())
        return false;
    const QString from = FromDerived(sql_.Text(), visible);
    QString rowsText = QStringLiteral("SELECT V.*");
    QString sideText, sideWhere;
    for (const Content& c : contents) {
        // In the rows with the length the query's own rows give it, so that a row read back is laid
        // out as theirs; fetched shorter (below).
        const QString cast = QStringLiteral("CASE WHEN OCTET_LENGTH(V.C%1) <= %2 THEN CAST(V.C%1 AS VARCHAR(%3) CHARACTER SET OCTETS) END");
        rowsText += QStringLiteral(", ") + (c.binary ? QStringLiteral("CAST(NULL AS VARCHAR(%1) CHARACTER SET OCTETS)").arg(c.limit)
                                                     : cast.arg(c.column).arg(c.inRow()).arg(c.limit));
        sideText += (sideText.isEmpty() ? QStringLiteral("SELECT ") : QStringLiteral(", ")) + QStringLiteral("V.C%1, ").arg(c.column) +
                    cast.arg(c.column).arg(c.limit).arg(c.limit);
        sideWhere += (sideWhere.isEmpty() ? QStringLiteral("\nWHERE ") : QStringLiteral(" OR ")) +
                     (c.binary ? QStringLiteral("V.C%1 IS NOT NULL").arg(c.column)
                               : QStringLiteral("OCTET_LENGTH(V.C%1) > %2").arg(c.column).arg(c.inRow()));
    }
    rowsText += from;
    sideText += from + sideWhere;

    TIBTransaction& transaction = RunningTransaction();
    fb::Status st;
    const auto prepare = [&](const QString& text) {
        const QByteArray bytes = charset::Encode(text, database_->ConnectionCharsetId());
        return fb::Ref<Firebird::IStatement>(database_->RequireHandle()->prepare(
            &st, transaction.Handle(), static_cast<unsigned>(bytes.size()), bytes.constData(), database_->SQLDialect(),
            Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    };
    fb::Ref<Firebird::IStatement> rowsStatement, sideStatement;
    fb::Ref<Firebird::IResultSet> rows, side;
    struct Discard {
        fb::Ref<Firebird::IResultSet>& rows;
        fb::Ref<Firebird::IResultSet>& side;
        ~Discard()
        {
            // Whatever was not taken on: closed before its statement goes.
            fb::CloseQuietly(side, [](Firebird::IResultSet* c, fb::Status* status) { c->close(status); });
            fb::CloseQuietly(rows, [](Firebird::IResultSet* c, fb::Status* status) { c->close(status); });
        }
    } discard{rows, side};
    try {
        rowsStatement = prepare(rowsText);
        // The rows' own layout, as the query's: then the rows read back are the query's rows.
        const fb::Ref<Firebird::IMessageMetadata> rowsOut(rowsStatement->getOutputMetadata(&st));
        const unsigned count = outMeta_->getCount(&st);
        if (rowsOut->getCount(&st) != count)
            return false;
        for (unsigned k = 0; k < count; ++k)
            if ((rowsOut->getType(&st, k) & ~1u) != (outMeta_->getType(&st, k) & ~1u) ||
                rowsOut->getSubType(&st, k) != outMeta_->getSubType(&st, k) || rowsOut->getLength(&st, k) != outMeta_->getLength(&st, k) ||
                rowsOut->getScale(&st, k) != outMeta_->getScale(&st, k) || rowsOut->getCharSet(&st, k) != outMeta_->getCharSet(&st, k))
                return false;
        // Fetched with the contents' columns only as long as what stays in the rows (one byte for the
        // binary ones, which are NULL): what the server sends per answer is reckoned from the row's
        // longest length.
        const fb::Ref<Firebird::IMetadataBuilder> builder(outMeta_->getBuilder(&st));
        for (const Content& c : contents) {
            builder->setType(&st, c.stored, SQL_VARYING + 1);
            builder->setLength(&st, c.stored, std::max(1u, c.inRow()));
            builder->setCharSet(&st, c.stored, charset::Octets);
        }
        const fb::Ref<Firebird::IMessageMetadata> fetchMeta(builder->getMetadata(&st));
        std::vector<ReadAhead::FetchField> layout(storedFields_.size());
        for (unsigned k = 0; k < count; ++k)
            layout[k] = {fetchMeta->getOffset(&st, k), fetchMeta->getNullOffset(&st, k), -1};
        std::vector<unsigned char> first(fetchMeta->getMessageLength(&st));
        rows.reset(rowsStatement->openCursor(&st, transaction.Handle(), nullptr, nullptr, fetchMeta.get(), 0));
        if (rows->fetchNext(&st, first.data()) != Firebird::IStatus::RESULT_OK)
            return false;
        // Its first row is the query's first: the same selection, read in the same order.
        const unsigned char* own = rowBuffer_.data();
        for (size_t k = 0; k < storedFields_.size(); ++k) {
            const TField* f = storedFields_[k];
            if (std::any_of(contents.begin(), contents.end(), [&](const Content& c) { return c.stored == k; }))
                continue;  // the contents differ by what stays in the row; their blobs' ids are compared
            const bool isNull = Read<qint16>(own + f->nullOffset_) != 0;
            if (isNull != (Read<qint16>(first.data() + layout[k].nullOffset) != 0))
                return false;
            if (isNull)
                continue;
            const size_t n = f->sqlType_.type == SQL_VARYING ? 2 + Read<quint16>(own + f->offset_) : f->sqlType_.length;
            if (std::memcmp(own + f->offset_, first.data() + layout[k].offset, n) != 0)
                return false;
        }

        sideStatement = prepare(sideText);
        fb::Ref<Firebird::IMessageMetadata> sideMeta(sideStatement->getOutputMetadata(&st));
        std::vector<ReadAhead::SideColumn> sideColumns;
        int pair = 0;
        for (const Content& c : contents) {
            int slot = -1;
            for (size_t b = 0; b < ahead.blobSlots.size(); ++b)
                if (ahead.blobSlots[b].content == static_cast<int>(c.stored))
                    slot = static_cast<int>(b);
            if (slot < 0)
                return false;
            const auto id = static_cast<unsigned>(2 * pair), content = id + 1;
            sideColumns.push_back({sideMeta->getOffset(&st, id), sideMeta->getNullOffset(&st, id), sideMeta->getOffset(&st, content),
                                   sideMeta->getNullOffset(&st, content), slot});
            layout[c.stored].side = pair++;
        }
        std::vector<unsigned char> sideRow(sideMeta->getMessageLength(&st));
        side.reset(sideStatement->openCursor(&st, transaction.Handle(), nullptr, nullptr, sideMeta.get(), 0));
        // The side's first row is the first row's, when that one has a content not in the row.
        if (ahead.NeedsSideRow(sideColumns, layout, first.data())) {
            if (side->fetchNext(&st, sideRow.data()) != Firebird::IStatus::RESULT_OK)
                return false;
            for (const ReadAhead::SideColumn& c : sideColumns) {
                const TField& field = *fields_[ahead.blobSlots[static_cast<size_t>(c.blobSlot)].column];
                const bool isNull = Read<qint16>(own + field.nullOffset_) != 0;
                if (isNull != (Read<qint16>(sideRow.data() + c.idNullOffset) != 0) ||
                    (!isNull && std::memcmp(own + field.offset_, sideRow.data() + c.idOffset, 8) != 0))
                    return false;
            }
        }
        // From here on the rows come from the new cursor, from its second row.
        fb::CloseQuietly(cursor_, [](Firebird::IResultSet* c, fb::Status* status) { c->close(status); });
        cursor_ = std::move(rows);
        ahead.rowsStatement = std::move(rowsStatement);
        ahead.sideStatement = std::move(sideStatement);
        ahead.sideCursor = std::move(side);
        ahead.sideMeta = std::move(sideMeta);
        ahead.sideColumns = std::move(sideColumns);
        ahead.sideRow = std::move(sideRow);
        ahead.fetchLayout = std::move(layout);
        ahead.fetchBytes = first.size();
        for (ReadAhead::BlobSlot& slot : ahead.blobSlots) {
            slot.offset = ahead.fetchLayout[slot.column].offset;
            slot.nullOffset = ahead.fetchLayout[slot.column].nullOffset;
        }
        return true;
    } catch (const EDatabaseError&) {
        return false;  // a selection that cannot stand inside another one: the contents come with the rows
    }
}

void TIBQuery::ReadAheadRun(qint64 firstBytes)
{
    ReadAhead& ahead = *readAhead_;
    try {
        fb::Status st;
        std::vector<unsigned char> row(ahead.fetchBytes);
        const std::unique_ptr<bool[]> sideHas(new bool[std::max<size_t>(1, ahead.sideColumns.size())]());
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
                const unsigned char* sideRow = TakeSideContents(ahead, row.data(), sideHas.get());
                const size_t at = pending.size();
                pending.resize(at + 4);
                for (size_t k = 0; k < storedFields_.size(); ++k) {
                    const TField* f = storedFields_[k];
                    const ReadAhead::FetchField& where = ahead.fetchLayout[k];
                    const unsigned char* from = row.data();
                    unsigned valueOffset = where.offset, nullOffset = where.nullOffset;
                    if (where.side >= 0 && Read<qint16>(from + nullOffset) != 0) {
                        // A content not in the row: from the side selection (NULL when it did not come).
                        const ReadAhead::SideColumn& c = ahead.sideColumns[static_cast<size_t>(where.side)];
                        if (!sideHas[static_cast<size_t>(where.side)]) {
                            pending.push_back(1);
                            continue;
                        }
                        from = sideRow;
                        valueOffset = c.contentOffset;
                        nullOffset = c.contentNullOffset;
                    }
                    const bool isNull = Read<qint16>(from + nullOffset) != 0;
                    pending.push_back(isNull ? 1 : 0);
                    if (isNull)
                        continue;
                    const size_t n = f->sqlType_.type == SQL_VARYING ? 2 + Read<quint16>(from + valueOffset) : f->sqlType_.length;
                    pending.insert(pending.end(), reinterpret_cast<const char*>(from + valueOffset),
                                   reinterpret_cast<const char*>(from + valueOffset) + n);
                }
                const auto size = static_cast<quint32>(pending.size() - at - 4);
                std::memcpy(pending.data() + at, &size, 4);
                lastOffset = offset;
                offset += 4 + static_cast<qint64>(size);
                ++pendingRows;
                if (ahead.blobs)
                    AskForBlobs(ahead, fetched, row.data(), sideHas.get());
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

bool TIBQuery::ReadAhead::NeedsSideRow(const std::vector<SideColumn>& columns, const std::vector<FetchField>& layout, const unsigned char* row) const
{
    return std::any_of(columns.begin(), columns.end(), [&](const SideColumn& c) {
        const BlobSlot& slot = blobSlots[static_cast<size_t>(c.blobSlot)];
        return Read<qint16>(row + layout[slot.column].nullOffset) == 0 &&
               Read<qint16>(row + layout[static_cast<size_t>(slot.content)].nullOffset) != 0;
    });
}

const unsigned char* TIBQuery::TakeSideContents(ReadAhead& ahead, const unsigned char* fetched, bool* sideHas)
{
    std::fill(sideHas, sideHas + ahead.sideColumns.size(), false);
    if (!ahead.sideCursor)
        return nullptr;
    // The side selection has a row for each row with a blob whose content is not in the row.
    if (!ahead.NeedsSideRow(ahead.sideColumns, ahead.fetchLayout, fetched))
        return nullptr;
    fb::Status st;
    bool same = ahead.sideCursor->fetchNext(&st, ahead.sideRow.data()) == Firebird::IStatus::RESULT_OK;
    const unsigned char* side = ahead.sideRow.data();
    for (size_t j = 0; same && j < ahead.sideColumns.size(); ++j) {
        const ReadAhead::SideColumn& c = ahead.sideColumns[j];
        const ReadAhead::BlobSlot& slot = ahead.blobSlots[static_cast<size_t>(c.blobSlot)];
        const bool isNull = Read<qint16>(fetched + slot.nullOffset) != 0;
        same = isNull == (Read<qint16>(side + c.idNullOffset) != 0) &&
               (isNull || std::memcmp(fetched + slot.offset, side + c.idOffset, 8) == 0);
    }
    if (!same) {
        // Not the row's (or no more rows): from here on every content is read by its id.
        fb::CloseQuietly(ahead.sideCursor, [](Firebird::IResultSet* c, fb::Status* status) { c->close(status); });
        return nullptr;
    }
    for (size_t j = 0; j < ahead.sideColumns.size(); ++j)
        sideHas[j] = Read<qint16>(side + ahead.sideColumns[j].contentNullOffset) == 0;
    return side;
}

bool TIBQuery::SideContents() const
{
    return readAhead_ && readAhead_->rowsStatement;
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
    // Its cursors, before the statements they belong to.
    fb::CloseQuietly(readAhead_->sideCursor, [](Firebird::IResultSet* c, fb::Status* st) { c->close(st); });
    if (readAhead_->rowsStatement)
        fb::CloseQuietly(cursor_, [](Firebird::IResultSet* c, fb::Status* st) { c->close(st); });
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
            VerificaParada(database_->Parada());
            lock.lock();
        }
    }
    ahead.waiting.store(false);
    const qsizetype rows = ahead.rows;
    const bool done = ahead.done;
    const std::exception_ptr error = ahead.error;
    lock.unlock();
    if (done && !error && !othersCounted_) {
        // Every row is in the file and the connection is free: the counts of the other selections
        // waiting for theirs are taken now, while these rows are still being gone through.
        othersCounted_ = true;
        database_->CountOthersAhead(*this);
    }
    if (rows > row)
        return true;
    if (error)
        std::rethrow_exception(error);
    // The rows have ended: the count is what there was.
    rowCount_ = rows;
    return false;
}

void TIBQuery::LoadSpooled(qint64 offset, qsizetype row)
{
    quint32 size = 0;
    // The length is copied out at once, because the second Read may replace the piece that the
    // first pointer refers to.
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
    // A file that begins at row 0 allows a return to the start, even for a unidirectional query.
    // In other cases such a query must still be on its first row.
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
