/*
 * Lets queries with the same selection text share one reading of its rows. The first to claim a
 * text must finish with Publish or Withdraw, since the others block in Await until then. The table
 * and each entry have their own lock, and the two are not held together.
 */
#include "SharedSelections.h"

#include "Parada.h"
#include "SpoolFile.h"

#include <chrono>

TSharedSelection::TOutcome TSharedSelection::Await(const TParada& parada)
{
    std::unique_lock lock(guard_);
    // The reading thread would otherwise wait for itself for ever.
    if (state_ == TState::Reading && reader_ == std::this_thread::get_id())
        return {};
    // The reading may take long: a stop asked for meanwhile is answered within a fraction of a second.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return state_ != TState::Reading; })) {
        // Unlocked, so that the reader can publish during the check.
        lock.unlock();
        VerificaParada(parada);
        lock.lock();
    }
    return {rows_, state_ == TState::Failed};
}

TSharedSelections::TClaim TSharedSelections::Claim(const QString& text)
{
    const std::lock_guard lock(guard_);
    // A text not seen before gets a null entry here, filled below.
    std::shared_ptr<TSharedSelection>& found = selections_[text];
    if (found)
        return {found, false};
    found = std::make_shared<TSharedSelection>();
    return {found, true};
}

void TSharedSelections::Publish(TSharedSelection& selection, std::shared_ptr<const TSpoolFile> rows)
{
    {
        const std::lock_guard lock(selection.guard_);
        selection.rows_ = std::move(rows);
        selection.state_ = TSharedSelection::TState::Ready;
    }
    selection.changed_.notify_all();
}

void TSharedSelections::Withdraw(const QString& text, const std::shared_ptr<TSharedSelection>& selection)
{
    {
        const std::lock_guard lock(guard_);
        const auto found = selections_.constFind(text);
        // After Forget, the text may already belong to a newer entry, which must stay.
        if (found != selections_.constEnd() && *found == selection)
            selections_.erase(found);
    }
    {
        const std::lock_guard lock(selection->guard_);
        selection->state_ = TSharedSelection::TState::Failed;
    }
    selection->changed_.notify_all();
}

void TSharedSelections::Forget()
{
    // Readers still at work publish to their own entries, which only their waiting queries hold now.
    QHash<QString, std::shared_ptr<TSharedSelection>> dropped;
    {
        const std::lock_guard lock(guard_);
        // Swapped out, so that the entries are released after the lock.
        dropped.swap(selections_);
    }
}
