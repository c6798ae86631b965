#pragma once
// A temporary file of rows in their stored form, and one reader's way through it. For the database
// layer only.
#include "SqlTypes.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// The rows of a selection from one row on, each as a 4-byte length and the row in its stored form
// (RowLayout.h), in a temporary file that is unlinked at once: only the open descriptor keeps it, so
// no copy of the data outlives the process, even when it is killed. Written once by the one that
// fetched the rows, never changed afterwards: any number of readers, on any threads, read it at once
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

// One reader's reading of a spool file: its own piece of the file read back. Read in large pieces,
// so that a row costs a copy and no call into the file.
class TSpoolReader {
public:
    static constexpr qint64 kPiece = 1 << 20;
    explicit TSpoolReader(std::shared_ptr<const TSpoolFile> file) : file_(std::move(file)) {}
    const TSpoolFile& File() const { return *file_; }
    const std::shared_ptr<const TSpoolFile>& Shared() const { return file_; }
    // The bytes [offset, offset + size) of the file, valid until the next call.
    const char* Read(qint64 offset, qint64 size);
    // The stored row at offset (its length first); returns where the row after it starts.
    qint64 Row(qint64 offset, const char** row);

private:
    std::shared_ptr<const TSpoolFile> file_;
    std::vector<char> piece_;
    qint64 pieceOffset_ = 0;
    qint64 pieceSize_ = 0;
};
