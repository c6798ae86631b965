#pragma once
// Where a query keeps the rows it has fetched. For the database layer only.
#include "IBQuery.h"

#include <QTemporaryFile>

#include <memory>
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

// The rows of a unidirectional query from the current one on, each as a 4-byte length and the row in
// its stored form, in a temporary file that goes with the query's close. Written and read in large
// pieces, so that a row costs a copy and no call into the file.
struct TIBQuery::Spool {
    static constexpr qint64 kPiece = 1 << 20;
    QTemporaryFile file;
    qsizetype firstRow = 0;   // row number of the first row in the file
    qint64 lastOffset = 0;    // where the last row starts
    qint64 nextOffset = 0;    // where the row after the current one starts
    std::vector<char> pending;  // written rows not yet in the file
    std::vector<char> piece;    // a piece of the file read back
    qint64 pieceOffset = 0;
    qint64 pieceSize = 0;

    Spool();
    // osError: errno of the failed call (0 when unknown).
    [[noreturn]] void Fail(const QString& what, int osError) const;
    void Flush();
    // The bytes [offset, offset + size) of the file, valid until the next call.
    const char* Read(qint64 offset, qint64 size);
};
