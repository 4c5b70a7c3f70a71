/*
 * Checks the main queue. async posts work to the main thread in call order from any thread. sync
 * runs in place on the main thread or blocks a worker or serial queue until the main thread has
 * run it. after schedules on whichever clock is installed and drops work whose context is gone.
 * The tests also cover a separate probe process posting across the application's end, the
 * assertCurrent death check, and a wait from main on a queue whose thread is itself waiting on
 * main.
 */
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"

#include "QueuesOfOneThread.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace tarn::dispatch;

TEST(MainQueue, AsyncRunsLaterInCallOrderFromAnyThread)
{
    std::vector<int> ran;
    // Both posts come from the main thread itself, so the checks below are about deferral, not
    // threads.
    MainQueue::async([&] { ran.push_back(1); });
    MainQueue::async([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty()) << "async never runs inside the call";
    std::thread worker([&] {
        for (int i = 3; i <= 100; ++i)
            MainQueue::async([&ran, i] {
                EXPECT_TRUE(MainQueue::isCurrent());
                ran.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(tarn::test::waitUntil([&] { return ran.size() == 100; }));
    // The worker's 98 posts follow the two from main, so the full order is 1 to 100.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ran[i], i + 1);
}

TEST(MainQueue, SyncRunsDirectlyOnMainAndWaitsFromAWorker)
{
    bool direct = false;
    // Called on the main thread, sync runs the work before it returns.
    MainQueue::sync([&] { direct = true; });
    EXPECT_TRUE(direct);

    std::atomic<bool> ranOnMain = false;
    std::atomic<bool> returned = false;
    std::thread worker([&] {
        EXPECT_FALSE(MainQueue::isCurrent());
        // From a worker, sync blocks until the main thread has run the work. The test thread must
        // keep waiting in waitUntil so that the work can run there.
        MainQueue::sync([&] { ranOnMain = MainQueue::isCurrent(); });
        // sync has returned only after its work ran
        EXPECT_TRUE(ranOnMain.load());
        returned = true;
    });
    ASSERT_TRUE(tarn::test::waitUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
}

TEST(MainQueue, SyncFromASerialQueueReachesMain)
{
    SerialQueue queue(QStringLiteral("test.sync-to-main"));
    std::atomic<int> steps = 0;
    queue.async([&] {
        // Called from a serial queue's thread, the work still runs on main, and the queue's own
        // step follows only after it, for two steps in all.
        MainQueue::sync([&] {
            EXPECT_TRUE(MainQueue::isCurrent());
            ++steps;
        });
        ++steps;
    });
    ASSERT_TRUE(tarn::test::waitUntil([&] { return steps.load() == 2; }));
}

TEST(MainQueue, AfterRunsOnTheInstalledClockUnlessItsContextIsGone)
{
    // The scoped clock is installed for this test's lifetime, so after() must use it instead of
    // real time.
    ScopedVirtualClock clock;
    EXPECT_EQ(&MainQueue::clock(), &clock.clock());
    std::vector<QString> ran;
    QObject context;
    auto gone = std::make_unique<QObject>();
    MainQueue::after(500ms, &context, [&] { ran.push_back(QStringLiteral("summary")); });
    MainQueue::after(3s, &context, [&] { ran.push_back(QStringLiteral("retry")); });
    MainQueue::after(1s, gone.get(), [&] { ran.push_back(QStringLiteral("gone")); });
    MainQueue::after(2s, nullptr, [&] { ran.push_back(QStringLiteral("unbound")); });
    // The returned id is cancelled through MainQueue::clock(), which is the installed virtual
    // clock.
    const auto cancelled = MainQueue::after(1s, &context, [&] { ran.push_back(QStringLiteral("cancelled")); });
    MainQueue::clock().cancel(cancelled);
    gone.reset();

    // Nothing is due before 500 ms.
    clock.advance(499ms);
    EXPECT_TRUE(ran.empty());
    // In due order, 500 ms, 2 s and 3 s run. The 1 s piece whose context went and the cancelled 1
    // s piece are both dropped. A null context binds the work to no object, so it runs.
    clock.advance(10s);
    EXPECT_EQ(ran, std::vector<QString>({QStringLiteral("summary"), QStringLiteral("unbound"),
                                         QStringLiteral("retry")}));
}

TEST(MainQueue, AfterWithAContextOfAnotherThreadStillRunsOnMain)
{
    ScopedVirtualClock clock;
    SerialQueue queue(QStringLiteral("test.after-context"));
    bool onMain = false;
    // The context lives on the queue's thread, yet the work still runs on main; the context only
    // decides whether the work still runs.
    MainQueue::after(1s, queue.context(), [&] { onMain = MainQueue::isCurrent(); });
    clock.advance(1s);
    EXPECT_TRUE(onMain);
}

TEST(MainQueue, WithoutAnInstalledClockAfterRunsOnRealTime)
{
    // With no scoped clock alive, after() falls back to the system clock.
    EXPECT_EQ(&MainQueue::clock(), &Clock::system());
    bool ran = false;
    QObject context;
    MainQueue::after(1ms, &context, [&] { ran = MainQueue::isCurrent(); });
    ASSERT_TRUE(tarn::test::waitUntil([&] { return ran; }));
}

// A thread that outlives main() may still post to the main queue; the program must end normally all the same.
TEST(MainQueue, WorkPostedAsTheApplicationEndsIsDroppedWithoutStoppingTheProgram)
{
    // Posts before, while and after the end; and posts that only begin once the application has gone.
    for (const QStringList &arguments : {QStringList(), QStringList{QStringLiteral("late")}}) {
        // Each argument set is run 20 times, so a race around the application's end has several
        // chances to show.
        for (int run = 0; run < 20; ++run) {
            SCOPED_TRACE(qPrintable(arguments.join(u' ') + u' ' + QString::number(run)));
            QProcess probe;
            // MAINQUEUE_END_PROBE is taken as the probe program's path, and the probe runs in its
            // own process because it destroys its QCoreApplication.
            probe.start(QStringLiteral(MAINQUEUE_END_PROBE), arguments);
            ASSERT_TRUE(probe.waitForFinished(20000)); // a hang guard only
            // A crash or abort shows as an abnormal exit, and the probe's error output is printed
            // with the failure.
            EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << probe.readAllStandardError().constData();
            EXPECT_EQ(probe.exitCode(), 0);
        }
    }
}

TEST(MainQueueDeathTest, AssertCurrentStopsTheProgramOffTheMainThread)
{
    // The threadsafe style runs the death statement in a fresh run of the test binary, which suits
    // a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MainQueue::assertCurrent("on the main thread"); // passes
    // The message pattern shows how assertCurrent builds its text: the caller's label followed by
    // "must run on the main thread".
    EXPECT_DEATH(
        {
            std::thread worker([] { MainQueue::assertCurrent("MainQueueTest"); });
            worker.join();
        },
        "MainQueueTest must run on the main thread");
}

TEST(MainQueue, MainMayWaitOnAQueueWhoseThreadWaitsOnMain)
{
    // Two queues on one thread of the pool: the first waits for the main thread, which meanwhile waits for the
    // second. The waiting thread runs the second queue's work, so neither waits forever.
    tarn::test::QueuesOfOneThread shared;
    SerialQueue *waiting = shared.first;
    SerialQueue *waitedOn = shared.second;
    // No pair is found if none of the 64 queues made share a thread, and then `second` is null.
    ASSERT_TRUE(waitedOn);
    std::atomic<int> steps = 0;
    waiting->async([&] {
        MainQueue::sync([&] {
            // Main now waits on the second queue, whose thread is blocked in the first queue's
            // sync. That thread must run this work while it waits, or all three steps stall.
            waitedOn->sync([&] { ++steps; });
            ++steps;
        });
        ++steps;
    });
    ASSERT_TRUE(tarn::test::waitUntil([&] { return steps.load() == 3; }));
}
