/*
 * Runs a counting statement on a separate thread and hands its result to whoever asks later.
 * StartNext picks a queued request and starts it; Take joins the thread and returns the total or
 * rethrows its exception. The counting thread writes total_ and error_ without a lock, so Take may
 * read them only after the join.
 */
#include "CountAhead.h"

#include "FbApi.h"
#include "MessageValues.h"

#include <algorithm>

qint64 CountSelection(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, const QByteArray& text, unsigned dialect)
{
    fb::Status st;
    const fb::Ref<Firebird::IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(&st, 1));
    // The added 1 marks the column as nullable in Firebird's type codes.
    builder->setType(&st, 0, SQL_INT64 + 1);
    builder->setLength(&st, 0, sizeof(qint64));
    builder->setScale(&st, 0, 0);
    const fb::Ref<Firebird::IMessageMetadata> out(builder->getMetadata(&st));
    std::vector<unsigned char> buffer(out->getMessageLength(&st));
    try {
        attachment->execute(&st, transaction, static_cast<unsigned>(text.size()), text.constData(), dialect, nullptr, nullptr, out.get(),
                            buffer.data());
    } catch (const EDatabaseError&) {
        // Only a failed execution becomes -1; errors raised while describing the output row reach
        // the caller.
        return -1;
    }
    return message::Read<qint64>(buffer.data() + out->getOffset(&st, 0));
}

TCountRequest::TCountRequest(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, QByteArray text, unsigned dialect)
    : text_(std::move(text)), dialect_(dialect)
{
    attachment->addRef();
    transaction->addRef();
    attachment_.reset(attachment);
    transaction_.reset(transaction);
}

TCountRequest::~TCountRequest()
{
    if (thread_.joinable())
        thread_.join();
}

bool TCountRequest::Started() const
{
    const std::lock_guard lock(guard_);
    return thread_.joinable();
}

void TCountRequest::Start()
{
    const std::lock_guard lock(guard_);
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] {
        try {
            total_ = CountSelection(attachment_.get(), transaction_.get(), text_, dialect_);
        } catch (...) {
            // An exception leaving a thread function would end the process, so it is kept for
            // Take.
            error_ = std::current_exception();
        }
    });
}

std::optional<qint64> TCountRequest::Take()
{
    std::thread counting;
    {
        const std::lock_guard lock(guard_);
        if (!thread_.joinable())
            return std::nullopt;
        // Moving the handle out lets the join run without guard_, and makes a second Take return
        // nothing.
        counting = std::move(thread_);
    }
    counting.join();
    if (error_)
        std::rethrow_exception(error_);
    return total_;
}

void TCountsWaiting::Enroll(const std::shared_ptr<TCountRequest>& request)
{
    const std::lock_guard lock(guard_);
    waiting_.push_back(request);
}

void TCountsWaiting::Withdraw(const TCountRequest* request)
{
    const std::lock_guard lock(guard_);
    std::erase_if(waiting_, [&](const std::shared_ptr<TCountRequest>& r) { return r.get() == request; });
}

void TCountsWaiting::StartNext()
{
    const std::lock_guard lock(guard_);
    const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                    [](const std::shared_ptr<TCountRequest>& r) { return r->Opener() == std::this_thread::get_id(); });
    if (found == waiting_.end())
        return;
    (*found)->Start();
    // Removed only after Start returns: if the thread cannot be created, the exception leaves the
    // request queued.
    waiting_.erase(found);
}
