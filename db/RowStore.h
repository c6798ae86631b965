#pragma once
// Where a query keeps the rows it has fetched. For the database layer only.
#include "BlobsAdiante.h"
#include "FbApi.h"
#include "IBQuery.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The rows of a query that can go back, in the stored form (see TIBQuery::CompactCopy), in chunks of
// memory that are never moved: a row costs a copy, no allocation of its own.
struct TIBQuery::RowStore {
    static constexpr size_t kChunk = 4u << 20;
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t used = kChunk;  // no chunk yet
    size_t chunkSize = kChunk;
    std::vector<const char*> rows;

    char* Reserve(size_t size);
};

// The rows of a unidirectional query from one row on, each as a 4-byte length and the row in its
// stored form, in a temporary file that is unlinked at once: only the open descriptor keeps it, so no
// copy of the data outlives the process, even when it is killed. Written once by the query that
// fetched the rows, never changed afterwards: any number of queries, on any threads, read it at once
// (with pread, which moves no shared file position). The descriptor closes with the last owner.
class TSpoolFile {
public:
    TSpoolFile() = default;
    ~TSpoolFile();
    TSpoolFile(const TSpoolFile&) = delete;
    TSpoolFile& operator=(const TSpoolFile&) = delete;

    int fd = -1;              // -1: no rows were written
    qsizetype firstRow = 0;   // row number of the first row in the file
    qsizetype rows = 0;       // rows in the file
    qint64 lastOffset = 0;    // where the last row starts
    std::vector<TSqlType> layout;  // the fields the rows were stored with, in order

    // A new empty file in the temporary folder, already unlinked.
    void Create();
    // Appends size bytes.
    void Write(const char* data, size_t size);
    // Raises the layer's error about the temporary file, naming the folder, TMPDIR and the cause.
    // osError: errno of the failed call (0 when there is none).
    [[noreturn]] static void Fail(const QString& what, int osError);
};

// One query's reading of a spool file: its own piece of the file read back and where it stands.
// Read in large pieces, so that a row costs a copy and no call into the file.
struct TIBQuery::Spool {
    static constexpr qint64 kPiece = 1 << 20;
    std::shared_ptr<const TSpoolFile> file;
    qint64 nextOffset = 0;    // where the row after the current one starts
    std::vector<char> piece;  // a piece of the file read back
    qint64 pieceOffset = 0;
    qint64 pieceSize = 0;

    explicit Spool(std::shared_ptr<const TSpoolFile> spooled) : file(std::move(spooled)) {}
    // The bytes [offset, offset + size) of the file, valid until the next call.
    const char* Read(qint64 offset, qint64 size);
};

// A count taken on a thread of its own while the caller copies another selection's rows.
struct TIBQuery::CountAhead {
    qint64 total = -1;  // -1: the count cannot wrap the selection
    std::exception_ptr error;
    std::thread thread;
};

// A unidirectional selection's rows read ahead into its spool file by a thread of the query's own
// (TIBQuery::CountFromFirst), while the query's own thread reads them back. The reading thread alone
// uses the cursor meanwhile, with a row buffer and a status of its own; it appends whole rows to the
// file and then publishes them, so that the other side reads only rows that are there. Whatever
// stops it (the end of the rows, an error, a stop asked for) is published too.
struct TIBQuery::ReadAhead {
    std::mutex mutex;
    std::condition_variable published;
    qsizetype rows = 0;          // rows in the file, whole
    bool done = false;           // the thread has ended
    std::exception_ptr error;    // what ended it, when it was not the end of the rows
    std::atomic<bool> waiting{false};  // the other side waits: what is fetched goes to the file now
    std::atomic<bool> stop{false};
    std::shared_ptr<TSpoolFile> file;
    // Where each stored field is in a row the thread fetches (the query's own layout, unless the
    // binary contents come from the side selection); side: the side selection's column pair whose
    // content the field takes (-1: its own value).
    struct FetchField {
        unsigned offset, nullOffset;
        int side = -1;
    };
    std::vector<FetchField> fetchLayout;
    size_t fetchBytes = 0;
    // The blobs whose contents do not come within the rows, read ahead as their rows are fetched:
    // where each one's id and null flag are in a fetched row, and which stored field holds its content.
    struct BlobSlot {
        unsigned column;              // its field (which has its place in the query's own row)
        unsigned offset, nullOffset;  // in a row of the thread's
        int content;  // stored field of its content, or -1
    };
    std::vector<BlobSlot> blobSlots;
    std::unique_ptr<TBlobsAdiante> blobs;

    // The binary contents (photos, documents) of a selection that has them: in its rows they would
    // make every row as long as they may be, and the server sends a selection's rows about 1 MB of
    // them per answer; so the rows come without them and a second selection in the same transaction,
    // of the rows that have one, brings them, some tens per answer. Its rows come in the same order,
    // the selection being the same; each one's blob ids are checked against the row's, and from a
    // row that does not match on (or any doubt) the contents are read by their ids instead.
    fb::Ref<Firebird::IStatement> rowsStatement;  // the selection with the binary contents left out
    fb::Ref<Firebird::IStatement> sideStatement;
    fb::Ref<Firebird::IResultSet> sideCursor;
    fb::Ref<Firebird::IMessageMetadata> sideMeta;
    struct SideColumn {
        unsigned idOffset, idNullOffset, contentOffset, contentNullOffset;  // in the side selection's row
        int blobSlot;  // the blob it is the content of
    };
    std::vector<SideColumn> sideColumns;
    // Whether a fetched row (laid out as `layout` says) has a content that the side selection
    // (`columns`) brings: a blob not NULL whose content is not in the row.
    bool NeedsSideRow(const std::vector<SideColumn>& columns, const std::vector<FetchField>& layout, const unsigned char* row) const;
    std::vector<unsigned char> sideRow;

    std::thread thread;
};
