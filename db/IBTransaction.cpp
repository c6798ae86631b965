/*
 * Runs one Firebird transaction at a time on the database it is registered with, handle_ being set
 * while one runs. Starting needs a database and no running transaction, while Commit and Rollback
 * need a running one; otherwise they throw. Rows kept for shared selections belong to the running
 * transaction, so each path that ends or replaces it also makes sharedSelections_ forget them.
 */
#include "IBTransaction.h"

#include "FbApi.h"
#include "IBDatabase.h"
#include "SharedSelections.h"

TIBTransaction::TIBTransaction() : sharedSelections_(std::make_shared<TSharedSelections>()) {}

TIBTransaction::~TIBTransaction()
{
    ConnectionClosing();
    if (database_)
        database_->Unregister(this);
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* database)
{
    if (database == database_)
        return;
    if (database_) {
        // Ends the running transaction while the old database is still the current one, since the
        // handle belongs to its attachment.
        ConnectionClosing();
        database_->Unregister(this);
    }
    database_ = database;
    if (database_) {
        database_->Register(this);
        // The first transaction registered becomes the default; a later one does not displace it.
        if (!database_->DefaultTransaction())
            database_->SetDefaultTransaction(this);
    }
}

// Turning it off rolls back, so uncommitted changes are lost; asking for the state it is already
// in does nothing.
void TIBTransaction::SetActive(bool value)
{
    if (value && !handle_)
        StartTransaction();
    else if (!value && handle_)
        Rollback();
}

void TIBTransaction::StartTransaction()
{
    if (!database_)
        throw EDatabaseError(QStringLiteral("Transaction has no database"));
    if (handle_)
        throw EDatabaseError(QStringLiteral("Transaction is active"));
    Firebird::IAttachment* att = database_->RequireHandle();
    fb::Status st;
    fb::Owned<Firebird::IXpbBuilder> tpb(fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::TPB, nullptr, 0));
    if (isolation_ == TIsolation::ReadCommitted) {
        tpb->insertTag(&st, isc_tpb_read_committed);
        tpb->insertTag(&st, isc_tpb_rec_version);
    } else {
        tpb->insertTag(&st, isc_tpb_concurrency);
    }
    tpb->insertTag(&st, readOnly_ ? isc_tpb_read : isc_tpb_write);
    tpb->insertTag(&st, isc_tpb_wait);
    // With 0 no limit is sent, and a lock conflict waits until the other transaction ends; 10
    // gives up after ten seconds.
    if (lockTimeout_ > 0)
        tpb->insertInt(&st, isc_tpb_lock_timeout, lockTimeout_);
    handle_.reset(att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st)));
    snapshot_ = isolation_ == TIsolation::Snapshot;
}

void TIBTransaction::Commit()
{
    if (!handle_)
        throw EDatabaseError(QStringLiteral("Transaction is not active"));
    fb::Status st;
    handle_->commit(&st);  // on failure it stays ours and running
    handle_.Abandon();     // commit() released it
    // Reached only after a successful commit: when it throws, the transaction still runs and its
    // shared rows stay valid.
    sharedSelections_->Forget();
}

void TIBTransaction::Rollback()
{
    if (!handle_)
        throw EDatabaseError(QStringLiteral("Transaction is not active"));
    sharedSelections_->Forget();
    try {
        fb::Status st;
        handle_->rollback(&st);
        handle_.Abandon();  // rollback() released it
    } catch (const EDatabaseError&) {
        // A rollback that fails (lost connection) leaves nothing to keep: drop the handle, then report.
        handle_.reset();
        throw;
    }
}

void TIBTransaction::Adopt(Firebird::ITransaction* handle)
{
    sharedSelections_->Forget();  // the transaction those rows came from has ended
    handle_.Abandon();
    handle_.reset(handle);
}

void TIBTransaction::ConnectionClosing()
{
    sharedSelections_->Forget();
    fb::CloseQuietly(handle_, [](Firebird::ITransaction* t, fb::Status* st) { t->rollback(st); });
}
