#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"

#include "QueuesOfOneThread.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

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

namespace {

int threadsOfThisProcess()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

TEST(SerialQueue, ManyQueuesShareAFewThreads)
{
    // Warms the pool up to its size first: the figure that matters is what more queues add.
    std::vector<std::unique_ptr<SerialQueue>> queues;
    for (int i = 0; i < 8; ++i)
        queues.push_back(std::make_unique<SerialQueue>(QStringLiteral("test.warm.%1").arg(i)));
    const int before = threadsOfThisProcess();
    for (int i = 0; i < 100; ++i)
        queues.push_back(std::make_unique<SerialQueue>(QStringLiteral("test.many.%1").arg(i)));
    EXPECT_EQ(threadsOfThisProcess(), before) << "new queues start no threads";

    std::set<QThread *> threads;
    std::atomic<int> offThread = 0;
    for (auto &queue : queues) {
        threads.insert(queue->thread());
        queue->async([&offThread, q = queue.get()] {
            if (QThread::currentThread() != q->thread() || !q->isCurrent())
                ++offThread;
        });
    }
    for (auto &queue : queues)
        queue->sync([] {});
    EXPECT_EQ(offThread.load(), 0);
    EXPECT_LE(threads.size(), 4u);
    EXPECT_LE(int(threads.size()), std::max(1, QThread::idealThreadCount()));
    EXPECT_FALSE(threads.count(QThread::currentThread()));
}

TEST(SerialQueue, AQueueOnAThreadOfItsOwnEndsThatThreadAndTheNextSuchQueueTakesItUp)
{
    QThread *first = nullptr;
    {
        SerialQueue queue(QStringLiteral("test.alone.first"), SerialQueue::Placement::ownThread);
        first = queue.thread();
        queue.sync([] {});
    }
    ASSERT_TRUE(first->wait(5000)) << "the thread stops with its queue";
    const int before = threadsOfThisProcess();

    // A library's sync restarts often: its queues on threads of their own come and go without piling up threads.
    for (int i = 0; i < 20; ++i) {
        auto queue = std::make_unique<SerialQueue>(QStringLiteral("test.alone.%1").arg(i),
                                                   SerialQueue::Placement::ownThread);
        EXPECT_EQ(queue->thread(), first);
        bool ran = false;
        queue->sync([&] { ran = QThread::currentThread() == first && queue->isCurrent(); });
        EXPECT_TRUE(ran);
        queue.reset();
        ASSERT_TRUE(first->wait(5000));
    }
    EXPECT_LE(threadsOfThisProcess(), before + 1);
}

TEST(SerialQueue, SyncToAQueueOfTheSameThreadRunsBehindItsEarlierWork)
{
    tarn::test::QueuesOfOneThread shared;
    ASSERT_TRUE(shared.first);
    SerialQueue &a = *shared.first;
    SerialQueue &b = *shared.second;
    std::binary_semaphore gate(0);
    std::vector<int> ran;
    std::atomic<bool> sawOnlyB = false;
    std::atomic<bool> aCurrentAfter = false;
    a.async([&] {
        gate.acquire(); // b's first piece is queued meanwhile, behind this on the shared thread
        b.sync([&] {
            sawOnlyB = b.isCurrent() && !a.isCurrent();
            ran.push_back(2);
        });
        aCurrentAfter = a.isCurrent() && !b.isCurrent();
        ran.push_back(3);
    });
    b.async([&] { ran.push_back(1); });
    gate.release();
    a.sync([] {});
    EXPECT_EQ(ran, std::vector<int>({1, 2, 3}));
    EXPECT_TRUE(sawOnlyB.load());
    EXPECT_TRUE(aCurrentAfter.load());

    // Back again from the inner queue to the outer one, which is waiting further up the same stack: it runs in
    // place, as a sync from a queue to itself does.
    std::vector<int> nested;
    a.sync([&] {
        b.sync([&] { a.sync([&] { nested.push_back(a.isCurrent() ? 1 : -1); }); });
        nested.push_back(2);
    });
    EXPECT_EQ(nested, std::vector<int>({1, 2}));
}

TEST(SerialQueue, CrossedSyncsBetweenTwoThreadsOfThePoolComplete)
{
    // a and d share one thread, b and c another; a waits on b while c waits on d. Were each thread to block while
    // it waits, each would wait on the other.
    std::vector<std::unique_ptr<SerialQueue>> queues;
    for (int i = 0; i < 16; ++i)
        queues.push_back(std::make_unique<SerialQueue>(QStringLiteral("test.crossed.%1").arg(i)));
    std::map<QThread *, std::vector<SerialQueue *>> byThread;
    for (auto &queue : queues)
        byThread[queue->thread()].push_back(queue.get());
    if (byThread.size() < 2)
        GTEST_SKIP() << "the pool has one thread on this machine";
    auto first = byThread.begin();
    auto second = std::next(first);
    ASSERT_GE(first->second.size(), 2u);
    ASSERT_GE(second->second.size(), 2u);
    SerialQueue &a = *first->second[0];
    SerialQueue &d = *first->second[1];
    SerialQueue &b = *second->second[0];
    SerialQueue &c = *second->second[1];

    std::latch bothWaiting(2);
    std::atomic<int> done = 0;
    a.async([&] {
        bothWaiting.arrive_and_wait();
        b.sync([&] { ++done; });
    });
    c.async([&] {
        bothWaiting.arrive_and_wait();
        d.sync([&] { ++done; });
    });
    a.sync([] {});
    c.sync([] {});
    EXPECT_EQ(done.load(), 2);
}

TEST(SerialQueue, DestroyedFromTheWorkOfAnotherQueueOfItsThread)
{
    tarn::test::QueuesOfOneThread shared;
    ASSERT_TRUE(shared.first);
    std::unique_ptr<SerialQueue> doomed = shared.takeSecond();
    std::binary_semaphore gate(0);
    std::vector<int> ran;
    QPointer<QObject> child;
    doomed->sync([&] { child = new QObject(doomed->context()); });
    shared.first->async([&] {
        gate.acquire();
        doomed.reset(); // its work, queued behind this on the same thread, runs before it goes
        ran.push_back(3);
    });
    doomed->async([&] { ran.push_back(1); });
    doomed->async([&] { ran.push_back(2); });
    gate.release();
    shared.first->sync([] {});
    EXPECT_EQ(ran, std::vector<int>({1, 2, 3}));
    EXPECT_TRUE(child.isNull());
}

TEST(SerialQueue, ReleasedFromItsOwnWorkEndsOnceItsQueuedWorkHasRun)
{
    auto queue = std::make_unique<SerialQueue>(QStringLiteral("test.release"));
    SerialQueue *raw = queue.get();
    std::mutex mutex;
    std::vector<int> ran;
    QPointer<QObject> child;
    std::binary_semaphore ended(0);
    raw->sync([&] { child = new QObject(raw->context()); });
    raw->async([&, owned = std::make_shared<std::unique_ptr<SerialQueue>>(std::move(queue))]() mutable {
        raw->async([&] {
            std::lock_guard lock(mutex);
            ran.push_back(2);
        });
        SerialQueue::release(std::move(*owned), [&] {
            std::lock_guard lock(mutex);
            ran.push_back(child ? -1 : 3);
            ended.release();
        });
        std::lock_guard lock(mutex);
        ran.push_back(1);
    });
    ended.acquire();
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, std::vector<int>({1, 2, 3})) << "the queued work first, then the context, then the report";
}

TEST(SerialQueue, ATimerOnTheContextIsTheWorkOfThatQueueAlone)
{
    tarn::test::QueuesOfOneThread shared;
    ASSERT_TRUE(shared.first);
    std::binary_semaphore fired(0);
    std::atomic<bool> onFirstOnly = false;
    Clock::system().schedule(Duration(0), shared.first->context(), [&] {
        onFirstOnly = shared.first->isCurrent() && !shared.second->isCurrent();
        fired.release();
    });
    fired.acquire();
    EXPECT_TRUE(onFirstOnly.load());
}

TEST(SerialQueue, AHandlerQtCallsOnAPoolThreadMayEndAnotherQueueOfThatThread)
{
    // A timer on a plain object of the shared thread: Qt calls it there without naming a queue.
    tarn::test::QueuesOfOneThread shared;
    ASSERT_TRUE(shared.first);
    std::unique_ptr<SerialQueue> doomed = shared.takeSecond();
    std::atomic<bool> ranBeforeEnd = false;
    doomed->async([&] { ranBeforeEnd = true; });
    std::binary_semaphore ended(0);
    QObject *plain = nullptr; // lives on the shared thread; not a queue's context
    shared.first->sync([&] { plain = new QObject(shared.first->context()); });
    Clock::system().schedule(Duration(0), plain, [&] {
        doomed.reset();
        ended.release();
    });
    ended.acquire();
    EXPECT_TRUE(ranBeforeEnd.load());
}

namespace {

// The CPU time thread `tid` of this process has had, in nanoseconds, as the scheduler counts it.
std::uint64_t threadCpuNanoseconds(pid_t tid)
{
    QFile stats(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!stats.open(QIODevice::ReadOnly))
        return 0;
    return stats.readLine().split(' ').value(0).toULongLong();
}

} // namespace

TEST(SerialQueue, StayingAwakeServesEveryQueueOfTheThreadAndEndsWithItsWindow)
{
    tarn::test::QueuesOfOneThread shared;
    ASSERT_TRUE(shared.first);
    pid_t tid = 0;
    shared.first->sync([&] { tid = ::gettid(); });
    const auto idleCpu = [tid](std::chrono::milliseconds over) {
        const std::uint64_t before = threadCpuNanoseconds(tid);
        std::this_thread::sleep_for(over);
        return std::chrono::nanoseconds(threadCpuNanoseconds(tid) - before);
    };

    // Asked from another thread it does nothing: that thread cannot touch the queue's timers.
    shared.first->stayAwake(1s);
    EXPECT_LT(idleCpu(300ms), 50ms) << "the thread stays asleep";

    std::chrono::steady_clock::time_point windowEnd;
    shared.first->sync([&] {
        shared.first->stayAwake(1s);
        windowEnd = std::chrono::steady_clock::now() + 1s;
    });
    // Work of the other queue of the thread runs meanwhile, not after the window.
    std::chrono::steady_clock::time_point ran;
    shared.second->sync([&] { ran = std::chrono::steady_clock::now(); });
    EXPECT_LT(ran, windowEnd);
    // Asked again from the queue's work, a shorter window leaves the longer one as it is: the thread polls on.
    shared.second->sync([&] { shared.second->stayAwake(1ms); });
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(idleCpu(200ms), 5ms) << "the thread polls through its window";

    std::this_thread::sleep_until(windowEnd + 100ms);
    EXPECT_LT(idleCpu(300ms), 50ms) << "the thread sleeps once the window is over";
}
