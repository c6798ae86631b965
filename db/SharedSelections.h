#pragma once
// The selections that the shared queries of one transaction read once (TIBQuery::SetShared). For the
// database layer only.
#include "Parada.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class TSpoolFile;

// One selection of a transaction: read by the first shared query that opened it (the reader), taken
// by the others once it is there.
class TSharedSelection {
public:
    struct TOutcome {
        std::shared_ptr<const TSpoolFile> rows;  // every row of the selection; nullptr: none to take
        bool withdrawn = false;                  // the reader gave up: another query may read it
    };
    // Waits until the reader has published the rows or given up; returns at once, with no rows, when
    // the reader is the calling thread (waiting for oneself would never end). Raises what the stop
    // check (Parada.h) raises while it waits.
    TOutcome Await(const TParada& parada = {});

private:
    friend class TSharedSelections;
    enum class TState { Reading, Ready, Failed };

    std::mutex guard_;
    std::condition_variable changed_;
    TState state_ = TState::Reading;
    std::thread::id reader_ = std::this_thread::get_id();
    std::shared_ptr<const TSpoolFile> rows_;
};

// The shared selections of one transaction by statement text. The rows stay while the transaction
// runs, so that later queries of it (a branch after another) take them too; Forget drops them when
// the transaction ends or the transaction itself changes data. The lock is held only to look up and
// change the table, never while a selection is read or waited for.
class TSharedSelections {
public:
    struct TClaim {
        std::shared_ptr<TSharedSelection> selection;
        bool reader = false;  // true: nobody had it; the caller reads it and publishes or withdraws it
    };
    TClaim Claim(const QString& text);
    // The reader has every row of the selection in rows: whoever waits takes them.
    void Publish(TSharedSelection& selection, std::shared_ptr<const TSpoolFile> rows);
    // The reader failed or stopped before the end: those waiting read the selection themselves.
    void Withdraw(const QString& text, const std::shared_ptr<TSharedSelection>& selection);
    void Forget();

private:
    std::mutex guard_;
    QHash<QString, std::shared_ptr<TSharedSelection>> selections_;
};
