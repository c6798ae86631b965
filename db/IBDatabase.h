#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

#include "FbRef.h"

namespace Firebird { class IAttachment; }
class TIBTransaction;
class TIBQuery;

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
    // disk, kept in the database's header), empty at construction: whoever opens a
    // connection gives it its login. Without lc_ctype the connection uses NONE (text comes and goes as
    // the stored bytes). Changing them closes the connection.
    QStringList Params() const { return params_; }
    void SetParams(const QStringList& params);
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
    // attachment, RowsPerCallFor(Remote()); 1 sends every row on its own, a single execution each. The environment variable
    // VELMORA_LINHAS_POR_ENVIO, when set to a number, is the default instead (for measuring).
    int RowsPerCall() const;
    // True when the rows per call were set (SetRowsPerCall or the environment), not chosen by the layer.
    bool RowsPerCallChosen() const;
    // The round trip to the database measured when it was connected, in milliseconds (for a file in
    // this process, the cost of a call).
    double RoundTripMs() const { return roundTripMs_; }
    void SetRowsPerCall(int rows) { rowsPerCall_ = rows; }
    static int RowsPerCallFor(bool remote);
    static constexpr int kMaxRowsPerCall = 1000;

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
    void Register(TIBQuery* query);
    void Unregister(TIBQuery* query);
    // Of the queries other than `from`, in the order they were given this connection, the first one
    // opened on the calling thread and waiting for its count starts it ahead
    // (TIBQuery::StartCountAhead); the queries of other threads are theirs to count.
    void CountOthersAhead(const TIBQuery& from);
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
    double roundTripMs_ = 0;
    quint64 generation_ = 0;
    std::vector<TIBTransaction*> transactions_;
    std::vector<TIBQuery*> queries_;
    mutable std::mutex guarda_;     // connecting and starting the default transaction on first use
    mutable std::mutex registros_;  // transactions_ and queries_
    std::mutex characterSetsGuard_;
    QHash<unsigned, TCharacterSet> characterSets_;
    quint64 characterSetsGeneration_ = 0;  // the connection they were read on (0: none)
};
