#pragma once
// A unidirectional selection's rows read ahead into a spool file by a thread of its own. For the
// database layer only.
#include "BlobsAdiante.h"
#include "FbRef.h"
#include "Parada.h"
#include "SideSelection.h"
#include "SpoolSource.h"
#include "Statement.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Through a slow link the server counts the rows (the caller gives the count) and this source's
// thread reads them into the spool file while the caller goes through them, so that the link's waits
// for the rows overlap the caller's own. The reading thread alone uses the cursor meanwhile, with a row
// buffer and a status of its own; it appends whole rows to the file and then publishes them, so that
// the other side reads only rows that are there. Whatever stops it (the end of the rows, an error, the
// source's end) is published too. Blob contents too long for the rows are read ahead as their rows are
// fetched (TBlobsAdiante), binary ones and long memos through a side selection (SideSelection.h).
// The thread is started by the constructor and stopped and joined by the destructor.
class TReadAheadSource final : public TSpoolSource {
public:
    struct TStart {
        TStatementLink link;                 // the selection's connection and transaction
        QString selection;                   // its text, for the side selection
        Firebird::IMessageMetadata* output;  // its output
        std::vector<TStoredField> layout;    // of that output: every stored field
        unsigned visible;                    // the selection's own columns, first in layout
        std::vector<int> inlineColumn;       // per visible column: its content's stored field, or -1
        fb::Ref<Firebird::IResultSet> cursor;  // on its first row, which firstRow holds
        const unsigned char* firstRow;
        qint64 count;                        // the rows, as the server counted them
        QStringList params;                  // the login and the database, for the blobs' readers
        QString database;
        // Called once, on the caller's thread, when every row is in the file and the connection is free
        // again (what the connection may do meanwhile: count the next selection, CountAhead.h).
        std::function<void()> allRead;
        TParada parada;                      // the run's stop, checked while rows or blobs are awaited
    };
    explicit TReadAheadSource(TStart start);
    ~TReadAheadSource() override;

    qsizetype Rows() const override { return count_; }
    void Detach() noexcept override;
    bool TakeBlob(qsizetype row, const unsigned char* blobId, QByteArray& content) override;
    // For the tests: the binary contents come through the side selection; blobs read ahead.
    bool SideContents() const { return side_ != nullptr; }
    long long BlobsRead() const { return blobsAhead_ ? blobsAhead_->Lidos() : 0; }

protected:
    bool WaitFor(qsizetype fileRow) override;
    qint64 LastOffset() const override;

private:
    void AskForBlobs(qint64 row, const unsigned char* fetched, const bool* sideHas);
    void Run(qint64 firstBytes);

    std::shared_ptr<TSpoolFile> file_;
    fb::Ref<Firebird::IResultSet> cursor_;
    std::unique_ptr<TSideSelection> side_;
    std::vector<TSideSelection::TBlob> blobs_;
    std::vector<TSideSelection::TFetchField> fetchLayout_;
    size_t fetchBytes_ = 0;
    std::unique_ptr<TBlobsAdiante> blobsAhead_;
    qsizetype count_;
    std::function<void()> allRead_;
    TParada parada_;
    bool allReadCalled_ = false;

    mutable std::mutex mutex_;
    std::condition_variable published_;
    qsizetype rows_ = 0;         // rows in the file, whole
    bool done_ = false;          // the thread has ended
    std::exception_ptr error_;   // what ended it, when it was not the end of the rows
    std::atomic<bool> waiting_{false};  // the other side waits: what is fetched goes to the file now
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
