#pragma once
// Counts of selections taken by the server ahead of their turn. For the database layer only.
#include "FbRef.h"

#include <QByteArray>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Firebird { class IAttachment; class ITransaction; }

// SELECT COUNT(*) over a selection (text, encoded for the connection), in the transaction that gives
// its rows, in one request (prepared, run and its row brought back together): -1 when it fails, as it
// does when the selection cannot stand inside the count (two columns of one name); reading the
// selection then tells of any other fault.
qint64 CountSelection(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, const QByteArray& text, unsigned dialect);

// One selection's count, to be taken on a thread of its own while the caller copies another
// selection's rows. It holds references of its own to the attachment and the transaction: a
// connection or transaction that ends meanwhile makes the count fail, never use what is gone.
class TCountRequest {
public:
    TCountRequest(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, QByteArray text, unsigned dialect);
    ~TCountRequest();  // waits for a count being taken
    TCountRequest(const TCountRequest&) = delete;
    TCountRequest& operator=(const TCountRequest&) = delete;

    std::thread::id Opener() const { return opener_; }
    bool Started() const;
    // The count on its thread (from the queue of its connection, TCountsWaiting).
    void Start();
    // Waits for the count taken ahead: none when it was not started, -1 when the count cannot wrap
    // the selection; raises what the count raised.
    std::optional<qint64> Take();

private:
    fb::Ref<Firebird::IAttachment> attachment_;
    fb::Ref<Firebird::ITransaction> transaction_;
    const QByteArray text_;
    const unsigned dialect_;
    const std::thread::id opener_ = std::this_thread::get_id();
    mutable std::mutex guard_;
    std::thread thread_;
    qint64 total_ = -1;
    std::exception_ptr error_;
};

// The selections of one connection opened and waiting for their counts (unidirectional, on their
// first row, without parameters), in the order they were opened. Once a selection read ahead has all
// its rows and the connection is free, the first one waiting that was opened on the same thread is
// counted meanwhile (one only: a count holds the connection while it runs), and its own count finds
// the count taken. It holds requests, not queries: each query enrolls its own and withdraws it when
// it moves on.
class TCountsWaiting {
public:
    void Enroll(const std::shared_ptr<TCountRequest>& request);
    void Withdraw(const TCountRequest* request);
    // Starts the first waiting count opened on the calling thread, if any, and takes it off the queue.
    void StartNext();

private:
    std::mutex guard_;
    std::vector<std::shared_ptr<TCountRequest>> waiting_;
};
