#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"

#include "TestSupport.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace tarn::dispatch;

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThreadNeverOnMain)
{
    SerialQueue queue(QStringLiteral("test.order"));
    EXPECT_EQ(queue.label(), QStringLiteral("test.order"));
    EXPECT_EQ(queue.context()->thread(), queue.thread());
    EXPECT_FALSE(queue.isCurrent());

    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<int> offQueue = 0;
    auto record = [&](int i) {
        if (!queue.isCurrent() || MainQueue::isCurrent() || QThread::currentThread() != queue.thread())
            ++offQueue;
        std::lock_guard lock(mutex);
        ran.push_back(i);
    };
    for (int i = 0; i < 50; ++i)
        queue.async([&record, i] { record(i); });
    std::thread other([&] {
        for (int i = 50; i < 100; ++i)
            queue.async([&record, i] { record(i); });
    });
    other.join();
    queue.sync([] {});

    EXPECT_EQ(offQueue.load(), 0);
    std::lock_guard lock(mutex);
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ran[i], i);
}

TEST(SerialQueue, SyncWaitsForTheWorkAndRunsDirectlyWhenCalledFromTheQueue)
{
    SerialQueue queue(QStringLiteral("test.sync"));
    std::vector<int> ran;
    queue.async([&] { ran.push_back(1); });
    queue.sync([&] { ran.push_back(2); });
    EXPECT_EQ(ran, std::vector<int>({1, 2})) << "sync runs after the earlier async work and has finished on return";

    // A sync from the queue's own work would wait on itself; it runs in place instead.
    std::vector<int> nested;
    queue.sync([&] {
        nested.push_back(1);
        queue.sync([&] { nested.push_back(2); });
        nested.push_back(3);
    });
    EXPECT_EQ(nested, std::vector<int>({1, 2, 3}));
}

TEST(SerialQueue, SyncBetweenTwoQueues)
{
    SerialQueue first(QStringLiteral("test.first"));
    SerialQueue second(QStringLiteral("test.second"));
    bool ranOnSecond = false;
    first.sync([&] { second.sync([&] { ranOnSecond = second.isCurrent() && !first.isCurrent(); }); });
    EXPECT_TRUE(ranOnSecond);
}

TEST(SerialQueue, AfterRunsOnTheQueueBehindWorkQueuedMeanwhile)
{
    SerialQueue queue(QStringLiteral("test.after"));
    std::binary_semaphore gate(0);
    std::binary_semaphore done(0);
    std::atomic<bool> onQueue = false;
    std::atomic<int> order = 0;
    // Held until both are queued, so that even a late start of the test cannot let the delay run out first.
    queue.async([&] { gate.acquire(); });
    queue.after(0ms, [&] {
        onQueue = queue.isCurrent();
        order = order * 10 + 2;
        done.release();
    });
    queue.async([&] { order = order * 10 + 1; });
    gate.release();
    done.acquire();
    EXPECT_TRUE(onQueue.load());
    EXPECT_EQ(order.load(), 12);
}

TEST(SerialQueue, AfterFromAnotherThreadStartsItsTimerOnTheQueue)
{
    SerialQueue queue(QStringLiteral("test.after-elsewhere"));
    std::binary_semaphore done(0);
    std::atomic<bool> onQueue = false;
    std::thread other([&] {
        queue.after(1ms, [&] {
            onQueue = queue.isCurrent();
            done.release();
        });
    });
    other.join();
    done.acquire();
    EXPECT_TRUE(onQueue.load());
}

TEST(SerialQueue, DestructionRunsTheWorkAlreadyQueuedAndEndsTheThread)
{
    std::vector<int> ran;
    QPointer<QObject> child;
    std::binary_semaphore gate(0);
    {
        SerialQueue queue(QStringLiteral("test.drain"));
        queue.sync([&] { child = new QObject(queue.context()); });
        // The first piece holds the queue until the rest is queued, so the rest is certainly pending at destruction.
        queue.async([&] {
            gate.acquire();
            ran.push_back(0);
        });
        for (int i = 1; i < 20; ++i)
            queue.async([&ran, i] { ran.push_back(i); });
        gate.release();
    }
    ASSERT_EQ(ran.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ran[i], i);
    EXPECT_TRUE(child.isNull()) << "objects parented to the context go with the queue";
}

TEST(SerialQueueDeathTest, DestructionFromItsOwnWorkStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto *queue = new SerialQueue(QStringLiteral("test.self-destroy"));
            queue->sync([queue] { delete queue; });
        },
        "destroyed from its own work");
}
