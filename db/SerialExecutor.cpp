#include "SerialExecutor.h"

TSerialExecutor::TSerialExecutor() : thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

TSerialExecutor::~TSerialExecutor()
{
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
    // The tasks left in the queue go with it, unstarted.
}

void TSerialExecutor::Post(std::function<void(std::stop_token)> job)
{
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    changed_.notify_one();
}

size_t TSerialExecutor::Pending() const
{
    const std::lock_guard lock(mutex_);
    return queue_.size() + (running_ ? 1 : 0);
}

void TSerialExecutor::Run(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Stopped: what was not started stays in the queue, which the executor drops.
        if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); }) || stop.stop_requested())
            return;
        std::function<void(std::stop_token)> job = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        lock.unlock();
        job(stop);  // a packaged task: what it throws goes to its future
        job = nullptr;
        lock.lock();
        running_ = false;
    }
}
