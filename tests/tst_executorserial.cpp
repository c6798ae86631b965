// The serial executor on its own: the tasks' order, their results and errors, and what its end
// does to the task running and to those that wait.
#include "Errors.h"
#include "SerialExecutor.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class TestExecutorSerial : public QObject {
    Q_OBJECT

private slots:
    void executorRunsInOrderOneAtATime();
    void executorGivesTheTasksError();
    void executorStopsAndDropsWhatWaits();
};

// Tasks run on the executor's thread, one at a time and in their order, each giving its result.
void TestExecutorSerial::executorRunsInOrderOneAtATime()
{
    TSerialExecutor executor;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;
    std::vector<std::future<int>> results;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> onCaller{false};
    for (int i = 0; i < 40; ++i)
        results.push_back(executor.Submit([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            if (std::this_thread::get_id() == caller)
                onCaller = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            order.push_back(i);  // only the executor's thread writes it
            running.fetch_sub(1);
            return i * i;
        }));
    QVERIFY(!executor.OnExecutorThread());
    for (int i = 0; i < 40; ++i)
        QCOMPARE(results[static_cast<size_t>(i)].get(), i * i);
    QVERIFY(!overlapped);
    QVERIFY(!onCaller);
    QCOMPARE(order.size(), size_t{40});
    for (int i = 0; i < 40; ++i)
        QCOMPARE(order[static_cast<size_t>(i)], i);
    // The last result is given from inside its task: the executor counts it done a moment later.
    QTRY_COMPARE(executor.Pending(), size_t{0});
    std::future<bool> own = executor.Submit([&] { return executor.OnExecutorThread(); });
    QVERIFY(own.get());
}

// A task's error reaches whoever takes its result, with its own text; the tasks after it run.
void TestExecutorSerial::executorGivesTheTasksError()
{
    TSerialExecutor executor;
    std::future<void> failing = executor.Submit([] { throw EDatabaseError(QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint")); });
    std::future<int> after = executor.Submit([] { return 5; });
    try {
        failing.get();
        QFAIL("the error was lost");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint"));
    }
    QCOMPARE(after.get(), 5);
}

// As the executor goes, the running task sees its stop and ends; the tasks that waited never start.
void TestExecutorSerial::executorStopsAndDropsWhatWaits()
{
    std::promise<void> started;
    std::future<bool> stopped;
    std::future<void> waiting;
    std::atomic<bool> ran{false};
    {
        TSerialExecutor executor;
        stopped = executor.Submit([&](std::stop_token stop) {
            started.set_value();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return stop.stop_requested();
        });
        waiting = executor.Submit([&] { ran = true; });
        started.get_future().wait();
        QCOMPARE(executor.Pending(), size_t{2});
    }
    QVERIFY(stopped.get());
    QVERIFY(!ran);
    try {
        waiting.get();
        QFAIL("a task that never started gave a result");
    } catch (const std::future_error& e) {
        QCOMPARE(e.code(), std::make_error_code(std::future_errc::broken_promise));
    }
}

QTEST_GUILESS_MAIN(TestExecutorSerial)
#include "tst_executorserial.moc"
