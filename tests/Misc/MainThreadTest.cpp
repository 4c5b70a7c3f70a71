/*
 * Tests runOnMainThreadSync from both sides: on the main thread the closure runs at once, ahead of
 * work already queued on MainQueue, and from a worker thread the caller is blocked until the main
 * thread has run the closure. Results are shared across threads through atomics and a
 * mutex-guarded event list, and waitUntil from TestSupport waits for the expected state.
 */
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/MainThread.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace tarn;

TEST(MainThread, OnTheMainThreadTheClosureRunsAtOnceAheadOfQueuedWork)
{
    std::vector<int> order;
    dispatch::MainQueue::async([&] { order.push_back(2); });
    runOnMainThreadSync([&] { order.push_back(1); });
    // Only 1 here: the async closure is still queued, so the synchronous one did not wait behind
    // it.
    EXPECT_EQ(order, std::vector<int>{1});
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainThread, FromAWorkerTheCallerWaitsUntilTheMainThreadHasRunTheClosure)
{
    std::mutex mutex;
    std::vector<QString> events;
    const auto record = [&](const char *event) {
        const std::lock_guard lock(mutex);
        events.push_back(QString::fromLatin1(event));
    };
    std::atomic<bool> ranOnMain = false;
    std::atomic<bool> finished = false;
    std::thread worker([&] {
        runOnMainThreadSync([&] {
            // True only if the closure ran on the thread that owns the application object.
            ranOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            record("closure");
        });
        record("returned");
        finished = true;
    });
    // The worker is joined before the assertion, because a failed ASSERT would return and
    // destroying a joinable std::thread calls std::terminate.
    const bool done = test::waitUntil([&] { return finished.load(); });
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(ranOnMain.load());
    // "returned" after "closure" shows the worker stayed blocked until the closure had finished.
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("closure"), QStringLiteral("returned")}));
}
