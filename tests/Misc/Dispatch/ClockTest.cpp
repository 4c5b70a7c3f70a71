/*
 * Checks both clocks that run delayed work bound to a QObject context. VirtualClock keeps its own
 * time, which moves only in advance(). Inside that call it runs the due work in due order, with
 * ties in scheduling order, and shows each piece its own due time. Clock::system() runs work on
 * real time. Both must drop cancelled work or work whose context has been destroyed and release
 * the closure at once, and cancelling twice or with an unknown id is harmless.
 */
#include "Misc/Dispatch/Clock.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using tarn::dispatch::Clock;
using tarn::dispatch::Duration;
using tarn::dispatch::VirtualClock;

TEST(VirtualClock, RunsWorkInDueOrderAndTiesInSchedulingOrder)
{
    VirtualClock clock;
    const auto start = clock.now();
    std::vector<int> ran;
    QObject context;
    // The pieces are scheduled out of due order, and two share 20 ms, so the test checks ordering
    // by due time and by call order among equals.
    clock.schedule(30ms, &context, [&] { ran.push_back(3); });
    clock.schedule(10ms, &context, [&] { ran.push_back(1); });
    clock.schedule(20ms, &context, [&] { ran.push_back(2); });
    clock.schedule(20ms, &context, [&] { ran.push_back(22); });
    EXPECT_EQ(clock.pendingCount(), 4u);

    // Advancing 19 ms runs only the 10 ms piece. now() moves by the whole span even though nothing
    // fell due at 19 ms.
    clock.advance(19ms);
    EXPECT_EQ(ran, std::vector<int>({1}));
    EXPECT_EQ(clock.now() - start, Duration(19ms));
    clock.advance(1ms);
    EXPECT_EQ(ran, std::vector<int>({1, 2, 22}));
    clock.advance(1h);
    EXPECT_EQ(ran, std::vector<int>({1, 2, 22, 3}));
    EXPECT_EQ(clock.pendingCount(), 0u);
    // After the hour, the clock sits at the end of the span, not at the last due time.
    EXPECT_EQ(clock.now() - start, Duration(1h + 20ms));
}

TEST(VirtualClock, WorkSeesItsOwnDueTimeAndWorkItSchedulesRunsWithinTheSpan)
{
    VirtualClock clock;
    const auto start = clock.now();
    QObject context;
    std::vector<Duration> seen;
    // A retry loop: each run schedules the next one 3 s later.
    std::function<void()> retry = [&] {
        seen.push_back(std::chrono::duration_cast<Duration>(clock.now() - start));
        if (seen.size() < 3)
            clock.schedule(3s, &context, retry);
    };
    // Each run schedules the next 3 s later. With 10 s to cover, runs fall at 3, 6 and 9 s, and
    // the fourth would come at 12 s, but the closure stops after three.
    clock.schedule(3s, &context, retry);
    clock.advance(10s);
    EXPECT_EQ(seen, std::vector<Duration>({3s, 6s, 9s}));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(VirtualClock, CancelledWorkAndWorkOfADestroyedContextNeverRun)
{
    VirtualClock clock;
    int ran = 0;
    QObject kept;
    auto gone = std::make_unique<QObject>();
    auto captured = std::make_shared<int>(0);
    // The closure captures a shared_ptr, so use_count shows whether the clock still holds it.
    const Clock::TimerId cancelled = clock.schedule(10ms, &kept, [&ran, captured] { ++ran; });
    clock.schedule(10ms, gone.get(), [&] { ran += 10; });
    clock.schedule(10ms, &kept, [&] { ran += 100; });
    EXPECT_EQ(clock.pendingCount(), 3u);

    clock.cancel(cancelled);
    EXPECT_EQ(captured.use_count(), 1) << "a cancelled closure is released at once";
    gone.reset();
    // Three were pending: cancel removes one and destroying the context removes another, leaving
    // only the work on `kept`.
    EXPECT_EQ(clock.pendingCount(), 1u);
    clock.cancel(cancelled); // twice is harmless
    clock.cancel(987654);    // so is an unknown id

    clock.advance(10ms);
    // Only the += 100 piece runs, so 1 and 10 are both missing from the total.
    EXPECT_EQ(ran, 100);
}

TEST(VirtualClock, WorkCanCancelLaterWork)
{
    VirtualClock clock;
    QObject context;
    bool laterRan = false;
    const Clock::TimerId later = clock.schedule(20ms, &context, [&] { laterRan = true; });
    // The earlier piece cancels the later one while the same advance() call is running. The later
    // piece must then be skipped, not run from a list already taken.
    clock.schedule(10ms, &context, [&] { clock.cancel(later); });
    clock.advance(1s);
    EXPECT_FALSE(laterRan);
}

TEST(SystemClock, RunsWorkOnTheContextThreadAndSkipsCancelledWork)
{
    Clock &clock = Clock::system();
    QObject context;
    auto captured = std::make_shared<int>(0);
    bool cancelledRan = false;
    bool ran = false;
    // The cancelled piece is due at 1 ms, before the 30 ms piece, so it would already have fired
    // by the time the test stops waiting.
    const Clock::TimerId cancelled = clock.schedule(1ms, &context, [&, captured] { cancelledRan = true; });
    clock.cancel(cancelled);
    EXPECT_EQ(captured.use_count(), 1) << "a cancelled closure is released at once";
    // Fires after the cancelled one would have: Qt fires timers in order of their deadlines.
    clock.schedule(30ms, &context, [&] { ran = true; });
    // The test waits on real time until the 30 ms piece has run.
    ASSERT_TRUE(tarn::test::waitUntil([&] { return ran; }));
    EXPECT_FALSE(cancelledRan);
}

TEST(SystemClock, WorkOfADestroyedContextNeverRunsAndIsReleased)
{
    Clock &clock = Clock::system();
    auto gone = std::make_unique<QObject>();
    auto captured = std::make_shared<int>(0);
    bool goneRan = false;
    // Destroying the context alone must release the closure, without any cancel call.
    clock.schedule(1ms, gone.get(), [&goneRan, captured] { goneRan = true; });
    gone.reset();
    EXPECT_EQ(captured.use_count(), 1);
    QObject context;
    bool ran = false;
    clock.schedule(30ms, &context, [&] { ran = true; });
    ASSERT_TRUE(tarn::test::waitUntil([&] { return ran; }));
    EXPECT_FALSE(goneRan);
}

TEST(VirtualClock, TimeNeverRunsBackwardsWhenWorkAdvancesTheClockItself)
{
    VirtualClock clock;
    const auto start = clock.now();
    QObject context;
    Duration laterRanAt{-1};
    // The work due at 1 s advances the clock another 5 s from inside the outer advance(). The 3 s
    // work still runs at 3 s, and the clock ends at 1 + 5 = 6 s, not back at 2 s.
    clock.schedule(1s, &context, [&] { clock.advance(5s); });
    clock.schedule(3s, &context, [&] { laterRanAt = std::chrono::duration_cast<Duration>(clock.now() - start); });
    clock.advance(2s);
    EXPECT_EQ(laterRanAt, Duration(3s));
    EXPECT_EQ(clock.now() - start, Duration(6s));
}
