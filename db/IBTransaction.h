#pragma once
#include "FbRef.h"

#include <memory>

namespace Firebird { class ITransaction; }
class TIBDatabase;
class TSharedSelections;

// A transaction object of one connection, started and ended any number of times.
// Its mode is three separate settings, each taking effect at the next start: isolation (snapshot by
// default), access (read-write by default) and waiting on locks (with a lock time-out in seconds a
// wait ends with an error instead of lasting until the other connection finishes). The destructor
// rolls back.
// It also keeps the selections its shared queries have read (TIBQuery::SetShared) until it ends.
class TIBTransaction {
public:
    TIBTransaction();
    ~TIBTransaction();
    TIBTransaction(const TIBTransaction&) = delete;
    TIBTransaction& operator=(const TIBTransaction&) = delete;

    TIBDatabase* DefaultDatabase() const { return database_; }
    void SetDefaultDatabase(TIBDatabase* database);

    // True starts a transaction when none runs; false rolls back the running one.
    bool Active() const { return InTransaction(); }
    void SetActive(bool value);
    bool InTransaction() const { return static_cast<bool>(handle_); }

    void StartTransaction();
    void Commit();
    void Rollback();

    enum class TIsolation {
        Snapshot,       // the whole transaction sees the database as it was when it started
        ReadCommitted,  // each statement sees what others have committed before it runs
    };
    TIsolation Isolation() const { return isolation_; }
    void SetIsolation(TIsolation value) { isolation_ = value; }

    // Access mode only: a read-only transaction refuses to write (a preview, a verification). Its
    // isolation is its own setting.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }

    // Whether a query of this transaction's connection may start it when it is not running (true by
    // default). False makes the transaction explicit: a statement run while it is not started raises
    // "Transaction is not active" instead of starting one behind the caller's back.
    bool AutoStart() const { return autoStart_; }
    void SetAutoStart(bool value) { autoStart_ = value; }

    // 0 waits as long as it takes (the server's default).
    int LockTimeout() const { return lockTimeout_; }
    void SetLockTimeout(int seconds) { lockTimeout_ = seconds; }

    // For the database layer.
    Firebird::ITransaction* Handle() const { return handle_.get(); }
    // After a statement such as "COMMIT" the client library hands back the transaction that now runs
    // (nullptr when none) and has already released the old one: adopt it without touching the old pointer.
    void Adopt(Firebird::ITransaction* handle);
    // The connection goes away: roll back and forget the handle.
    void ConnectionClosing();
    // The running transaction sees one snapshot of the database (not read committed): a selection read
    // twice in it gives the same rows, unless it changes them itself.
    bool Snapshot() const { return handle_ && snapshot_; }
    // The selections read once for the shared queries of this transaction.
    TSharedSelections& SharedSelections() { return *sharedSelections_; }
    // Whether its shared queries read a selection once for all (true by default). False when one
    // reader alone uses it (a branch's own snapshot): each query then reads for itself, and across a
    // slow link reads ahead (TIBQuery::CountFromFirst) instead of reading everything at its opening.
    bool SharesSelections() const { return sharesSelections_; }
    void SetSharesSelections(bool value) { sharesSelections_ = value; }
    // This transaction's snapshot was proven to see the state other's sees (IniciaInstantaneosIguais):
    // a selection read in either is what the other would read, so their shared queries read it once
    // for both. The rows go when either of them ends.
    void ShareSelectionsWith(TIBTransaction& other) { sharedSelections_ = other.sharedSelections_; }

private:
    TIBDatabase* database_ = nullptr;
    fb::Ref<Firebird::ITransaction> handle_;
    int lockTimeout_ = 0;
    bool readOnly_ = false;
    bool autoStart_ = true;
    TIsolation isolation_ = TIsolation::Snapshot;
    bool snapshot_ = false;  // the isolation of the running transaction
    bool sharesSelections_ = true;
    std::shared_ptr<TSharedSelections> sharedSelections_;
};
