/*
 * Text is prepared into a statement handle plus the metadata of its output row, and parameters are
 * then written into one input message that later rows reuse. The plain statement is prepared
 * first, and for a selection through a server a wrapped one may take its place, with extra columns
 * that carry blob contents. Prepare comes before everything else, and Bind before OpenCursor or
 * Execute when there are parameters, because both send the input message as it stands. Execute can
 * hand back a different transaction, which the caller must go on with.
 */
#include "Statement.h"

#include "Charset.h"
#include "FbApi.h"
#include "LeitorBlobs.h"
#include "MessageValues.h"
#include "SelectionSql.h"

#include <algorithm>
#include <cstring>

namespace {

// The length sent is that of the encoded bytes, not of the QString, as one character may take
// several bytes. Prefetching brings the type and both metadata along with the prepare, so asking
// for them next costs no further requests.
fb::Ref<Firebird::IStatement> PrepareText(const TStatementLink& link, const QString& text, fb::Status& st)
{
    const QByteArray bytes = charset::Encode(text, link.charset);
    return fb::Ref<Firebird::IStatement>(link.attachment->prepare(&st, link.transaction, static_cast<unsigned>(bytes.size()),
                                                                  bytes.constData(), link.dialect,
                                                                  Firebird::IStatement::PREPARE_PREFETCH_METADATA));
}

bool IsSelectType(unsigned type)
{
    return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

} // namespace

bool TStatement::IsSelect() const
{
    return IsSelectType(type_);
}

// The new handle and metadata stay in locals until the parameter count is checked, so a mismatch
// throws before names, type or column map are replaced.
void TStatement::Prepare(const TStatementLink& link, const QString& text, int parameterCount, std::optional<unsigned> blobLimit)
{
    Free();
    fb::Status st;
    fb::Ref<Firebird::IStatement> statement = PrepareText(link, text, st);
    const unsigned type = statement->getType(&st);
    fb::Ref<Firebird::IMessageMetadata> outMeta(statement->getOutputMetadata(&st));
    const fb::Ref<Firebird::IMessageMetadata> declaredIn(statement->getInputMetadata(&st));
    const unsigned inputs = declaredIn->getCount(&st);
    if (inputs != static_cast<unsigned>(parameterCount))
        throw EDatabaseError(QStringLiteral("The statement has %1 parameters, but %2 were named").arg(inputs).arg(parameterCount));
    QStringList names;
    const unsigned outputs = outMeta->getCount(&st);
    for (unsigned i = 0; i < outputs; ++i) {
        // A column without an alias, null or empty, goes by its field name.
        const char* alias = outMeta->getAlias(&st, i);
        const char* field = outMeta->getField(&st, i);
        names << QString::fromUtf8(alias && *alias ? alias : field);
    }
    // Names and column map are sized for the plain statement here. PrepareInline may replace
    // outMeta_ afterwards, but the columns it adds never show up in the names.
    fieldNames_ = std::move(names);
    inlineColumn_.assign(outputs, -1);
    type_ = type;
    statement_ = std::move(statement);
    outMeta_ = std::move(outMeta);
    // The result can be ignored: after true or false, statement_ and outMeta_ belong together and
    // can be run.
    if (IsSelectType(type_) && link.remote)
        PrepareInline(link, text, parameterCount, blobLimit);
}

// Through a server, every blob of a selection costs round trips of its own when it is read (open,
// get its segments). Its content travels in the row instead when the selection is run inside one
// that adds, per blob column, the content as bytes when it is no longer than the limit; the blob's id
// still comes with the row, for the longer ones and for what the row is NULL in. The columns of the
// statement's own selection keep their names, types and order.
bool TStatement::PrepareInline(const TStatementLink& link, const QString& text, int parameterCount, std::optional<unsigned> blobLimit)
{
    fb::Status st;
    const unsigned count = outMeta_->getCount(&st);
    std::vector<unsigned> blobs;
    std::vector<bool> binary;
    for (unsigned i = 0; i < count; ++i) {
        // Binary and text blobs; other sub-types (BLR, a user's own) may need a filter to be cast.
        const int subType = outMeta_->getSubType(&st, i);
        // The lowest bit of a Firebird type code only says that the column may be NULL, so it is
        // masked off before comparing.
        if ((outMeta_->getType(&st, i) & ~1u) == SQL_BLOB && (subType == isc_blob_untyped || subType == isc_blob_text)) {
            blobs.push_back(i);
            binary.push_back(subType != isc_blob_text);
        }
    }
    if (blobs.empty())
        return false;
    // There is one limit per blob, in the order of blobs. A single limit of 0 gives up the
    // wrapping for the whole statement, not just for that column.
    const std::vector<unsigned> limits = selectionsql::BlobLimits(outMeta_->getMessageLength(&st), binary, blobLimit);
    if (std::find(limits.begin(), limits.end(), 0u) != limits.end())
        return false;
    std::vector<selectionsql::TBlobInRow> inRow;
    for (size_t j = 0; j < blobs.size(); ++j)
        inRow.push_back({blobs[j], limits[j]});
    try {
        fb::Ref<Firebird::IStatement> statement = PrepareText(link, selectionsql::WithBlobsInRow(text, count, inRow), st);
        if (!IsSelectType(statement->getType(&st)))
            return false;
        // Members stay untouched until every check below has passed, so each early return leaves
        // the plain statement in force.
        const fb::Ref<Firebird::IMessageMetadata> in(statement->getInputMetadata(&st));
        fb::Ref<Firebird::IMessageMetadata> out(statement->getOutputMetadata(&st));
        if (in->getCount(&st) != static_cast<unsigned>(parameterCount) || out->getCount(&st) != count + blobs.size())
            return false;
        // The statement's own columns as they were: otherwise the plain statement stays.
        for (unsigned i = 0; i < count; ++i)
            if (out->getType(&st, i) != outMeta_->getType(&st, i) || out->getSubType(&st, i) != outMeta_->getSubType(&st, i) ||
                out->getLength(&st, i) != outMeta_->getLength(&st, i) || out->getScale(&st, i) != outMeta_->getScale(&st, i) ||
                out->getCharSet(&st, i) != outMeta_->getCharSet(&st, i))
                return false;
        // Content columns follow the visible ones in the order of blobs, each a VARCHAR exactly as
        // long as its limit.
        for (size_t j = 0; j < blobs.size(); ++j) {
            const unsigned k = count + static_cast<unsigned>(j);
            if ((out->getType(&st, k) & ~1u) != SQL_VARYING || out->getLength(&st, k) != limits[j])
                return false;
        }
        fb::CloseQuietly(statement_, [](Firebird::IStatement* s, fb::Status* status) { s->free(status); });
        statement_ = std::move(statement);
        outMeta_ = std::move(out);
        // With 5 visible columns and blobs at 1 and 3, the row has 7 columns: inlineColumn_[1]
        // becomes 5, inlineColumn_[3] becomes 6, and the others stay -1.
        for (size_t j = 0; j < blobs.size(); ++j)
            inlineColumn_[blobs[j]] = static_cast<int>(count + j);
        return true;
    } catch (const EDatabaseError&) {
        return false;  // a statement that cannot stand inside another (FOR UPDATE, a CTE): read blobs by their ids
    }
}

// Dropping inMeta_ makes InputData() return null and forces the next Bind to build a new layout,
// even for values of the same types.
void TStatement::Free() noexcept
{
    fb::CloseQuietly(statement_, [](Firebird::IStatement* s, fb::Status* st) { s->free(st); });
    outMeta_.reset();
    inMeta_.reset();
    inTypes_.clear();
}

// Needs a prepared statement. After wrapping, this includes the content columns, since it reads
// the metadata that PrepareInline put in place.
std::vector<TStoredField> TStatement::OutputLayout() const
{
    fb::Status st;
    std::vector<TStoredField> layout;
    const unsigned count = outMeta_->getCount(&st);
    layout.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        TSqlType t;
        // The nullable bit is dropped; whether a value is NULL is read from the indicator at the
        // null offset.
        t.type = outMeta_->getType(&st, i) & ~1u;
        t.subType = outMeta_->getSubType(&st, i);
        t.length = outMeta_->getLength(&st, i);
        t.scale = outMeta_->getScale(&st, i);
        t.charSet = outMeta_->getCharSet(&st, i);
        layout.push_back({t, outMeta_->getOffset(&st, i), outMeta_->getNullOffset(&st, i)});
    }
    return layout;
}

unsigned TStatement::OutputLength() const
{
    fb::Status st;
    return outMeta_->getMessageLength(&st);
}

// Works in two steps: the message layout is rebuilt only if the count or a type differs from the
// last call, then the values are written for this row. Without parameters inMeta_ stays null after
// a Prepare, and the statement runs with no input message.
void TStatement::Bind(const std::vector<TBoundValue>& params, const TStatementLink& link, fb::Status* st)
{
    const size_t count = params.size();
    if (count == 0)
        return;
    // A parameter never set still needs some type in the message, so it is described as a VARCHAR
    // and sent as NULL.
    static const TSqlType kUnset{SQL_VARYING, 0, 1, 0, 0};
    bool same = inMeta_ && inTypes_.size() == count;
    for (size_t i = 0; same && i < count; ++i) {
        const TSqlType& t = params[i].type->type ? *params[i].type : kUnset;
        same = t == inTypes_[i];
    }
    if (!same) {
        // A new layout: the types of the values set now. Rows whose values keep their types reuse it.
        inMeta_.reset();
        // Cleared before building and set again only at the end, so if the builder throws halfway
        // the next call starts afresh instead of matching a half-made layout.
        inTypes_.clear();
        std::vector<TSqlType> types(count);
        const fb::Ref<Firebird::IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(st, static_cast<unsigned>(count)));
        for (size_t i = 0; i < count; ++i) {
            const TSqlType& t = params[i].type->type ? *params[i].type : kUnset;
            types[i] = t;
            const auto idx = static_cast<unsigned>(i);
            // Adding 1 sets the nullable bit, so that any row may send NULL without a new layout.
            builder->setType(st, idx, t.type + 1);
            builder->setSubType(st, idx, t.subType);
            // A blob's slot holds its 8-byte id; the content does not travel in the message.
            builder->setLength(st, idx, t.type == SQL_BLOB ? 8 : t.length);
            builder->setScale(st, idx, t.scale);
            builder->setCharSet(st, idx, t.charSet);
        }
        fb::Ref<Firebird::IMessageMetadata> meta(builder->getMetadata(st));
        inOffsets_.resize(count);
        inNullOffsets_.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            // Offsets are asked for, not summed from the lengths, because the message has
            // alignment gaps and indicators between values.
            inOffsets_[i] = meta->getOffset(st, i);
            inNullOffsets_[i] = meta->getNullOffset(st, i);
        }
        inBuffer_.assign(meta->getMessageLength(st), 0);
        inMeta_ = std::move(meta);
        inTypes_ = std::move(types);
    }
    unsigned char* buffer = inBuffer_.data();
    for (size_t i = 0; i < count; ++i) {
        const TBoundValue& p = params[i];
        // The indicator is two bytes, -1 for NULL. The slot of a NULL keeps the bytes of an
        // earlier row, which are not read.
        const qint16 nullFlag = (*p.isNull || p.type->type == 0) ? -1 : 0;
        std::memcpy(buffer + inNullOffsets_[i], &nullFlag, 2);
        if (nullFlag)
            continue;
        // The new blob's id goes into the slot, so the statement must run in the link's
        // transaction. Other values are copied at their own size, which must fit the slot laid out
        // for their type.
        if (p.type->type == SQL_BLOB)
            GravaConteudoBlob(link.attachment, link.transaction, p.bytes->data(), p.bytes->size(), buffer + inOffsets_[i]);
        else
            std::memcpy(buffer + inOffsets_[i], p.bytes->data(), p.bytes->size());
    }
}

// Passing outMeta_ makes fetched rows follow the offsets of OutputLayout. Flags 0 ask for a
// forward-only cursor.
fb::Ref<Firebird::IResultSet> TStatement::OpenCursor(Firebird::ITransaction* transaction, fb::Status* st)
{
    return fb::Ref<Firebird::IResultSet>(statement_->openCursor(st, transaction, inMeta_.get(), InputData(), outMeta_.get(), 0));
}

// A selection is only opened and closed: no row is fetched, and the transaction stays the same.
Firebird::ITransaction* TStatement::Execute(Firebird::ITransaction* transaction, fb::Status* st)
{
    if (IsSelect()) {
        fb::Ref<Firebird::IResultSet> cursor = OpenCursor(transaction, st);
        cursor->close(st);
        cursor.Abandon();  // close() released it
        return transaction;
    }
    std::vector<unsigned char> out;
    // A statement such as INSERT with RETURNING gives back values, so a buffer of the row's length
    // receives them; they are dropped on return.
    const unsigned outCount = outMeta_->getCount(st);
    if (outCount > 0)
        out.assign(outMeta_->getMessageLength(st), 0);
    return statement_->execute(st, transaction, inMeta_.get(), InputData(), outCount > 0 ? outMeta_.get() : nullptr,
                               outCount > 0 ? out.data() : nullptr);
}

// The count is asked of the handle, so call it after Execute and before Free or another Prepare.
qint64 TStatement::AffectedRows() const
{
    fb::Status st;
    return static_cast<qint64>(statement_->getAffectedRecords(&st));
}

Firebird::ITransaction* ExecuteImmediate(const TStatementLink& link, const QString& text)
{
    const QByteArray bytes = charset::Encode(text, link.charset);
    fb::Status st;
    // The four nulls are the input and output metadata and buffers.
    return link.attachment->execute(&st, link.transaction, static_cast<unsigned>(bytes.size()), bytes.constData(), link.dialect, nullptr,
                                    nullptr, nullptr, nullptr);
}
