#include "InsertBatch.h"

#include "Charset.h"
#include "FbApi.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "LeitorBlobs.h"
#include "MessageValues.h"
#include "ParamRewriter.h"
#include "Statement.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>

using message::kMaxVarying;
using message::VaryingCapacity;

namespace {

// What one block may carry: its message (the rows' values) and its statement text. Firebird 3 takes
// messages and texts of some megabytes (measured: 4 MB messages, and 8 MB past the request's size
// limit; texts up to about 1 MB before the compiled request passes its limit); these budgets keep
// well inside that, while one round trip carries hundreds of rows. The text is what a block costs to
// prepare, and that grows faster than its rows (measured: 0.13 s for 210 KB, 1.7 s for 860 KB), as
// does its execution per row (products with their photos: 22 µs a row in blocks of 111, 66 µs in
// blocks of 1,000); the message, which photos fill before the text is full, measured faster at 1 MB
// than at 512 KB across a slow link (about 4 % off the separation at 200,000 products).
constexpr unsigned kMessageBudget = 1024u << 10;
constexpr qsizetype kTextBudget = 256 << 10;

// Per slot of a row in a block's message: its null indicator and the worst alignment padding.
constexpr unsigned kSlotOverhead = 2 + 8;

// The type a value travels in inside a block's message. A blob goes inline, as text of the blob's
// charset (binary ones as OCTETS): the server makes the blob when it assigns the parameter, so no
// round trip per blob. Values without a type (never set) travel as a null text, as in a single run.
TSqlType MessageType(const TSqlType& type, bool isNull, size_t size, bool byId = false)
{
    if (type.type == 0)
        return TSqlType{SQL_VARYING, 0, 1, 0, 0};
    if (type.type == SQL_BLOB && byId)
        return TSqlType{SQL_BLOB, type.subType, 8, 0, type.charSet};
    if (type.type == SQL_BLOB)
        return TSqlType{SQL_VARYING, 0, isNull ? 32u : VaryingCapacity(size), 0,
                        type.subType == isc_blob_text ? type.charSet : charset::Octets};
    return type;
}

// A slot with nothing in it (a place of a block no row uses, the slots of a piece's place).
const TSqlType kUnused{SQL_VARYING, 0, 1, 0, 0};

// A text blob in UTF-8 (or its older form): its pieces are cut between characters.
bool Utf8Text(const TSqlType& t)
{
    return t.subType == isc_blob_text && (t.charSet == charset::Utf8 || t.charSet == charset::UnicodeFss);
}

// Where the piece of a long blob that starts at `from` ends: as long as a VARCHAR slot takes, and in
// UTF-8 not inside a character.
size_t PieceEnd(const std::string& bytes, size_t from, bool utf8)
{
    const size_t end = std::min(bytes.size(), from + kMaxVarying);
    if (!utf8 || end == bytes.size())
        return end;
    size_t cut = end;
    while (cut > from && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return cut > from ? cut : end;  // not UTF-8 at all: the server refuses it, as it would the whole
}

unsigned Pieces(const std::string& bytes, bool utf8)
{
    unsigned pieces = 0;
    for (size_t from = 0; from < bytes.size(); from = PieceEnd(bytes, from, utf8))
        ++pieces;
    return pieces;
}

unsigned MessageSize(const TSqlType& t)
{
    return t.length + (t.type == SQL_VARYING ? 2 : 0) + kSlotOverhead;
}

struct CharsetInfo {
    QString name;
    unsigned bytesPerCharacter = 1;
};

// The declaration of a parameter of the type a statement's own parameter has: the column it stands for.
QString DeclaredType(const TSqlType& t, const CharsetInfo* cs)
{
    const auto numeric = [&](int precision) { return QStringLiteral("NUMERIC(%1, %2)").arg(precision).arg(-t.scale); };
    const auto characterSet = [&] { return cs ? QStringLiteral(" CHARACTER SET ") + cs->name : QString(); };
    const auto characters = [&] { return t.length / (cs && cs->bytesPerCharacter ? cs->bytesPerCharacter : 1); };
    switch (t.type) {
    case SQL_TEXT:
        return QStringLiteral("CHAR(%1)").arg(std::max(1u, characters())) + characterSet();
    case SQL_VARYING:
        return QStringLiteral("VARCHAR(%1)").arg(std::max(1u, characters())) + characterSet();
    case SQL_SHORT:
        return t.scale < 0 ? numeric(4) : QStringLiteral("SMALLINT");
    case SQL_LONG:
        return t.scale < 0 ? numeric(9) : QStringLiteral("INTEGER");
    case SQL_INT64:
        return t.scale < 0 ? numeric(18) : QStringLiteral("BIGINT");
    case SQL_FLOAT:
        return QStringLiteral("FLOAT");
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        // A dialect-1 NUMERIC(15,2) is described as a double with a scale, and stored as a double.
        return QStringLiteral("DOUBLE PRECISION");
    case SQL_TIMESTAMP:
        return QStringLiteral("TIMESTAMP");
    case SQL_TYPE_DATE:
        return QStringLiteral("DATE");
    case SQL_TYPE_TIME:
        return QStringLiteral("TIME");
    case SQL_BOOLEAN:
        return QStringLiteral("BOOLEAN");
    case SQL_BLOB:
        return QStringLiteral("BLOB SUB_TYPE %1").arg(t.subType) + (t.subType == isc_blob_text ? characterSet() : QString());
    default:
        return {};
    }
}

} // namespace

// A block prepared for a number of rows, with the layout of its last message.
struct TIBInsertBatch::Block {
    fb::Ref<Firebird::IStatement> statement;
    quint64 generation = 0;
    std::vector<TSqlType> types;
    fb::Ref<Firebird::IMessageMetadata> meta;
    std::vector<unsigned> offsets, nullOffsets;
    std::vector<unsigned char> buffer;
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
        sending_ = std::make_unique<Sending>();
}

// The thread a slow link's blocks execute on, one at a time.
struct TIBInsertBatch::Sending {
    std::mutex mutex;
    std::condition_variable changed;
    Block* block = nullptr;  // the block to execute, its message filled in
    Firebird::ITransaction* transaction = nullptr;
    bool busy = false;
    bool failed = false;
    bool stop = false;
    std::thread thread;

    Sending()
    {
        thread = std::thread([this] { Run(); });
    }
    ~Sending()
    {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        thread.join();  // after the block in flight, if any
    }
    void Send(Block& b, Firebird::ITransaction* t)
    {
        {
            const std::lock_guard lock(mutex);
            block = &b;
            transaction = t;
            failed = false;
            busy = true;
        }
        changed.notify_all();
    }
    // Waits for the block sent; false when it failed.
    bool Wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !busy; });
        return !failed;
    }
    void Run()
    {
        for (;;) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return busy || stop; });
            if (!busy)
                return;
            Block* b = block;
            Firebird::ITransaction* t = transaction;
            lock.unlock();
            bool ok = true;
            try {
                fb::Status st;
                b->statement->execute(&st, t, b->meta.get(), b->buffer.data(), nullptr, nullptr);
            } catch (const std::exception&) {
                ok = false;  // its rows go again one by one, with their own error
            }
            lock.lock();
            failed = !ok;
            busy = false;
            lock.unlock();
            changed.notify_all();
        }
    }
};

TIBInsertBatch::~TIBInsertBatch() = default;

qint64 TIBInsertBatch::Complete()
{
    if (!sending_ || inFlight_ == 0)
        return 0;
    const size_t count = inFlight_;
    inFlight_ = 0;
    if (sending_->Wait()) {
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

void TIBInsertBatch::KeepsValue(const QString& parameter)
{
    keptNames_ << parameter;
}

void TIBInsertBatch::Declare()
{
    query_.Prepare();
    slots_ = static_cast<unsigned>(query_.slotParams_.size());
    const RewrittenStatement rewritten = RewriteNamedParameters(query_.SQL().Text());
    if (slots_ == 0 || rewritten.marks.size() != static_cast<qsizetype>(slots_)) {
        rowsPerCall_ = 1;  // nothing to gather
        return;
    }
    qsizetype from = 0;
    for (const qsizetype mark : rewritten.marks) {
        bodyParts_.push_back(rewritten.text.mid(from, mark - from));
        from = mark + 1;
    }
    QString tail = rewritten.text.mid(from).trimmed();
    while (tail.endsWith(u';'))
        tail.chop(1);
    bodyParts_.push_back(tail);
    if (bodyParts_.front().trimmed().isEmpty()) {
        rowsPerCall_ = 1;
        return;
    }

    fb::Status st;
    const fb::Ref<Firebird::IMessageMetadata> in(query_.statement_->Handle()->getInputMetadata(&st));
    std::vector<TSqlType> types(slots_);
    QHash<unsigned, CharsetInfo> charsets;
    for (unsigned i = 0; i < slots_; ++i) {
        TSqlType& t = types[i];
        t.type = in->getType(&st, i) & ~1u;
        t.subType = in->getSubType(&st, i);
        t.length = in->getLength(&st, i);
        t.scale = in->getScale(&st, i);
        t.charSet = in->getCharSet(&st, i) & 0xFF;
        const bool text = t.type == SQL_TEXT || t.type == SQL_VARYING || (t.type == SQL_BLOB && t.subType == isc_blob_text);
        if (text && !charsets.contains(t.charSet))
            charsets.insert(t.charSet, {});
    }
    // A long blob's pieces are joined in a variable of the block's, one per blob column (the row's
    // flag marks which of them its call takes: fourteen bits of a SMALLINT).
    accumulator_.assign(slots_, -1);
    int accumulators = 0;
    for (unsigned i = 0; i < slots_ && accumulators < 14; ++i)
        if (types[i].type == SQL_BLOB)
            accumulator_[i] = accumulators++;
    if (!charsets.isEmpty() || accumulators > 0) {
        const QHash<unsigned, TIBDatabase::TCharacterSet> sets = query_.Database()->CharacterSets();
        for (auto it = charsets.begin(); it != charsets.end(); ++it)
            if (const auto found = sets.constFind(it.key()); found != sets.cend())
                *it = {found->name, found->bytesPerCharacter};
        for (auto it = sets.cbegin(); it != sets.cend(); ++it)
            bytesPerCharacter_.insert(it.key(), it->bytesPerCharacter);
    }
    for (unsigned i = 0; i < slots_; ++i) {
        const auto found = charsets.constFind(types[i].charSet);
        const CharsetInfo* cs = found != charsets.cend() && !found->name.isEmpty() ? &*found : nullptr;
        QString declared = DeclaredType(types[i], cs);
        if (declared.isEmpty()) {
            rowsPerCall_ = 1;  // a type a block cannot declare: every row goes on its own
            return;
        }
        declarations_.push_back(std::move(declared));
    }
    // The values a block carries once: each parameter a block's rows take costs its preparation more
    // than its own share (the server looks each one up among all of the block's), and its execution.
    kept_.assign(slots_, -1);
    for (unsigned i = 0; i < slots_; ++i) {
        const bool keeps = std::any_of(keptNames_.cbegin(), keptNames_.cend(), [&](const QString& name) {
            return name.compare(query_.slotParams_[i]->name_, Qt::CaseInsensitive) == 0;
        });
        if (keeps && types[i].type != SQL_BLOB) {
            kept_[i] = static_cast<int>(keptSlots_.size());
            keptSlots_.push_back(i);
        } else {
            rowSlots_.push_back(i);
        }
    }

    // The text around the rows, once per block; then the text one row adds, at its longest (the
    // largest row number).
    const qsizetype around = BlockHead().size() + BlockRoutine().size() + 3;
    const qsizetype perRow = RowParameters(rowsPerCall_ - 1).size() + 2 + RowStatements(rowsPerCall_ - 1).size();
    rowsByText_ = static_cast<size_t>(std::max<qsizetype>(1, (kTextBudget - around) / std::max<qsizetype>(1, perRow)));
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
    Row& row = rows_[held_];
    row.values.resize(slots_);
    row.messageSize = 0;
    row.alone = false;
    row.places = 1;
    const size_t limit = std::min(static_cast<size_t>(rowsPerCall_), rowsByText_);
    for (unsigned i = 0; i < slots_; ++i) {
        const TParam& p = *query_.slotParams_[i];
        Value& v = row.values[i];
        v.type = p.sqlType_;
        v.isNull = p.isNull_ || p.sqlType_.type == 0;
        v.byId = false;
        v.pieces = 0;
        if (v.isNull) {
            v.bytes.clear();
        } else {
            v.bytes.assign(p.bytes_);
            if (v.type.type == SQL_BLOB && v.bytes.size() > kMaxVarying) {
                const unsigned pieces = InPieces(i, v) ? Pieces(v.bytes, Utf8Text(v.type)) : 0;
                if (pieces > 0 && row.places + pieces < limit) {
                    // Its pieces take places of their own before the row, each with the other slots
                    // NULL; the row's own slot goes NULL, its call takes the joined pieces.
                    v.pieces = pieces;
                    row.places += pieces;
                    row.messageSize += pieces * (slots_ - 1) * MessageSize(kUnused) + pieces * (2 + kSlotOverhead) +
                                       pieces * (2 + kSlotOverhead) + static_cast<unsigned>(v.bytes.size());
                } else {
                    // Written now, in the type it was set with, as a single run would: the block
                    // converts it into the column's type as that run's parameter would. The content
                    // stays for a row that has to go again on its own.
                    GravaConteudoBlob(query_.Database()->RequireHandle(), query_.RunningTransaction().Handle(), v.bytes.data(),
                                      v.bytes.size(), v.blobId);
                    v.byId = true;
                }
            }
        }
        row.messageSize += v.pieces ? MessageSize(kUnused) : MessageSize(MessageType(v.type, v.isNull, v.bytes.size(), v.byId));
    }
    row.messageSize += 2 + kSlotOverhead;  // its flag
    if (row.messageSize > kMessageBudget)
        row.alone = true;
    qint64 flushed = 0;
    Row* added = &row;
    if (held_ > 0 && !keptSlots_.empty() && !SameKept(row, rows_[0])) {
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
    if (heldPlaces_ >= limit || heldSize_ + added->messageSize > kMessageBudget)
        return flushed + WriteHead();
    return flushed;
}

bool TIBInsertBatch::SameKept(const Row& a, const Row& b) const
{
    for (const unsigned i : keptSlots_) {
        const Value& x = a.values[i];
        const Value& y = b.values[i];
        if (!(x.type == y.type) || x.isNull != y.isNull || (!x.isNull && x.bytes != y.bytes))
            return false;
    }
    return true;
}

bool TIBInsertBatch::InPieces(unsigned slot, const Value& v) const
{
    if (v.bytes.size() > kLongInBlock || accumulator_.empty() || accumulator_[slot] < 0)
        return false;
    if (v.type.subType != isc_blob_text || Utf8Text(v.type))
        return true;
    // Cut anywhere, a text of one byte per character stays the same text.
    return bytesPerCharacter_.value(v.type.charSet, 0) == 1;
}

size_t TIBInsertBatch::BlockSize(size_t places) const
{
    // A few sizes, each prepared once for a table: the largest for the full blocks, and the smallest
    // of the others that holds a table's last rows.
    const size_t limit = std::min(static_cast<size_t>(rowsPerCall_), rowsByText_);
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

void TIBInsertBatch::Restore(const Row& row)
{
    for (unsigned i = 0; i < slots_; ++i) {
        TParam& p = *query_.slotParams_[i];
        const Value& v = row.values[i];
        p.sqlType_ = v.type;
        p.isNull_ = v.isNull;
        if (!v.isNull)
            p.bytes_.assign(v.bytes);
    }
}

void TIBInsertBatch::WriteAlone(const Row& row)
{
    Restore(row);
    query_.ExecSQL();
}

QString TIBInsertBatch::BlockHead() const
{
    // The values the rows keep come first, once.
    QString text = QStringLiteral("EXECUTE BLOCK (");
    for (size_t k = 0; k < keptSlots_.size(); ++k)
        text += QStringLiteral("K%1 %2 = ?, ").arg(k).arg(declarations_[keptSlots_[k]]);
    return text;
}

QString TIBInsertBatch::RowParameters(size_t r) const
{
    QString text = QStringLiteral("F%1 SMALLINT = ?").arg(r);
    for (const unsigned i : rowSlots_)
        text += QStringLiteral(", A%1_%2 %3 = ?").arg(r).arg(i).arg(declarations_[i]);
    return text;
}

QString TIBInsertBatch::BlockRoutine() const
{
    QString text = QStringLiteral(")\nAS\n");
    for (unsigned i = 0; i < slots_; ++i)
        if (accumulator_[i] >= 0)
            text += QStringLiteral("DECLARE B%1 %2;\n").arg(accumulator_[i]).arg(declarations_[i]);
    text += QStringLiteral("DECLARE PROCEDURE R (");
    for (unsigned i = 0; i < slots_; ++i)
        text += QStringLiteral("%1P%2 %3").arg(i ? QStringLiteral(", ") : QString()).arg(i).arg(declarations_[i]);
    text += QStringLiteral(") AS BEGIN\n");
    for (unsigned i = 0; i < slots_; ++i)
        text += bodyParts_[i] + QStringLiteral(":P%1").arg(i);
    text += bodyParts_[slots_] + QStringLiteral(";\nEND\nBEGIN\n");
    return text;
}

QString TIBInsertBatch::RowStatements(size_t r) const
{
    // A place is a row (its flag positive; a bit per blob column whose pieces it takes) or a piece of
    // a long blob: the first one (flag -2 × (column + 1)) starts that column's variable, the others
    // (one less) are joined to it.
    QString text = QStringLiteral("IF (F%1 > 0) THEN EXECUTE PROCEDURE R(").arg(r);
    for (unsigned i = 0; i < slots_; ++i) {
        text += i ? QStringLiteral(", ") : QString();
        const int j = accumulator_[i];
        if (kept_[i] >= 0)
            text += QStringLiteral(":K%1").arg(kept_[i]);
        else if (j < 0)
            text += QStringLiteral(":A%1_%2").arg(r).arg(i);
        else
            text += QStringLiteral("IIF(BIN_AND(F%1, %2) = 0, :A%1_%3, B%4)").arg(r).arg(2 << j).arg(i).arg(j);
    }
    text += QStringLiteral(");\n");
    for (unsigned i = 0; i < slots_; ++i) {
        const int j = accumulator_[i];
        if (j >= 0)
            text += QStringLiteral("ELSE IF (F%1 = %2) THEN B%3 = :A%1_%4;\nELSE IF (F%1 = %5) THEN B%3 = B%3 || :A%1_%4;\n")
                        .arg(r)
                        .arg(-2 * (j + 1))
                        .arg(j)
                        .arg(i)
                        .arg(-2 * (j + 1) - 1);
    }
    return text;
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
    // Each row has a flag: a block prepared for `size` rows writes any number of them up to that, so
    // that a table's last rows need no block of their own size.
    QString text = BlockHead();
    for (size_t r = 0; r < size; ++r)
        text += (r ? QStringLiteral(", ") : QString()) + RowParameters(r);
    text += BlockRoutine();
    for (size_t r = 0; r < size; ++r)
        text += RowStatements(r);
    text += QStringLiteral("END");
    const QByteArray bytes = charset::Encode(text, database.ConnectionCharsetId());
    TIBTransaction& transaction = query_.RunningTransaction();
    fb::Status st;
    block->statement.reset(database.RequireHandle()->prepare(&st, transaction.Handle(), static_cast<unsigned>(bytes.size()),
                                                             bytes.constData(), database.SQLDialect(), 0));
    block->generation = database.Generation();
    return *block;
}

qint64 TIBInsertBatch::WriteBlock(size_t first, size_t count, size_t size)
{
    static const TSqlType kFlag{SQL_SHORT, 0, 2, 0, 0};
    try {
        Block& block = BlockFor(size);
        // What each place of the block holds: a row, a piece of one of its long blobs, or nothing.
        places_.assign(size, Place{});
        size_t at = 0;
        for (size_t r = 0; r < count; ++r) {
            const Row& row = rows_[first + r];
            qint16 flag = 1;
            for (unsigned i = 0; i < slots_; ++i) {
                const Value& v = row.values[i];
                if (!v.pieces)
                    continue;
                const int j = accumulator_[i];
                const bool utf8 = Utf8Text(v.type);
                for (size_t from = 0, k = 0; from < v.bytes.size(); ++k) {
                    const size_t to = PieceEnd(v.bytes, from, utf8);
                    places_[at++] = {&row, static_cast<qint16>(k == 0 ? -2 * (j + 1) : -2 * (j + 1) - 1), static_cast<int>(i), from, to};
                    from = to;
                }
                flag = static_cast<qint16>(flag | (2 << j));
            }
            places_[at++] = {&row, flag, -1, 0, 0};
        }
        // The message: the values the rows keep (those of the block's first row, which every row of
        // it shares), then each place's flag and the values its row carries.
        const Row& head = rows_[first];
        const size_t keptCount = keptSlots_.size();
        const size_t perRow = rowSlots_.size() + 1u;
        const size_t total = keptCount + size * perRow;
        // The layout of this message: rebuilt only when a value travels in another type than last time.
        bool same = block.meta && block.types.size() == total;
        if (!same)
            block.types.assign(total, TSqlType{});
        const auto layOut = [&](size_t j, const TSqlType& t) {
            TSqlType& slot = block.types[j];
            if (!(slot == t)) {
                slot = t;
                same = false;
            }
        };
        for (size_t k = 0; k < keptCount; ++k) {
            const Value& v = head.values[keptSlots_[k]];
            layOut(k, MessageType(v.type, v.isNull, v.bytes.size()));
        }
        for (size_t r = 0; r < size; ++r) {
            const Place& place = places_[r];
            const size_t flagSlot = keptCount + r * perRow;
            layOut(flagSlot, kFlag);
            for (size_t q = 0; q < rowSlots_.size(); ++q) {
                const unsigned i = rowSlots_[q];
                TSqlType t = kUnused;
                if (place.row) {
                    const Value& v = place.row->values[i];
                    if (place.pieceSlot == static_cast<int>(i))
                        t = MessageType(v.type, false, place.to - place.from);
                    else if (place.pieceSlot < 0 && !v.pieces)
                        t = MessageType(v.type, v.isNull, v.bytes.size(), v.byId);
                }
                layOut(flagSlot + 1 + q, t);
            }
        }
        fb::Status st;
        if (!same) {
            block.meta.reset();
            const fb::Ref<Firebird::IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(&st, static_cast<unsigned>(total)));
            for (unsigned j = 0; j < total; ++j) {
                const TSqlType& t = block.types[j];
                builder->setType(&st, j, t.type + 1);
                builder->setSubType(&st, j, t.subType);
                builder->setLength(&st, j, t.length);
                builder->setScale(&st, j, t.scale);
                builder->setCharSet(&st, j, t.charSet);
            }
            fb::Ref<Firebird::IMessageMetadata> meta(builder->getMetadata(&st));
            block.offsets.resize(total);
            block.nullOffsets.resize(total);
            for (unsigned j = 0; j < total; ++j) {
                block.offsets[j] = meta->getOffset(&st, j);
                block.nullOffsets[j] = meta->getNullOffset(&st, j);
            }
            block.buffer.assign(meta->getMessageLength(&st), 0);
            block.meta = std::move(meta);
        }
        unsigned char* buffer = block.buffer.data();
        const qint16 notNull = 0, null = -1;
        for (size_t k = 0; k < keptCount; ++k) {
            const Value& v = head.values[keptSlots_[k]];
            std::memcpy(buffer + block.nullOffsets[k], v.isNull ? &null : &notNull, 2);
            if (!v.isNull)
                std::memcpy(buffer + block.offsets[k], v.bytes.data(), v.bytes.size());  // never a blob
        }
        for (size_t r = 0; r < size; ++r) {
            const Place& place = places_[r];
            const size_t flagSlot = keptCount + r * perRow;
            std::memcpy(buffer + block.nullOffsets[flagSlot], &notNull, 2);
            std::memcpy(buffer + block.offsets[flagSlot], &place.flag, 2);
            for (size_t q = 0; q < rowSlots_.size(); ++q) {
                const unsigned i = rowSlots_[q];
                const size_t j = flagSlot + 1 + q;
                const Value* v = place.row ? &place.row->values[i] : nullptr;
                const bool piece = v && place.pieceSlot == static_cast<int>(i);
                if (!v || (place.pieceSlot >= 0 && !piece) || (!piece && (v->isNull || v->pieces))) {
                    std::memcpy(buffer + block.nullOffsets[j], &null, 2);
                    continue;
                }
                std::memcpy(buffer + block.nullOffsets[j], &notNull, 2);
                unsigned char* slot = buffer + block.offsets[j];
                if (piece) {
                    const auto length = static_cast<quint16>(place.to - place.from);
                    std::memcpy(slot, &length, 2);
                    std::memcpy(slot + 2, v->bytes.data() + place.from, length);
                } else if (v->byId) {
                    std::memcpy(slot, v->blobId, sizeof v->blobId);
                } else if (v->type.type == SQL_BLOB) {
                    const auto length = static_cast<quint16>(v->bytes.size());
                    std::memcpy(slot, &length, 2);
                    std::memcpy(slot + 2, v->bytes.data(), v->bytes.size());
                } else {
                    std::memcpy(slot, v->bytes.data(), v->bytes.size());
                }
            }
        }
        TIBTransaction& transaction = query_.RunningTransaction();
        if (sending_) {
            // Its rows stay whole until it has been executed; the buffers of the ones before are
            // filled again.
            if (flying_.size() < count)
                flying_.resize(count);
            for (size_t r = 0; r < count; ++r)
                std::swap(flying_[r], rows_[first + r]);
            inFlight_ = count;
            sending_->Send(block, transaction.Handle());
            return 0;
        }
        block.statement->execute(&st, transaction.Handle(), block.meta.get(), buffer, nullptr, nullptr);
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
