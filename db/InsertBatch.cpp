#include "InsertBatch.h"

#include "Charset.h"
#include "FbApi.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "MessageValues.h"
#include "ParamRewriter.h"

#include <QHash>

#include <algorithm>
#include <cstring>

using message::kMaxVarying;
using message::VaryingCapacity;

namespace {

// What Firebird 3 takes: a message (the block's parameters) of at most 64 KB and a statement text of
// at most 64 KB. Kept a little below both.
constexpr unsigned kMessageBudget = 64000;
constexpr qsizetype kTextBudget = 64000;

// Per slot of a row in a block's message: its null indicator and the worst alignment padding.
constexpr unsigned kSlotOverhead = 2 + 8;

// The type a value travels in inside a block's message. A blob goes inline, as text of the blob's
// charset (binary ones as OCTETS): the server makes the blob when it assigns the parameter, so no
// round trip per blob. Values without a type (never set) travel as a null text, as in a single run.
TSqlType MessageType(const TSqlType& type, bool isNull, size_t size)
{
    if (type.type == 0)
        return TSqlType{SQL_VARYING, 0, 1, 0, 0};
    if (type.type == SQL_BLOB)
        return TSqlType{SQL_VARYING, 0, isNull ? 32u : VaryingCapacity(size), 0,
                        type.subType == isc_blob_text ? type.charSet : charset::Octets};
    return type;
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

TIBInsertBatch::TIBInsertBatch(TIBQuery& insert) : query_(insert)
{
    TIBDatabase* database = query_.Database();
    if (!database)
        throw EDatabaseError(QStringLiteral("Database not assigned"));
    if (!database->Connected())
        database->Open();
    rowsPerCall_ = std::max(1, database->RowsPerCall());
}

TIBInsertBatch::~TIBInsertBatch() = default;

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
    const fb::Ref<Firebird::IMessageMetadata> in(query_.statement_->getInputMetadata(&st));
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
    if (!charsets.isEmpty()) {
        TIBQuery names;
        names.SetDatabase(query_.Database());
        names.SQL().SetText(QStringLiteral("SELECT RDB$CHARACTER_SET_ID, TRIM(RDB$CHARACTER_SET_NAME), RDB$BYTES_PER_CHARACTER "
                                           "FROM RDB$CHARACTER_SETS"));
        for (names.Open(); !names.Eof(); names.Next()) {
            const auto id = static_cast<unsigned>(names.Fields(0).AsInteger());
            if (charsets.contains(id))
                charsets[id] = {names.Fields(1).AsString(), static_cast<unsigned>(std::max<qint64>(1, names.Fields(2).AsInteger()))};
        }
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

    // The text one row adds to a block, at its longest (the largest row number).
    const int digits = static_cast<int>(QString::number(rowsPerCall_).size() + QString::number(slots_).size());
    qsizetype perRow = 0;
    for (const QString& part : bodyParts_)
        perRow += part.size() + 2 + digits;
    for (const QString& declared : declarations_)
        perRow += declared.size() + 8 + digits;
    perRow += 4;
    rowsByText_ = static_cast<size_t>(std::max<qsizetype>(1, (kTextBudget - 64) / std::max<qsizetype>(1, perRow)));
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
    for (unsigned i = 0; i < slots_; ++i) {
        const TParam& p = *query_.slotParams_[i];
        Value& v = row.values[i];
        v.type = p.sqlType_;
        v.isNull = p.isNull_ || p.sqlType_.type == 0;
        if (v.isNull) {
            v.bytes.clear();
        } else {
            v.bytes.assign(p.bytes_);
            if (v.type.type == SQL_BLOB && v.bytes.size() > kMaxVarying)
                row.alone = true;
        }
        row.messageSize += MessageSize(MessageType(v.type, v.isNull, v.bytes.size()));
    }
    if (row.messageSize > kMessageBudget)
        row.alone = true;
    ++held_;
    heldSize_ += row.alone ? 0 : row.messageSize;
    if (row.alone || held_ >= static_cast<size_t>(rowsPerCall_) || held_ >= rowsByText_ || heldSize_ + row.messageSize > kMessageBudget)
        return Flush();
    return 0;
}

qint64 TIBInsertBatch::Flush()
{
    // Rows in their order: runs of rows that fit a block go as blocks, the others on their own.
    const size_t held = held_;
    held_ = 0;
    heldSize_ = 0;
    size_t first = 0;
    while (first < held) {
        if (rows_[first].alone || rowsPerCall_ <= 1) {
            WriteAlone(rows_[first]);
            ++first;
            continue;
        }
        size_t count = 0;
        unsigned size = 0;
        while (first + count < held && !rows_[first + count].alone && count < static_cast<size_t>(rowsPerCall_) && count < rowsByText_ &&
               size + rows_[first + count].messageSize <= kMessageBudget) {
            size += rows_[first + count].messageSize;
            ++count;
        }
        if (count == 1)
            WriteAlone(rows_[first]);
        else
            WriteBlock(first, count);
        first += count;
    }
    return static_cast<qint64>(held);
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

TIBInsertBatch::Block& TIBInsertBatch::BlockFor(size_t count)
{
    if (blocks_.size() <= count)
        blocks_.resize(count + 1);
    std::unique_ptr<Block>& block = blocks_[count];
    TIBDatabase& database = *query_.Database();
    if (block && block->generation == database.Generation())
        return *block;
    block = std::make_unique<Block>();
    QString text = QStringLiteral("EXECUTE BLOCK (");
    for (size_t r = 0; r < count; ++r)
        for (unsigned i = 0; i < slots_; ++i) {
            if (r || i)
                text += QStringLiteral(", ");
            text += QStringLiteral("A%1_%2 %3 = ?").arg(r).arg(i).arg(declarations_[i]);
        }
    text += QStringLiteral(")\nAS BEGIN\n");
    for (size_t r = 0; r < count; ++r) {
        for (unsigned i = 0; i < slots_; ++i)
            text += bodyParts_[i] + QStringLiteral(":A%1_%2").arg(r).arg(i);
        text += bodyParts_[slots_] + QStringLiteral(";\n");
    }
    text += QStringLiteral("END");
    const QByteArray bytes = charset::Encode(text, database.ConnectionCharsetId());
    TIBTransaction& transaction = query_.RunningTransaction();
    fb::Status st;
    block->statement.reset(database.RequireHandle()->prepare(&st, transaction.Handle(), static_cast<unsigned>(bytes.size()),
                                                             bytes.constData(), database.SQLDialect(), 0));
    block->generation = database.Generation();
    return *block;
}

void TIBInsertBatch::WriteBlock(size_t first, size_t count)
{
    try {
        Block& block = BlockFor(count);
        const size_t total = count * slots_;
        // The layout of this message: rebuilt only when a value travels in another type than last time.
        bool same = block.meta && block.types.size() == total;
        if (!same)
            block.types.resize(total);
        for (size_t r = 0; r < count; ++r) {
            const Row& row = rows_[first + r];
            for (unsigned i = 0; i < slots_; ++i) {
                const Value& v = row.values[i];
                const TSqlType t = MessageType(v.type, v.isNull, v.bytes.size());
                TSqlType& slot = block.types[r * slots_ + i];
                if (!(slot == t)) {
                    slot = t;
                    same = false;
                }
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
        for (size_t r = 0; r < count; ++r) {
            const Row& row = rows_[first + r];
            for (unsigned i = 0; i < slots_; ++i) {
                const size_t j = r * slots_ + i;
                const Value& v = row.values[i];
                const qint16 nullFlag = v.isNull ? -1 : 0;
                std::memcpy(buffer + block.nullOffsets[j], &nullFlag, 2);
                if (v.isNull)
                    continue;
                unsigned char* slot = buffer + block.offsets[j];
                if (v.type.type == SQL_BLOB) {
                    const auto length = static_cast<quint16>(v.bytes.size());
                    std::memcpy(slot, &length, 2);
                    std::memcpy(slot + 2, v.bytes.data(), v.bytes.size());
                } else {
                    std::memcpy(slot, v.bytes.data(), v.bytes.size());
                }
            }
        }
        TIBTransaction& transaction = query_.RunningTransaction();
        block.statement->execute(&st, transaction.Handle(), block.meta.get(), buffer, nullptr, nullptr);
        rowsInBlocks_ += static_cast<qint64>(count);
        return;
    } catch (const EDatabaseError&) {
        // The block's statement left nothing behind. Its rows go again one by one, as single runs of
        // the query: the row that fails raises its own error.
    }
    for (size_t r = 0; r < count; ++r)
        WriteAlone(rows_[first + r]);
    // Every row went in on its own: what failed was the block itself, so the rows to come go on
    // their own too.
    rowsPerCall_ = 1;
}
