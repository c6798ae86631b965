#pragma once
// Runs tasks on one thread of its own, one at a time, in the order they were given: for work that
// must not overlap itself (it holds one connection, whose client library lets one request through at
// a time) but should overlap the caller's own. The insert batch executes its blocks through a slow
// link on one; a count taken ahead of a selection can go the same way (submit the count, and take
// its future's value where the count is wanted).
//
// Threads: any thread may submit; a task runs on the executor's thread, and what it touches is the
// submitter's to keep alive until its future is ready (or the executor is gone).
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>

class TSerialExecutor {
public:
    TSerialExecutor();
    // Waits for the task running, if any; the tasks not yet started are dropped (their futures
    // report std::future_errc::broken_promise).
    ~TSerialExecutor();
    TSerialExecutor(const TSerialExecutor&) = delete;
    TSerialExecutor& operator=(const TSerialExecutor&) = delete;

    // Queues task after those given before. A task is callable with no arguments, or with the
    // executor's std::stop_token, which is stopped when the executor goes: a task that waits for
    // something checks it there. Its result, or the exception it ends with, is the future's.
    template <class F>
    auto Submit(F task)
    {
        if constexpr (std::is_invocable_v<F&, std::stop_token>) {
            using Result = std::invoke_result_t<F&, std::stop_token>;
            auto packaged = std::make_shared<std::packaged_task<Result(std::stop_token)>>(std::move(task));
            std::future<Result> result = packaged->get_future();
            Post([packaged](std::stop_token stop) { (*packaged)(std::move(stop)); });
            return result;
        } else {
            using Result = std::invoke_result_t<F&>;
            auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
            std::future<Result> result = packaged->get_future();
            Post([packaged](std::stop_token) { (*packaged)(); });
            return result;
        }
    }

    // Tasks given and not yet finished (the one running included).
    size_t Pending() const;
    // Whether the calling thread is the executor's own (a task that would wait for another task of
    // the same executor would wait for ever).
    bool OnExecutorThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void Post(std::function<void(std::stop_token)> job);
    void Run(std::stop_token stop);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<void(std::stop_token)>> queue_;
    bool running_ = false;
    std::jthread thread_;  // last: it starts once the members it uses exist, and stops before they go
};
