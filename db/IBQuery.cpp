// The query's statement: preparing it, binding its input, running it and freeing its handles.
#include "IBQuery.h"

#include "Charset.h"
#include "FbApi.h"
#include "IBDatabase.h"
#include "MessageValues.h"
#include "ParamRewriter.h"
#include "RowSource.h"
#include "SelectionSql.h"
#include "SharedSelections.h"
#include "Statement.h"

#include <algorithm>

TIBQuery::TIBQuery()
    : sql_(this), statement_(std::make_unique<TStatement>()), status_(std::make_unique<fb::Status>())
{
}

TIBQuery::~TIBQuery()
{
    ReleaseHandles();
    if (database_)
        database_->Unregister(static_cast<TConnectionUser*>(this));
}

void TIBQuery::SetDatabase(TIBDatabase* database)
{
    if (database == database_)
        return;
    ReleaseHandles();
    if (database_)
        database_->Unregister(static_cast<TConnectionUser*>(this));
    database_ = database;
    if (database_)
        database_->Register(static_cast<TConnectionUser*>(this));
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
    return database_->RunningDefaultTransaction();
}

TStatementLink TIBQuery::Link(TIBTransaction& transaction) const
{
    return {database_->RequireHandle(), transaction.Handle(), database_->SQLDialect(), database_->ConnectionCharsetId(), database_->Remote()};
}

void TIBQuery::SetBlobInlineLimit(unsigned bytes)
{
    blobInlineLimit_ = static_cast<int>(std::min(bytes, message::kMaxVarying));
    ++textVersion_;  // prepared again, with the new limit, at the next use
    Close();
}

std::optional<unsigned> TIBQuery::ChosenBlobLimit() const
{
    if (blobInlineLimit_ >= 0)
        return static_cast<unsigned>(blobInlineLimit_);
    if (const int fromProfile = database_ ? database_->PerfilLigacao().blobNaLinha : -1; fromProfile >= 0)
        return static_cast<unsigned>(fromProfile);
    return std::nullopt;
}

std::vector<unsigned> TIBQuery::BlobInlineLimits(unsigned plainBytes, const std::vector<bool>& binary) const
{
    return selectionsql::BlobLimits(plainBytes, binary, ChosenBlobLimit());
}

void TIBQuery::Prepare()
{
    TIBTransaction& transaction = RunningTransaction();
    if (statement_->Prepared() && preparedVersion_ == textVersion_ && preparedGeneration_ == database_->Generation())
        return;
    ReleaseHandles();
    const QString text = sql_.Text();
    if (text.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("Empty query"));
    const RewrittenStatement rewritten = RewriteNamedParameters(text);
    statement_->Prepare(Link(transaction), rewritten.text, static_cast<int>(slotNames_.size()),
                        database_->Remote() ? ChosenBlobLimit() : std::nullopt);
    preparedVersion_ = textVersion_;
    preparedGeneration_ = database_->Generation();
}

void TIBQuery::BindInput()
{
    if (bound_.empty())
        return;
    statement_->Bind(bound_, Link(*Transaction()), status_.get());
}

void TIBQuery::BuildFields()
{
    fields_.clear();
    hiddenFields_.clear();
    layout_ = statement_->OutputLayout();
    const QStringList& names = statement_->FieldNames();
    const auto count = static_cast<unsigned>(layout_.size());
    const auto visible = static_cast<unsigned>(std::min<qsizetype>(names.size(), count));
    std::vector<TField*> stored;
    for (unsigned i = 0; i < count; ++i) {
        const TStoredField& f = layout_[i];
        auto field = std::unique_ptr<TField>(new TField(this, i < visible ? names[i] : QString(), f.type, f.offset, f.nullOffset));
        stored.push_back(field.get());
        (i < visible ? fields_ : hiddenFields_).push_back(std::move(field));
    }
    const std::vector<int>& inlineColumn = statement_->InlineColumns();
    for (unsigned i = 0; i < visible && i < inlineColumn.size(); ++i)
        if (inlineColumn[i] >= static_cast<int>(visible) && inlineColumn[i] < static_cast<int>(count))
            fields_[i]->inline_ = stored[static_cast<size_t>(inlineColumn[i])];
    rowBuffer_.assign(statement_->OutputLength(), 0);
}

void TIBQuery::ExecSQL()
{
    Close();
    executedChange_ = false;
    Prepare();
    BindInput();
    TIBTransaction& transaction = RunningTransaction();
    Firebird::ITransaction* before = transaction.Handle();
    Firebird::ITransaction* after = statement_->Execute(before, status_.get());
    if (statement_->IsSelect())
        return;
    // "COMMIT" and "ROLLBACK" end the transaction and the client library releases it: never touch `before` again.
    if (after != before)
        transaction.Adopt(after);
    // Rows read before may have changed: later shared queries read them again.
    transaction.SharedSelections().Forget();
    const unsigned type = statement_->Type();
    executedChange_ = type == isc_info_sql_stmt_insert || type == isc_info_sql_stmt_update || type == isc_info_sql_stmt_delete;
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
    Firebird::ITransaction* before = transaction.Handle();
    Firebird::ITransaction* after = ExecuteImmediate(Link(transaction), text);
    if (after != before)
        transaction.Adopt(after);
    transaction.SharedSelections().Forget();
}

qint64 TIBQuery::RowsAffected()
{
    if (!executedChange_ || !statement_->Prepared())
        return 0;
    return statement_->AffectedRows();
}

void TIBQuery::Close()
{
    if (!opened_ && !source_ && !countRequest_)
        return;  // ExecSQL calls this before every run: nothing to free for a statement without rows
    DiscardCountAhead();
    CloseSource();
    current_ = -1;
    hasRow_ = false;
    eof_ = true;
    opened_ = false;
}

void TIBQuery::ReleaseHandles()
{
    DiscardCountAhead();
    // The source's cursors go before the statement they belong to; the rows it had stay readable.
    if (source_)
        source_->Detach();
    statement_->Free();
    preparedVersion_ = 0;
}
