#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

#include "ConnectionUser.h"
#include "Errors.h"
#include "FbRef.h"
#include "Parada.h"
#include "PerfilLigacao.h"

#include <memory>

namespace Firebird { class IAttachment; class ITransaction; }
class TIBTransaction;
class TSharedSelections;
class TCountsWaiting;

// A connection to one database. A plain file path opens the file in-process through the embedded
// engine; "host:path" (or any Firebird connection string) reaches a server.
// The object owns its attachment: the destructor and Close() roll back every transaction of the
// connection, free the statements of its queries and detach.
// Threads: one thread opens, closes and configures a connection. Several threads may run queries on
// it at once (the source of a run whose branches are written side by side, all reading one snapshot
// transaction): the client library serialises their calls on the attachment, and this object keeps
// its own bookkeeping (the queries and transactions it knows, connecting and starting the default
// transaction on a statement's first use) under one lock.
class TIBDatabase {
public:
    TIBDatabase();
    ~TIBDatabase();
    TIBDatabase(const TIBDatabase&) = delete;
    TIBDatabase& operator=(const TIBDatabase&) = delete;

    QString DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const QString& name);

    // "user_name=...", "password=...", "lc_ctype=...", "wire_compression=true" (Firebird's compression of
    // what travels to and from a server) lines (and "process_name=...", the name the server shows for
    // the attachment; "num_buffers=N", the pages the engine caches for this attachment's database when it
    // is the first to open it; "force_write=0|1", whether the engine writes each page through to the
    // disk, kept in the database's header; "connect_timeout=N", see ConnectTimeout), empty at construction: whoever opens a
    // connection gives it its login. Without lc_ctype the connection uses NONE (text comes and goes as
    // the stored bytes). Changing them closes the connection.
    QStringList Params() const { return params_; }
    void SetParams(const QStringList& params);
    // How long an attach waits for a server to answer, in seconds (at least 1; kConnectTimeoutSeconds by
    // default): past it the attach fails saying the server did not answer within that wait. Kept as the
    // "connect_timeout=N" line of Params(), so that a connection given another's parameters waits as
    // that one does; taken at the next attach (setting it leaves the connection open).
    int ConnectTimeout() const;
    void SetConnectTimeout(int seconds);
    // params with their "connect_timeout" line replaced by one of seconds (at least 1).
    static QStringList WithConnectTimeout(const QStringList& params, int seconds);
    QString CharacterSet() const;

    TIBTransaction* DefaultTransaction() const { return defaultTransaction_; }
    void SetDefaultTransaction(TIBTransaction* transaction);

    bool Connected() const { return static_cast<bool>(attachment_); }
    void SetConnected(bool value) { value ? Open() : Close(); }
    // Attaches under DatabaseName; raises with the client library's message when that fails.
    void Open();
    // Attaches as Open() does, with options for this attach only, lines as in Params():
    // "shutdown=single" with "shutdown_wait=N" takes the database into the engine's single-user
    // maintenance mode as it attaches, waiting up to N seconds for every other attachment to leave
    // (never forcing them: otherwise the attach fails and the database is left as it was), and this
    // attachment is then the one the mode admits; "online=normal" brings a shut-down database back
    // to normal use as it attaches. Both need SYSDBA or the database's owner.
    void Open(const QStringList& attachOptions);
    // Attaches to name with params and these options (as for Open) and detaches at once, with no
    // request between: what an option does as it attaches is all that is wanted ("online=normal").
    static void AttachAndDetach(const QString& name, const QStringList& params, const QStringList& attachOptions);
    void Close();
    // Attached and answering an information request; otherwise the connection is closed and false returned.
    bool TestConnected();

    // The SQL dialect every statement of this connection is prepared and run in: 3 is asked for,
    // the file's own dialect is used when it is lower. Valid while connected.
    unsigned SQLDialect() const { return dialect_; }
    unsigned DatabaseSQLDialect() const { return databaseDialect_; }
    // Firebird's id of the charset in which text parameters are sent (0 for NONE).
    unsigned ConnectionCharsetId() const { return connectionCharset_; }
    // The attachment goes through a server (a "host:" name, or a plain path that the client library
    // reached through the loopback provider because a server holds the file). Valid while connected.
    bool Remote() const { return remote_; }

    // Rows an insert batch (TIBInsertBatch) sends per round trip: 0 (the default) chooses by the
    // attachment, RowsPerCallFor(Remote()); 1 sends every row on its own, a single execution each. The link
    // profile's linhasPorEnvio, when above 0, is the default instead (for measuring).
    int RowsPerCall() const;
    // True when the rows per call were set (SetRowsPerCall or the link profile), not chosen by the layer.
    bool RowsPerCallChosen() const;
    // The round trip to the database measured when it was connected, in milliseconds (for a file in
    // this process, the cost of a call).
    double RoundTripMs() const { return roundTripMs_; }
    void SetRowsPerCall(int rows) { rowsPerCall_ = rows; }
    static int RowsPerCallFor(bool remote);
    static constexpr int kMaxRowsPerCall = 1000;

    // What the run that opens this connection says of its link (read ahead, blobs within the row, rows per
    // block); by default the layer chooses from the attachment. Set before the connection is used.
    const TPerfilLigacao& PerfilLigacao() const { return perfil_; }
    void SetPerfilLigacao(const TPerfilLigacao& perfil) { perfil_ = perfil; }
    // The run's stop, checked where this connection's queries wait or read for long (see TParada): a stop
    // asked for on token calls levanta, which raises the run's own exception. Set before the connection is used.
    void SetStopToken(std::stop_token token, std::function<void()> levanta) { parada_ = {std::move(token), std::move(levanta)}; }
    const TParada& Parada() const { return parada_; }

    // Creates a new database file (for the tests, the demo files and the benchmark) and leaves it detached.
    // params as for Params(); with no login in them the client library's own default applies
    // (ISC_USER / ISC_PASSWORD, and for a plain path the embedded engine's).
    static void CreateDatabase(const QString& path, unsigned dialect, const QString& defaultCharset,
                               const QStringList& params = {}, unsigned pageSize = 8192);

    // The database's character sets by id (name, bytes per character), read from its catalogue once per
    // connection, in the default transaction, at the first call: each table written in blocks needs
    // them, and asking again would cost round trips per table.
    struct TCharacterSet {
        QString name;
        unsigned bytesPerCharacter = 1;
    };
    QHash<unsigned, TCharacterSet> CharacterSets();

    // For the database layer.
    Firebird::IAttachment* Handle() const { return attachment_.get(); }
    void Register(TIBTransaction* transaction);
    void Unregister(TIBTransaction* transaction);
    // A statement's user of the connection (a query): told when the connection closes or goes.
    void Register(TConnectionUser* user);
    void Unregister(TConnectionUser* user);
    // The default transaction, running: the connection attached and the transaction started when
    // needed (unless it is explicit, SetAutoStart(false): then it raises). What a statement runs in.
    TIBTransaction& RunningDefaultTransaction();
    // The selections of this connection waiting for their counts (CountAhead.h).
    TCountsWaiting& CountsWaiting() const { return *countsWaiting_; }
    // Raises the layer's error when not connected.
    Firebird::IAttachment* RequireHandle() const;
    // Counts connections: a statement prepared under another attachment must be prepared again.
    quint64 Generation() const { return generation_; }
    // Held while a statement connects the database or starts its default transaction, so that threads
    // sharing the connection do not both do it.
    std::mutex& Guarda() const { return guarda_; }

private:
    QString databaseName_;
    QStringList params_;
    TIBTransaction* defaultTransaction_ = nullptr;
    fb::Ref<Firebird::IAttachment> attachment_;
    unsigned dialect_ = 3;
    unsigned databaseDialect_ = 3;
    unsigned connectionCharset_ = 0;
    bool remote_ = false;
    int rowsPerCall_ = 0;
    TPerfilLigacao perfil_;
    TParada parada_;
    double roundTripMs_ = 0;
    quint64 generation_ = 0;
    std::vector<TIBTransaction*> transactions_;
    std::vector<TConnectionUser*> users_;
    std::unique_ptr<TCountsWaiting> countsWaiting_;
    mutable std::mutex guarda_;     // connecting and starting the default transaction on first use
    mutable std::mutex registros_;  // transactions_ and queries_
    std::mutex characterSetsGuard_;
    QHash<unsigned, TCharacterSet> characterSets_;
    quint64 characterSetsGeneration_ = 0;  // the connection they were read on (0: none)
};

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
