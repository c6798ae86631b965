#pragma once
#include "ConnectionUser.h"
#include "ParamRow.h"
#include "SelectionSql.h"
#include "SqlTypes.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb { class Status; }
class TIBDatabase;
class TIBTransaction;
class TIBQuery;
class TStatement;
class TRowSource;
class TCountRequest;
class TLeitorBlobsScope;
struct TStoredField;
struct TBoundValue;
struct TStatementLink;

// One column of the current row of an open query.
class TField {
public:
    QString FieldName() const { return name_; }

    bool IsNull() const;                // also true when there is no current row
    QVariant AsVariant() const;         // typed value; null gives an invalid QVariant
    QString AsString() const;           // null or no row: empty text
    qint64 AsInteger() const;
    double AsFloat() const;             // null: 0
    // The stored bytes of a text column (CHAR padding included), a blob's content, or empty.
    QByteArray AsBytes() const;
    // The value as the database stores it, for comparing rows byte for byte: AsBytes for text and
    // blobs, the fixed-size value's own bytes for every other type; empty when null. Text and
    // fixed-size values point into the current row (valid until the query moves).
    QByteArray StoredBytes() const;
    const TSqlType& SqlType() const { return sqlType_; }

private:
    friend class TIBQuery;
    friend class TParam;
    TField(TIBQuery* query, const QString& name, const TSqlType& type, unsigned offset, unsigned nullOffset)
        : query_(query), name_(name), sqlType_(type), offset_(offset), nullOffset_(nullOffset) {}
    const unsigned char* Data() const;  // nullptr when null or no row
    // A blob's content (TIBQuery::BlobContent).
    QByteArray BlobContent(const unsigned char* blobId) const;

    TIBQuery* query_;
    QString name_;
    TSqlType sqlType_;
    unsigned offset_;
    unsigned nullOffset_;
    const TField* inline_ = nullptr;  // a blob's content as bytes in the row, null when it did not fit
};

// A named parameter of a query. It keeps the value with its type; the server converts it into the
// type of the column or expression it stands for.
class TParam {
public:
    QString Name() const { return name_; }
    void SetAsString(const QString& value);
    void SetAsVariant(const QVariant& value);
    void SetAsInteger(qint64 value);
    void SetAsFloat(double value);
    void Clear();  // NULL
    // Takes the current value of a field with its own type and stored bytes (blob contents are read),
    // so that it reaches the destination exactly as it was stored.
    void Assign(const TField& field);
    // The value it holds (null: an invalid variant) and its type, for naming a row in a message:
    // decoded on each call, never on the rows' way.
    QVariant AsVariant() const;
    bool IsNull() const { return isNull_; }
    unsigned CharsetId() const { return sqlType_.charSet; }
    // The bytes of the value it holds (0 when null): what a copy of the row takes, roughly.
    size_t ByteSize() const { return isNull_ ? 0 : bytes_.size(); }

private:
    friend class TIBQuery;
    friend class TStatement;
    TParam(TIBQuery* query, const QString& name) : query_(query), name_(name) {}
    void SetBytes(const TSqlType& type, const char* data, size_t size);

    TIBQuery* query_;
    QString name_;
    TSqlType sqlType_{};   // type 0: never set
    bool isNull_ = true;
    std::string bytes_;    // fixed-size value, text bytes or blob content
};

// The statement text of a query as a list of lines. Any change closes the query.
class TSQLText {
public:
    void Clear();
    void Add(const QString& line);
    QString Text() const { return lines_.join(u'\n'); }
    void SetText(const QString& text);
    const QStringList& Lines() const { return lines_; }

private:
    friend class TIBQuery;
    explicit TSQLText(TIBQuery* query) : query_(query) {}
    TIBQuery* query_;
    QStringList lines_;
};

// A statement on a connection, run in the connection's default transaction (started when none runs;
// it stays open afterwards). The statement is prepared on first use and reused while its text stays
// the same. Rows of a SELECT are fetched as they are read; they are kept in memory (compactly) so that
// First can go back, unless UniDirectional is set: then no row is kept in memory, and Last writes the
// rows still to come to a temporary file, from which First (when Last was called on the first row)
// and Next read them back. So a selection can be counted by Last and then copied with one fetch of
// each row and no memory that grows with it.
//
// It is the front of two parts: its statement (Statement.h: prepared, bound, run) and, while a
// selection is open, the source its rows come from (RowSource.h), chosen when it opens and, for a
// unidirectional one, once more when it is counted.
class TIBQuery : private TConnectionUser {
public:
    TIBQuery();
    ~TIBQuery();
    TIBQuery(const TIBQuery&) = delete;
    TIBQuery& operator=(const TIBQuery&) = delete;

    TIBDatabase* Database() const { return database_; }

    // Through a server, a blob's content travels in the selection's row itself when it is no longer
    // than a limit (the selection is prepared inside one that adds each blob's content as bytes), so
    // that reading it costs no round trip; longer ones are read by their id (two round trips), as
    // always. The server sends a selection's rows some hundreds per answer, fewer the longer a row may
    // be (about 1 MB per answer): by default text memos share kInlineRowBudget bytes of the row (at
    // least kInlineMinimum each), and a binary blob, seldom short, may take up to
    // kInlineBinaryMaximum of what a message (64 KB) leaves. SetBlobInlineLimit gives one limit for
    // every blob instead (0: none in the row), as does the environment variable VELMORA_BLOB_NA_LINHA
    // (for measuring). Takes effect at the next preparation.
    static constexpr unsigned kInlineRowBudget = selectionsql::kRowBudget;
    static constexpr unsigned kInlineMinimum = selectionsql::kMinimum;
    static constexpr unsigned kInlineBinaryMaximum = selectionsql::kBinaryMaximum;
    // Read ahead, what of a memo stays in its row; the longer ones come through a selection of
    // their own (see CountFromFirst), as the binary contents do.
    static constexpr unsigned kSideTextInRow = selectionsql::kSideTextInRow;
    void SetBlobInlineLimit(unsigned bytes);
    // The blob contents read by their ids go through leitor's attachment when it serves this query's
    // database (TLeitorBlobsScope; null: through the connection itself). It must outlive the query's
    // reads, or be taken back (null) first.
    void SetLeitorBlobs(TLeitorBlobsScope* leitor) { leitorBlobs_ = leitor; }
    // The limit of each blob of a selection whose row without the contents is plainBytes long.
    std::vector<unsigned> BlobInlineLimits(unsigned plainBytes, const std::vector<bool>& binary) const;
    // Blob columns whose contents this selection brings in its rows (0: none, or not through a server).
    int InlineBlobCount() const { return static_cast<int>(hiddenFields_.size()); }
    void SetDatabase(TIBDatabase* database);
    TIBTransaction* Transaction() const;

    TSQLText& SQL() { return sql_; }
    const TSQLText& SQL() const { return sql_; }

    // Parameters in order of first appearance; ParamByName ignores letter case.
    int ParamCount() const { return static_cast<int>(params_.size()); }
    TParam& Params(int index) { return *params_[index]; }
    TParam& ParamByName(const QString& name);
    TParam* FindParam(const QString& name);

    // Without rows kept in memory, a SELECT is read forward once: First only before the first Next,
    // or after a Last called on the first row.
    void SetUniDirectional(bool value);
    // The rows of this selection may be read once for every shared query of the same transaction with
    // the same statement text (and no parameters): the first to open it reads all of its rows into the
    // temporary file at once, as Last would, and the others wait for it and read that file instead of
    // the engine. The file stays with the transaction until it ends or changes data. Only for a
    // unidirectional selection of a snapshot transaction, which does not change its rows meanwhile;
    // otherwise the query reads for itself, as one not shared. Takes effect at the next Open.
    void SetShared(bool value);
    bool Shared() const { return shared_; }

    void Open();
    void ExecSQL();
    // Runs the text, which takes no parameters and returns nothing, without preparing a statement:
    // one request to a server instead of two (a statement run once, such as an EXECUTE BLOCK of DDL).
    // Not for COMMIT or ROLLBACK, whose transactions are ended by ExecSQL.
    void ExecImmediate();
    void Close();
    bool Active() const { return opened_; }

    void First();
    void Next();
    void Last();
    // The rows of an open unidirectional selection from its first row on, which stays current: as
    // Last, RecordCount and First. Through a slow link (ReadsAhead) the server counts them instead,
    // with a SELECT COUNT(*) over the selection in the same transaction (the same rows), and a thread
    // of the query's own reads the rows into the temporary file while the caller goes through them,
    // so that the link's waits for the rows overlap the caller's own (writing them elsewhere). A
    // selection the count cannot wrap, or one with parameters, is read as Last reads it. Once every row
    // of a selection read ahead is in the file, the next selection opened on the same thread that
    // waits for its CountFromFirst is counted on a thread of its own while the caller still goes
    // through these rows (one only: a count holds the connection while it runs), and its
    // CountFromFirst finds the count taken.
    qint64 CountFromFirst();
    // Whether CountFromFirst reads ahead on this connection: through a server whose round trip took a
    // millisecond or more. VELMORA_LEITURA_ANTECIPADA=1 or 0 turns it on through any server, or off.
    static bool ReadsAhead(const TIBDatabase& database);
    // The rows of this opening were counted by the server and read ahead (for the tests).
    bool ReadingAhead() const;
    // The count of this opening is being taken, or was, ahead of its CountFromFirst (for the tests).
    bool CountingAhead() const;
    // Read ahead, binary contents come through a selection of their own (for the tests).
    bool SideContents() const;
    // Blob contents read ahead on an attachment of their own for this opening (for the tests).
    long long BlobsReadAhead() const;
    bool Eof() const { return eof_; }
    bool IsEmpty() const;
    // Rows fetched so far: after Last, all rows.
    int RecordCount() const;
    // Rows changed by the last ExecSQL of an INSERT, UPDATE or DELETE (asked of the server on demand).
    qint64 RowsAffected();

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int index) { return *fields_[index]; }
    TField& FieldByName(const QString& name);
    TField* FindField(const QString& name);

    // For the database layer: free the statement and cursor (the connection is closing).
    void ReleaseHandles();

    // ---- A row of parameters (ParamRow.h) --------------------------------------------------------
    // For a writer that sends many rows of this statement in few round trips (TIBInsertBatch): it takes
    // each row's values slot by slot as the caller set them, and may put a row back into the
    // parameters to run it on its own with ExecSQL. The text must not change meanwhile.
    // Prepares the statement in the running transaction (as ExecSQL would) and describes its slots.
    TParamLayout PrepareParamLayout();
    unsigned ParamSlotCount() const { return static_cast<unsigned>(slotParams_.size()); }
    // The slot's current value: a view of its parameter (nothing copied).
    TParamValue ParamSlotValue(unsigned slot) const
    {
        const TParam& p = *slotParams_[slot];
        const bool isNull = p.isNull_ || p.sqlType_.type == 0;
        return {p.sqlType_, isNull, isNull ? std::string_view() : std::string_view(p.bytes_)};
    }
    // Sets the slot's parameter to value (a null one keeps the bytes it held, unused).
    void SetParamSlotValue(unsigned slot, const TParamValue& value);
    // The connection's default transaction, started when it is not running, as ExecSQL starts it.
    TIBTransaction& ActiveTransaction() { return RunningTransaction(); }
    // ---- end of the row of parameters ------------------------------------------------------------

private:
    friend class TSQLText;
    friend class TField;
    friend class TParam;

    void ConnectionClosing() noexcept override { ReleaseHandles(); }
    void ConnectionGone() noexcept override { SetDatabase(nullptr); }
    void TextChanged();
    void Prepare();
    TStatementLink Link(TIBTransaction& transaction) const;
    std::optional<unsigned> ChosenBlobLimit() const;  // one limit for every blob, when one was chosen
    TIBTransaction& RunningTransaction();
    void BindInput();
    void BuildFields();
    void OpenCursor();
    // The selection's count, waited for when it was taken ahead; and no longer waiting for one.
    bool WaitsForCount() const;                 // open on its first row, from the cursor, without parameters
    void LeaveCountQueue() noexcept;
    void DiscardCountAhead() noexcept;
    bool StartReadAhead();                      // CountFromFirst through a slow link; false: not possible
    QByteArray CountText() const;               // SELECT COUNT(*) over the selection, encoded for the connection
    void SpoolRest();                           // Last of a selection read from its cursor without rows in memory
    void CloseSource() noexcept;
    const unsigned char* CurrentRow() const { return hasRow_ ? rowBuffer_.data() : nullptr; }
    // The one way to a blob's content: in the row when it came there, else read ahead, else by its id.
    QByteArray BlobContent(const TField& field, const unsigned char* blobId) const;

    TIBDatabase* database_ = nullptr;
    TSQLText sql_;
    quint64 textVersion_ = 0;      // counts text changes, so that a run need not compare whole texts
    quint64 preparedVersion_ = 0;
    QStringList slotNames_;
    quint64 preparedGeneration_ = 0;
    std::unique_ptr<TStatement> statement_;
    std::vector<std::unique_ptr<TParam>> params_;
    std::vector<TParam*> slotParams_;
    std::vector<TBoundValue> bound_;                      // the slots' values as the statement binds them
    std::vector<std::unique_ptr<TField>> fields_;
    std::vector<std::unique_ptr<TField>> hiddenFields_;  // the blobs' contents brought in the row
    std::vector<TStoredField> layout_;                    // every column of the row, visible and hidden, in order
    int blobInlineLimit_ = -1;                            // -1: the default
    std::vector<unsigned char> rowBuffer_;
    std::unique_ptr<TRowSource> source_;                  // while open
    TLeitorBlobsScope* leitorBlobs_ = nullptr;
    std::shared_ptr<TCountRequest> countRequest_;         // from the opening until the count is taken, or it closes
    bool countQueued_ = false;                            // countRequest_ waits in the connection's queue
    std::unique_ptr<fb::Status> status_;  // reused by the calls made for every row: no allocation per row
    qsizetype current_ = -1;
    bool hasRow_ = false;
    bool eof_ = true;
    bool opened_ = false;
    bool uniDirectional_ = false;
    bool shared_ = false;
    bool executedChange_ = false;
};
