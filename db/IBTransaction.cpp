#include "IBTransaction.h"

#include "FbApi.h"
#include "IBDatabase.h"

TIBTransaction::TIBTransaction() = default;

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
        ConnectionClosing();
        database_->Unregister(this);
    }
    database_ = database;
    if (database_) {
        database_->Register(this);
        if (!database_->DefaultTransaction())
            database_->SetDefaultTransaction(this);
    }
}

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
    st.check();
    tpb->insertTag(&st, isc_tpb_concurrency);
    tpb->insertTag(&st, isc_tpb_write);
    tpb->insertTag(&st, isc_tpb_wait);
    if (lockTimeout_ > 0)
        tpb->insertInt(&st, isc_tpb_lock_timeout, lockTimeout_);
    st.check();
    Firebird::ITransaction* t = att->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
    st.check();
    handle_ = t;
}

void TIBTransaction::Commit()
{
    if (!handle_)
        throw EDatabaseError(QStringLiteral("Transaction is not active"));
    fb::Status st;
    handle_->commit(&st);  // releases the handle on success; on failure it stays ours and running
    st.check();
    handle_ = nullptr;
}

void TIBTransaction::Rollback()
{
    if (!handle_)
        throw EDatabaseError(QStringLiteral("Transaction is not active"));
    fb::Status st;
    handle_->rollback(&st);
    if (st.failed()) {
        // A rollback that fails (lost connection) leaves nothing to keep: drop the handle, then report.
        handle_->release();
        handle_ = nullptr;
        st.check();
    }
    handle_ = nullptr;
}

void TIBTransaction::ConnectionClosing()
{
    if (!handle_)
        return;
    fb::Status st;
    handle_->rollback(&st);
    if (st.failed())
        handle_->release();
    handle_ = nullptr;
}
