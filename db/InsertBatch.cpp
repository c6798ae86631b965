#include "InsertBatch.h"

#include "Charset.h"
#include "FbApi.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "LeitorBlobs.h"
#include "MessageValues.h"
#include "SerialExecutor.h"

#include <algorithm>
#include <cmath>

using batchmessage::kMessageBudget;
using batchmessage::kSlotOverhead;

// A block prepared for a number of places, with the layout of its last message.
struct TIBInsertBatch::Block {
    fb::Ref<Firebird::IStatement> statement;
    quint64 generation = 0;
    std::vector<TSqlType> types;
    fb::Ref<Firebird::IMessageMetadata> meta;
    std::vector<unsigned> offsets, nullOffsets;
    std::vector<unsigned char> buffer;

    // The message's metadata, offsets and buffer for the types laid out.
    void Bind()
    {
        meta.reset();
        fb::Status st;
        const auto total = static_cast<unsigned>(types.size());
        const fb::Ref<Firebird::IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(&st, total));
        for (unsigned j = 0; j < total; ++j) {
            const TSqlType& t = types[j];
            builder->setType(&st, j, t.type + 1);
            builder->setSubType(&st, j, t.subType);
            builder->setLength(&st, j, t.length);
            builder->setScale(&st, j, t.scale);
            builder->setCharSet(&st, j, t.charSet);
        }
        fb::Ref<Firebird::IMessageMetadata> built(builder->getMetadata(&st));
        offsets.resize(total);
        nullOffsets.resize(total);
        for (unsigned j = 0; j < total; ++j) {
            offsets[j] = built->getOffset(&st, j);
            nullOffsets[j] = built->getNullOffset(&st, j);
        }
        buffer.assign(built->getMessageLength(&st), 0);
        meta = std::move(built);
    }
    void Execute(Firebird::ITransaction* transaction)
    {
        fb::Status st;
        statement->execute(&st, transaction, meta.get(), buffer.data(), nullptr, nullptr);
    }
};

TIBInsertBatch::TIBInsertBatch(TIBQuery& insert, qint64 expectedRows) : query_(insert)
{
    TIBDatabase* database = query_.Database();
    if (!database)
        throw EDatabaseError(QStringLiteral("Database not assigned"));
    if (!database->Connected())
        database->Open();
    rowsPerCall_ = std::clamp(database->RowsPerCall(), 1, TIBDatabase::kMaxRowsPerCall);
    if (rowsPerCall_ > 1 && expectedRows > 0 && !database->RowsPerCallChosen()) {
        // The block size that costs least in all: n / K round trips against K rows of preparation.
        constexpr double kPreparoMsPorLinha = 0.5;
        const double rtt = std::max(0.05, database->RoundTripMs());
        const auto best = static_cast<int>(std::lround(std::sqrt(static_cast<double>(expectedRows) * rtt / kPreparoMsPorLinha)));
        rowsPerCall_ = std::clamp(best, 8, rowsPerCall_);
    }
    if (rowsPerCall_ > 1 && TIBQuery::ReadsAhead(*database))
        sender_ = std::make_unique<TSerialExecutor>();
}

TIBInsertBatch::~TIBInsertBatch() = default;

void TIBInsertBatch::KeepsValue(const QString& parameter)
{
    keptNames_ << parameter;
}

void TIBInsertBatch::Declare()
{
    const TParamLayout layout = query_.PrepareParamLayout();
    slots_ = query_.ParamSlotCount();
    QHash<unsigned, TCharsetInfo> charsets;
    if (batchtext::NeedsCharsets(layout)) {
        const QHash<unsigned, TIBDatabase::TCharacterSet> sets = query_.Database()->CharacterSets();
        for (auto it = sets.cbegin(); it != sets.cend(); ++it)
            charsets.insert(it.key(), {it->name, it->bytesPerCharacter});
    }
    shape_ = batchtext::ShapeOf(layout, charsets, keptNames_);
    if (!shape_ || shape_->Slots() != slots_) {
        shape_.reset();
        rowsPerCall_ = 1;  // nothing to gather, or a type a block cannot declare: every row on its own
        return;
    }
    placesByText_ = batchtext::PlacesWithin(*shape_, static_cast<size_t>(rowsPerCall_));
}

size_t TIBInsertBatch::PlacesLimit() const
{
    return std::min(static_cast<size_t>(rowsPerCall_), placesByText_);
}

qint64 TIBInsertBatch::Add()
{
    if (!declared_ && rowsPerCall_ > 1) {
        // With the first row, as a single execution would prepare the statement then: an INSERT that
        // cannot be prepared fails at the first row either way.
        declared_ = true;
        Declare();
    }
    if (rowsPerCall_ <= 1) {
        query_.ExecSQL();
        return 1;
    }
    if (held_ == rows_.size())
        rows_.emplace_back();
    TakeRow(rows_[held_]);
    qint64 flushed = 0;
    TBatchRow* added = &rows_[held_];
    if (held_ > 0 && !shape_->keptSlots.empty() && !SameKept(*added, rows_[0])) {
        // Other values to keep: the held rows go first, in their blocks (which leave this one where
        // it is); it heads the next.
        const size_t at = held_;
        flushed = Flush();
        std::swap(rows_[0], rows_[at]);
        added = &rows_[0];
    }
    ++held_;
    if (added->alone) {
        // The rows before it first, in their order; then it, on its own.
        const size_t before = held_ - 1;
        held_ = before;
        const qint64 written = Flush();  // leaves the rows from `before` on where they are
        WriteAlone(rows_[before]);
        return flushed + written + 1;
    }
    heldSize_ += added->messageSize;
    heldPlaces_ += added->places;
    // A block goes as soon as it is full: by places, or when another row like this one would pass the
    // message's budget. The rows that do not fill a block of a prepared size stay for the next.
    if (heldPlaces_ >= PlacesLimit() || heldSize_ + added->messageSize > kMessageBudget)
        return flushed + WriteHead();
    return flushed;
}

void TIBInsertBatch::TakeRow(TBatchRow& row)
{
    row.values.resize(slots_);
    row.messageSize = 0;
    row.alone = false;
    row.places = 1;
    for (unsigned i = 0; i < slots_; ++i) {
        const TParamValue p = query_.ParamSlotValue(i);
        TBatchValue& v = row.values[i];
        v.type = p.type;
        v.isNull = p.isNull;
        v.byId = false;
        v.pieces = 0;
        if (v.isNull) {
            v.bytes.clear();
        } else {
            v.bytes.assign(p.bytes);
            if (v.type.type == SQL_BLOB && shape_->kept[i] >= 0)
                row.alone = true;  // a blob's content (a long text, a memo's) cannot travel in a kept value's slot
            else if (v.type.type == SQL_BLOB && v.bytes.size() > message::kMaxVarying)
                TakeLongBlob(row, i);
        }
        row.messageSize += batchmessage::ValueShare(v);
    }
    row.messageSize += 2 + kSlotOverhead;  // its flag
    if (row.messageSize > kMessageBudget)
        row.alone = true;
}

void TIBInsertBatch::TakeLongBlob(TBatchRow& row, unsigned slot)
{
    TBatchValue& v = row.values[slot];
    const unsigned pieces = batchmessage::InPieces(*shape_, slot, v) ? batchmessage::Pieces(v.bytes, batchmessage::Utf8Text(v.type)) : 0;
    if (pieces > 0 && row.places + pieces < PlacesLimit()) {
        // Its pieces take places of their own before the row, each with the other slots NULL; the
        // row's own slot goes NULL, its call takes the joined pieces.
        v.pieces = pieces;
        row.places += pieces;
        row.messageSize += batchmessage::PiecesShare(slots_, pieces, v.bytes.size());
        return;
    }
    // Written now, in the type it was set with, as a single run would: the block converts it into the
    // column's type as that run's parameter would. The content stays for a row that has to go again
    // on its own.
    GravaConteudoBlob(query_.Database()->RequireHandle(), query_.ActiveTransaction().Handle(), v.bytes.data(), v.bytes.size(),
                      v.blobId);
    v.byId = true;
}

bool TIBInsertBatch::SameKept(const TBatchRow& a, const TBatchRow& b) const
{
    for (const unsigned i : shape_->keptSlots) {
        const TBatchValue& x = a.values[i];
        const TBatchValue& y = b.values[i];
        if (!(x.type == y.type) || x.isNull != y.isNull || (!x.isNull && x.bytes != y.bytes))
            return false;
    }
    return true;
}

size_t TIBInsertBatch::BlockSize(size_t places) const
{
    // A few sizes, each prepared once for a table: the largest for the full blocks, and the smallest
    // of the others that holds a table's last rows.
    const size_t limit = PlacesLimit();
    for (const size_t size : {size_t{8}, size_t{32}})
        if (places <= size && size < limit)
            return size;
    return limit;
}

qint64 TIBInsertBatch::WriteHead()
{
    qint64 written = Complete();
    // After a block failed (rowsPerCall_ 1), every row on its own.
    size_t count = 0, size = 0;
    if (rowsPerCall_ > 1) {
        size = BlockSize(heldPlaces_);
        for (size_t places = 0; count < held_ && places + rows_[count].places <= size; ++count)
            places += rows_[count].places;
    }
    if (count <= 1) {
        count = 1;
        WriteAlone(rows_[0]);
        ++written;
    } else {
        written += WriteBlock(0, count, size);
    }
    // The written rows' buffers go behind the held ones, to be filled again.
    std::rotate(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(count), rows_.begin() + static_cast<std::ptrdiff_t>(held_));
    held_ -= count;
    heldSize_ = 0;
    heldPlaces_ = 0;
    for (size_t r = 0; r < held_; ++r) {
        heldSize_ += rows_[r].messageSize;
        heldPlaces_ += rows_[r].places;
    }
    if (rowsPerCall_ <= 1 && held_ > 0) {
        // A block failed: the rows held after it go now, on their own and in their order, before
        // any row still to come (which Add then writes at once).
        for (size_t r = 0; r < held_; ++r)
            WriteAlone(rows_[r]);
        written += static_cast<qint64>(held_);
        held_ = 0;
        heldSize_ = 0;
        heldPlaces_ = 0;
    }
    return written;
}

qint64 TIBInsertBatch::Flush()
{
    // Rows in their order, in blocks of the prepared sizes.
    qint64 written = 0;
    while (held_ > 0)
        written += WriteHead();
    return written + Complete();
}

void TIBInsertBatch::WriteAlone(const TBatchRow& row)
{
    for (unsigned i = 0; i < slots_; ++i) {
        const TBatchValue& v = row.values[i];
        query_.SetParamSlotValue(i, TParamValue{v.type, v.isNull, v.bytes});
    }
    query_.ExecSQL();
}

TIBInsertBatch::Block& TIBInsertBatch::BlockFor(size_t size)
{
    if (blocks_.size() <= size)
        blocks_.resize(size + 1);
    std::unique_ptr<Block>& block = blocks_[size];
    TIBDatabase& database = *query_.Database();
    if (block && block->generation == database.Generation())
        return *block;
    block = std::make_unique<Block>();
    const QByteArray bytes = charset::Encode(batchtext::BlockText(*shape_, size), database.ConnectionCharsetId());
    TIBTransaction& transaction = query_.ActiveTransaction();
    fb::Status st;
    block->statement.reset(database.RequireHandle()->prepare(&st, transaction.Handle(), static_cast<unsigned>(bytes.size()),
                                                             bytes.constData(), database.SQLDialect(), 0));
    block->generation = database.Generation();
    return *block;
}

qint64 TIBInsertBatch::WriteBlock(size_t first, size_t count, size_t size)
{
    try {
        Block& block = BlockFor(size);
        places_.resize(size);
        batchmessage::PlaceRows(*shape_, &rows_[first], count, places_);
        // The layout is built again only when a value travels in another type than last time.
        const TBatchRow& head = rows_[first];
        if (batchmessage::LayOut(*shape_, head, places_, block.types) || !block.meta)
            block.Bind();
        batchmessage::Fill(*shape_, head, places_, block.offsets, block.nullOffsets, block.buffer.data());
        if (sender_) {
            Send(block, first, count);
            return 0;
        }
        block.Execute(query_.ActiveTransaction().Handle());
        rowsInBlocks_ += static_cast<qint64>(count);
        return static_cast<qint64>(count);
    } catch (const EDatabaseError&) {
        // The block's statement left nothing behind. Its rows go again one by one, as single runs of
        // the query: the row that fails raises its own error.
    }
    for (size_t r = 0; r < count; ++r)
        WriteAlone(rows_[first + r]);
    // Every row went in on its own: what failed was the block itself, so the rows to come go on
    // their own too.
    rowsPerCall_ = 1;
    return static_cast<qint64>(count);
}

void TIBInsertBatch::Send(Block& block, size_t first, size_t count)
{
    // Its rows stay whole until it has been executed; the buffers of the ones before are filled again.
    Firebird::ITransaction* transaction = query_.ActiveTransaction().Handle();
    if (flying_.size() < count)
        flying_.resize(count);
    for (size_t r = 0; r < count; ++r)
        std::swap(flying_[r], rows_[first + r]);
    inFlight_ = count;
    // The block and its message stay as they are until Complete: the next block is written after it.
    flight_ = sender_->Submit([&block, transaction] { block.Execute(transaction); });
}

qint64 TIBInsertBatch::Complete()
{
    if (!sender_ || inFlight_ == 0)
        return 0;
    const size_t count = std::exchange(inFlight_, 0);
    bool executed = true;
    try {
        flight_.get();
    } catch (const std::exception&) {
        executed = false;  // its rows go again one by one, with their own error
    }
    if (executed) {
        rowsInBlocks_ += static_cast<qint64>(count);
        return static_cast<qint64>(count);
    }
    // The block's statement left nothing behind. Its rows go again one by one, as single runs of
    // the query: the row that fails raises its own error; and the rows to come go on their own too.
    rowsPerCall_ = 1;
    for (size_t r = 0; r < count; ++r)
        WriteAlone(flying_[r]);
    return static_cast<qint64>(count);
}
