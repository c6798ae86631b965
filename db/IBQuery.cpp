// The statement of a query: preparing it, binding its input, running it and freeing its handles.
#include "IBQuery.h"

#include "Charset.h"
#include "FbApi.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "LeitorBlobs.h"
#include "MessageValues.h"
#include "ParamRewriter.h"
#include "RowStore.h"
#include "SharedSelections.h"

#include <algorithm>
#include <cstring>
#include <thread>

TIBQuery::TIBQuery() : sql_(this), rows_(std::make_unique<RowStore>()), status_(std::make_unique<fb::Status>()) {}

TIBQuery::~TIBQuery()
{
    ReleaseHandles();
    if (database_)
        database_->Unregister(this);
}

void TIBQuery::SetDatabase(TIBDatabase* database)
{
    if (database == database_)
        return;
    ReleaseHandles();
    if (database_)
        database_->Unregister(this);
    database_ = database;
    if (database_)
        database_->Register(this);
}

TIBTransaction* TIBQuery::Transaction() const
{
    return database_ ? database_->DefaultTransaction() : nullptr;
}

void TIBQuery::SetUniDirectional(bool value)
{
    Close();
    uniDirectional_ = value;
}

void TIBQuery::SetShared(bool value)
{
    Close();
    shared_ = value;
}

TIBTransaction& TIBQuery::RunningTransaction()
{
    if (!database_)
        throw EDatabaseError(QStringLiteral("Database not assigned"));
    // Uncontended but for a connection that several threads read at once (where it costs a little
    // per statement, not per row of a selection).
    const std::lock_guard lock(database_->Guarda());
    if (!database_->Connected())
        database_->Open();
    TIBTransaction* t = database_->DefaultTransaction();
    if (!t)
        throw EDatabaseError(QStringLiteral("Transaction not assigned"));
    if (!t->InTransaction()) {
        if (!t->AutoStart())
            throw EDatabaseError(QStringLiteral("Transaction is not active"));
        t->StartTransaction();
    }
    return *t;
}

void TIBQuery::Prepare()
{
    TIBTransaction& transaction = RunningTransaction();
    if (statement_ && preparedVersion_ == textVersion_ && preparedGeneration_ == database_->Generation())
        return;
    ReleaseHandles();
    const QString text = sql_.Text();
    if (text.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("Empty query"));
    const RewrittenStatement rewritten = RewriteNamedParameters(text);
    const QByteArray bytes = charset::Encode(rewritten.text, database_->ConnectionCharsetId());
    fb::Status st;
    Firebird::IAttachment* att = database_->RequireHandle();
    fb::Ref<Firebird::IStatement> statement(att->prepare(&st, transaction.Handle(), static_cast<unsigned>(bytes.size()),
                                                         bytes.constData(), database_->SQLDialect(),
                                                         Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    statementType_ = statement->getType(&st);
    fb::Ref<Firebird::IMessageMetadata> outMeta(statement->getOutputMetadata(&st));
    const fb::Ref<Firebird::IMessageMetadata> declaredIn(statement->getInputMetadata(&st));
    const unsigned inputs = declaredIn->getCount(&st);
    if (inputs != static_cast<unsigned>(slotNames_.size()))
        throw EDatabaseError(QStringLiteral("The statement has %1 parameters, but %2 were named").arg(inputs).arg(slotNames_.size()));
    fieldNames_.clear();
    const unsigned outputs = outMeta->getCount(&st);
    for (unsigned i = 0; i < outputs; ++i) {
        const char* alias = outMeta->getAlias(&st, i);
        const char* field = outMeta->getField(&st, i);
        fieldNames_ << QString::fromUtf8(alias && *alias ? alias : field);
    }
    inlineColumn_.assign(outputs, -1);
    statement_ = std::move(statement);
    outMeta_ = std::move(outMeta);
    if ((statementType_ == isc_info_sql_stmt_select || statementType_ == isc_info_sql_stmt_select_for_upd) && database_->Remote())
        PrepareInline(transaction.Handle(), rewritten.text);
    preparedVersion_ = textVersion_;
    preparedGeneration_ = database_->Generation();
}

void TIBQuery::SetBlobInlineLimit(unsigned bytes)
{
    blobInlineLimit_ = static_cast<int>(std::min(bytes, message::kMaxVarying));
    ++textVersion_;  // prepared again, with the new limit, at the next use
    Close();
}

std::vector<unsigned> TIBQuery::BlobInlineLimits(unsigned plainBytes, const std::vector<bool>& binary) const
{
    // Whatever the limits, the row with every content at its longest stays within a message (64 KB).
    constexpr unsigned kMessageBudget = 64000;
    const auto blobs = static_cast<unsigned>(binary.size());
    const unsigned room = plainBytes + 8 * blobs < kMessageBudget ? (kMessageBudget - plainBytes - 8 * blobs) / blobs : 0;
    unsigned chosen = 0;
    bool ok = false;
    const int fromProfile = database_ ? database_->PerfilLigacao().blobNaLinha : -1;
    if (blobInlineLimit_ >= 0)
        chosen = static_cast<unsigned>(blobInlineLimit_);
    else if ((ok = fromProfile >= 0))
        chosen = static_cast<unsigned>(fromProfile);
    else
        ok = false;
    std::vector<unsigned> limits(binary.size());
    if (blobInlineLimit_ >= 0 || ok) {
        for (unsigned& limit : limits)
            limit = std::min({chosen, room, message::kMaxVarying});
        return limits;
    }
    // Text memos share the row budget; a binary blob (a photo, a document) is seldom short, and read
    // by its id it costs two round trips, so it may take what a message leaves.
    const auto texts = static_cast<unsigned>(std::count(binary.begin(), binary.end(), false));
    const unsigned textShare =
        texts ? std::max(kInlineMinimum, plainBytes < kInlineRowBudget ? (kInlineRowBudget - plainBytes) / texts : 0u) : 0;
    const unsigned binaries = blobs - texts;
    const unsigned left = plainBytes + 8 * blobs + texts * textShare < kMessageBudget
                              ? kMessageBudget - plainBytes - 8 * blobs - texts * textShare
                              : 0;
    const unsigned binaryShare = binaries ? std::min(left / binaries, kInlineBinaryMaximum) : 0;
    for (size_t i = 0; i < binary.size(); ++i)
        limits[i] = std::min({binary[i] ? binaryShare : textShare, message::kMaxVarying, binary[i] ? binaryShare : room});
    return limits;
}

QString TIBQuery::WithoutSemicolons(const QString& text)
{
    QString statement = text.trimmed();
    while (statement.endsWith(u';'))
        statement.chop(1);
    return statement;
}

QString TIBQuery::FromDerived(const QString& selection, unsigned columns)
{
    // Derived-table columns named by position: the selection's own names may repeat or need quotes,
    // which a dialect-1 statement cannot write.
    QStringList names;
    for (unsigned i = 0; i < columns; ++i)
        names << QStringLiteral("C%1").arg(i);
    return QStringLiteral("\nFROM (\n") + WithoutSemicolons(selection) + QStringLiteral("\n) V (") + names.join(QStringLiteral(", ")) + u')';
}

// Through a server, every blob of a selection costs round trips of its own when it is read (open,
// get its segments). Its content travels in the row instead when the selection is run inside one
// that adds, per blob column, the content as bytes (OCTETS: no character set conversion, the stored
// bytes whatever the blob's sub-type and character set) when it is no longer than the limit; the
// blob's id still comes with the row, for the longer ones and for what the row is NULL in. The
// columns of the statement's own selection keep their names, types and order.
bool TIBQuery::PrepareInline(Firebird::ITransaction* transaction, const QString& text)
{
    fb::Status st;
    const unsigned count = outMeta_->getCount(&st);
    std::vector<unsigned> blobs;
    std::vector<bool> binary;
    for (unsigned i = 0; i < count; ++i) {
        // Binary and text blobs; other sub-types (BLR, a user's own) may need a filter to be cast.
        const int subType = outMeta_->getSubType(&st, i);
        if ((outMeta_->getType(&st, i) & ~1u) == SQL_BLOB && (subType == isc_blob_untyped || subType == isc_blob_text)) {
            blobs.push_back(i);
            binary.push_back(subType != isc_blob_text);
        }
    }
    if (blobs.empty())
        return false;
    const std::vector<unsigned> limits = BlobInlineLimits(outMeta_->getMessageLength(&st), binary);
    if (std::find(limits.begin(), limits.end(), 0u) != limits.end())
        return false;
    QString wrapped = QStringLiteral("SELECT V.*");
    for (size_t j = 0; j < blobs.size(); ++j)
        wrapped += QStringLiteral(", CASE WHEN OCTET_LENGTH(V.C%1) <= %2 THEN CAST(V.C%1 AS VARCHAR(%2) CHARACTER SET OCTETS) END")
                       .arg(blobs[j])
                       .arg(limits[j]);
    wrapped += FromDerived(text, count);
    try {
        const QByteArray bytes = charset::Encode(wrapped, database_->ConnectionCharsetId());
        fb::Ref<Firebird::IStatement> statement(database_->RequireHandle()->prepare(
            &st, transaction, static_cast<unsigned>(bytes.size()), bytes.constData(), database_->SQLDialect(),
            Firebird::IStatement::PREPARE_PREFETCH_METADATA));
        const unsigned type = statement->getType(&st);
        if (type != isc_info_sql_stmt_select && type != isc_info_sql_stmt_select_for_upd)
            return false;
        const fb::Ref<Firebird::IMessageMetadata> in(statement->getInputMetadata(&st));
        fb::Ref<Firebird::IMessageMetadata> out(statement->getOutputMetadata(&st));
        if (in->getCount(&st) != static_cast<unsigned>(slotNames_.size()) || out->getCount(&st) != count + blobs.size())
            return false;
        // The statement's own columns as they were: otherwise the plain statement stays.
        for (unsigned i = 0; i < count; ++i)
            if (out->getType(&st, i) != outMeta_->getType(&st, i) || out->getSubType(&st, i) != outMeta_->getSubType(&st, i) ||
                out->getLength(&st, i) != outMeta_->getLength(&st, i) || out->getScale(&st, i) != outMeta_->getScale(&st, i) ||
                out->getCharSet(&st, i) != outMeta_->getCharSet(&st, i))
                return false;
        for (size_t j = 0; j < blobs.size(); ++j) {
            const unsigned k = count + static_cast<unsigned>(j);
            if ((out->getType(&st, k) & ~1u) != SQL_VARYING || out->getLength(&st, k) != limits[j])
                return false;
        }
        fb::CloseQuietly(statement_, [](Firebird::IStatement* s, fb::Status* status) { s->free(status); });
        statement_ = std::move(statement);
        outMeta_ = std::move(out);
        for (size_t j = 0; j < blobs.size(); ++j)
            inlineColumn_[blobs[j]] = static_cast<int>(count + j);
        return true;
    } catch (const EDatabaseError&) {
        return false;  // a statement that cannot stand inside another (FOR UPDATE, a CTE): read blobs by their ids
    }
}

void TIBQuery::BindInput()
{
    const size_t count = slotParams_.size();
    if (count == 0)
        return;
    static const TSqlType kUnset{SQL_VARYING, 0, 1, 0, 0};
    bool same = inMeta_ && inTypes_.size() == count;
    for (size_t i = 0; same && i < count; ++i) {
        const TSqlType& t = slotParams_[i]->sqlType_.type ? slotParams_[i]->sqlType_ : kUnset;
        same = t == inTypes_[i];
    }
    fb::Status* st = status_.get();
    if (!same) {
        // A new layout: the types of the values set now. Rows whose values keep their types reuse it.
        inMeta_.reset();
        inTypes_.clear();
        std::vector<TSqlType> types(count);
        const fb::Ref<Firebird::IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(st, static_cast<unsigned>(count)));
        for (size_t i = 0; i < count; ++i) {
            const TSqlType& t = slotParams_[i]->sqlType_.type ? slotParams_[i]->sqlType_ : kUnset;
            types[i] = t;
            const auto idx = static_cast<unsigned>(i);
            builder->setType(st, idx, t.type + 1);
            builder->setSubType(st, idx, t.subType);
            builder->setLength(st, idx, t.type == SQL_BLOB ? 8 : t.length);
            builder->setScale(st, idx, t.scale);
            builder->setCharSet(st, idx, t.charSet);
        }
        fb::Ref<Firebird::IMessageMetadata> meta(builder->getMetadata(st));
        inOffsets_.resize(count);
        inNullOffsets_.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            inOffsets_[i] = meta->getOffset(st, i);
            inNullOffsets_[i] = meta->getNullOffset(st, i);
        }
        inBuffer_.assign(meta->getMessageLength(st), 0);
        inMeta_ = std::move(meta);
        inTypes_ = std::move(types);
    }
    unsigned char* buffer = inBuffer_.data();
    for (size_t i = 0; i < count; ++i) {
        const TParam& p = *slotParams_[i];
        const qint16 nullFlag = (p.isNull_ || p.sqlType_.type == 0) ? -1 : 0;
        std::memcpy(buffer + inNullOffsets_[i], &nullFlag, 2);
        if (nullFlag)
            continue;
        if (p.sqlType_.type == SQL_BLOB) {
            const std::string& content = p.bytes_;
            GravaConteudoBlob(database_->RequireHandle(), Transaction()->Handle(), content.data(), content.size(), buffer + inOffsets_[i]);
        } else {
            std::memcpy(buffer + inOffsets_[i], p.bytes_.data(), p.bytes_.size());
        }
    }
}

void TIBQuery::BuildFields()
{
    fields_.clear();
    hiddenFields_.clear();
    storedFields_.clear();
    fb::Status st;
    const unsigned count = outMeta_->getCount(&st);
    const auto visible = static_cast<unsigned>(std::min<qsizetype>(fieldNames_.size(), count));
    for (unsigned i = 0; i < count; ++i) {
        TSqlType t;
        t.type = outMeta_->getType(&st, i) & ~1u;
        t.subType = outMeta_->getSubType(&st, i);
        t.length = outMeta_->getLength(&st, i);
        t.scale = outMeta_->getScale(&st, i);
        t.charSet = outMeta_->getCharSet(&st, i);
        const unsigned offset = outMeta_->getOffset(&st, i);
        const unsigned nullOffset = outMeta_->getNullOffset(&st, i);
        auto field = std::unique_ptr<TField>(new TField(this, i < visible ? fieldNames_[i] : QString(), t, offset, nullOffset));
        storedFields_.push_back(field.get());
        (i < visible ? fields_ : hiddenFields_).push_back(std::move(field));
    }
    for (unsigned i = 0; i < visible && i < inlineColumn_.size(); ++i)
        if (inlineColumn_[i] >= static_cast<int>(visible) && inlineColumn_[i] < static_cast<int>(count))
            fields_[i]->inline_ = storedFields_[static_cast<size_t>(inlineColumn_[i])];
    rowBuffer_.assign(outMeta_->getMessageLength(&st), 0);
}

void TIBQuery::Open()
{
    Close();
    Prepare();
    opener_.store(std::this_thread::get_id());
    if (statementType_ != isc_info_sql_stmt_select && statementType_ != isc_info_sql_stmt_select_for_upd)
        throw EDatabaseError(QStringLiteral("The statement does not return rows; use ExecSQL"));
    if (shared_ && uniDirectional_ && slotParams_.empty() && RunningTransaction().SharesSelections() && OpenShared())
        return;
    OpenCursor();
}

void TIBQuery::OpenCursor()
{
    BindInput();
    TIBTransaction& transaction = RunningTransaction();
    fb::Status st;
    cursor_.reset(statement_->openCursor(&st, transaction.Handle(), inMeta_.get(), inMeta_ ? inBuffer_.data() : nullptr,
                                         outMeta_.get(), 0));
    BuildFields();
    opened_ = true;
    fetchedAll_ = false;
    eof_ = !FetchNext();
}

std::vector<TSqlType> TIBQuery::FieldLayout() const
{
    std::vector<TSqlType> layout;
    layout.reserve(storedFields_.size());
    for (const TField* f : storedFields_)
        layout.push_back(f->sqlType_);
    return layout;
}

bool TIBQuery::OpenShared()
{
    TIBTransaction& transaction = RunningTransaction();
    if (!transaction.Snapshot())
        return false;  // read committed: a later reading may see rows committed meanwhile
    TSharedSelections& selections = transaction.SharedSelections();
    const QString text = sql_.Text();
    for (;;) {
        const TSharedSelections::TClaim claim = selections.Claim(text);
        if (claim.reader) {
            // Every row goes to the file now, not at Last: those waiting for them wait only as long as
            // the reading takes, whatever this query's caller does before its Last.
            struct Withdraw {
                TSharedSelections& selections;
                const QString& text;
                const TSharedSelections::TClaim& claim;
                bool published = false;
                ~Withdraw()
                {
                    if (!published)
                        selections.Withdraw(text, claim.selection);
                }
            } withdraw{selections, text, claim};
            OpenCursor();
            std::shared_ptr<const TSpoolFile> spooled;
            if (hasRow_) {
                SpoolRemaining();
                spooled = spool_->file;
                LoadSpooled(0, 0);
            } else {
                auto none = std::make_shared<TSpoolFile>();
                none->layout = FieldLayout();
                spooled = std::move(none);
            }
            selections.Publish(*claim.selection, std::move(spooled));
            withdraw.published = true;
            return true;
        }
        const TSharedSelection::TOutcome outcome = claim.selection->Await(database_->Parada());
        if (outcome.withdrawn)
            continue;  // its reader failed: read it here, or wait for another query that does
        if (!outcome.rows)
            return false;
        // Another query has read every row: take them, with no cursor of this query's own.
        BuildFields();
        if (outcome.rows->layout != FieldLayout() || outcome.rows->firstRow != 0)
            return false;
        opened_ = true;
        fetchedAll_ = true;
        rowCount_ = outcome.rows->rows;
        spool_ = std::make_unique<Spool>(outcome.rows);
        eof_ = rowCount_ == 0;
        if (!eof_)
            LoadSpooled(0, 0);
        return true;
    }
}

void TIBQuery::ExecSQL()
{
    Close();
    executedChange_ = false;
    Prepare();
    BindInput();
    TIBTransaction& transaction = RunningTransaction();
    fb::Status* st = status_.get();
    Firebird::IMessageMetadata* in = inMeta_.get();
    unsigned char* inData = in ? inBuffer_.data() : nullptr;
    if (statementType_ == isc_info_sql_stmt_select || statementType_ == isc_info_sql_stmt_select_for_upd) {
        fb::Ref<Firebird::IResultSet> cursor(statement_->openCursor(st, transaction.Handle(), in, inData, outMeta_.get(), 0));
        cursor->close(st);
        cursor.Abandon();  // close() released it
        return;
    }
    std::vector<unsigned char> out;
    const unsigned outCount = outMeta_->getCount(st);
    if (outCount > 0)
        out.assign(outMeta_->getMessageLength(st), 0);
    Firebird::ITransaction* before = transaction.Handle();
    Firebird::ITransaction* after = statement_->execute(st, before, in, inData, outCount > 0 ? outMeta_.get() : nullptr,
                                                        outCount > 0 ? out.data() : nullptr);
    // "COMMIT" and "ROLLBACK" end the transaction and the client library releases it: never touch `before` again.
    if (after != before)
        transaction.Adopt(after);
    // Rows read before may have changed: later shared queries read them again.
    transaction.SharedSelections().Forget();
    executedChange_ = statementType_ == isc_info_sql_stmt_insert || statementType_ == isc_info_sql_stmt_update ||
                      statementType_ == isc_info_sql_stmt_delete;
}

void TIBQuery::ExecImmediate()
{
    Close();
    executedChange_ = false;
    const QString text = sql_.Text();
    if (text.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("Empty query"));
    if (!slotNames_.isEmpty())
        throw EDatabaseError(QStringLiteral("A statement run at once takes no parameters"));
    TIBTransaction& transaction = RunningTransaction();
    const QByteArray bytes = charset::Encode(text, database_->ConnectionCharsetId());
    fb::Status st;
    Firebird::ITransaction* before = transaction.Handle();
    Firebird::ITransaction* after = database_->RequireHandle()->execute(&st, before, static_cast<unsigned>(bytes.size()), bytes.constData(),
                                                                        database_->SQLDialect(), nullptr, nullptr, nullptr, nullptr);
    if (after != before)
        transaction.Adopt(after);
    transaction.SharedSelections().Forget();
}

qint64 TIBQuery::RowsAffected()
{
    if (!executedChange_ || !statement_)
        return 0;
    fb::Status st;
    return static_cast<qint64>(statement_->getAffectedRecords(&st));
}

void TIBQuery::CloseCursor() noexcept
{
    if (readAhead_ && readAhead_->thread.joinable() && readAhead_->thread.get_id() != std::this_thread::get_id())
        StopReadAhead();
    // A cursor whose transaction has ended has nothing left to close: its reference is dropped.
    fb::CloseQuietly(cursor_, [](Firebird::IResultSet* c, fb::Status* st) { c->close(st); });
}

void TIBQuery::Close()
{
    if (!opened_ && !cursor_)
        return;  // ExecSQL calls this before every run: nothing to free for a statement without rows
    DiscardCountAhead();
    CloseCursor();
    StopReadAhead();
    rows_ = std::make_unique<RowStore>();
    spool_.reset();
    rowCount_ = 0;
    current_ = -1;
    hasRow_ = false;
    eof_ = true;
    opened_ = false;
    fetchedAll_ = false;
}

void TIBQuery::ReleaseHandles()
{
    DiscardCountAhead();
    CloseCursor();
    fetchedAll_ = true;
    fb::CloseQuietly(statement_, [](Firebird::IStatement* s, fb::Status* st) { s->free(st); });
    outMeta_.reset();
    inMeta_.reset();
    inTypes_.clear();
    preparedVersion_ = 0;
}

QByteArray TIBQuery::ReadBlob(const unsigned char* blobId) const
{
    TIBTransaction* t = Transaction();
    // The snapshot that gave the id must still run: it is what keeps the blob from being collected,
    // also while another attachment reads it.
    if (!database_ || !database_->Connected() || !t || !t->InTransaction())
        throw EDatabaseError(QStringLiteral("A blob cannot be read: its transaction has ended"));
    QByteArray content;
    if (readAhead_ && readAhead_->blobs && readAhead_->blobs->Toma(current_, blobId, content, database_->Parada()))
        return content;
    if (TLeitorBlobsScope::Le(*database_, blobId, content))
        return content;
    return LeConteudoBlob(database_->Handle(), t->Handle(), blobId);
}
