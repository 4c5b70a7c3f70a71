/*
 * Checks Timer against a ScopedVirtualClock, whose advance runs work that falls due on the calling
 * thread, so each check right after an advance sees what fired. The cases cover a one-shot, a
 * repeating timer stopped from its own work, restart, stop and destruction withdrawing what was
 * scheduled, work destroying its own timer, and a timer that outlives the virtual clock and falls
 * back to real time.
 */
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/Timer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace tarn::dispatch;

TEST(Timer, OneShotFiresOnceAtItsDueTime)
{
    ScopedVirtualClock clock;
    Timer timer;
    int fired = 0;
    timer.startOneShot(3s, [&] { ++fired; });
    EXPECT_TRUE(timer.isActive());
    clock.advance(2999ms);
    EXPECT_EQ(fired, 0);
    // The one-shot fires exactly when 3000 ms have passed, not one millisecond earlier.
    clock.advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());
    clock.advance(1h);
    EXPECT_EQ(fired, 1);
}

TEST(Timer, RepeatingFiresEachIntervalUntilStoppedEvenFromItsOwnWork)
{
    ScopedVirtualClock clock;
    Timer timer;
    std::vector<Duration> at;
    const auto start = clock.clock().now();
    timer.startRepeating(500ms, [&] {
        at.push_back(std::chrono::duration_cast<Duration>(clock.clock().now() - start));
        if (at.size() == 4)
            timer.stop();
    });
    // 1600 ms covers the ticks due at 500, 1000 and 1500 ms; the fourth, due at 2000 ms, has not
    // come yet.
    clock.advance(1600ms);
    EXPECT_EQ(at, std::vector<Duration>({500ms, 1000ms, 1500ms}));
    EXPECT_TRUE(timer.isActive());
    // The fourth tick at 2000 ms stops its own timer, so no further tick runs and nothing is left
    // pending on the clock.
    clock.advance(10s);
    EXPECT_EQ(at.size(), 4u);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(clock.clock().pendingCount(), 0u);
}

TEST(Timer, StopRestartAndDestructionWithdrawWhatWasScheduled)
{
    ScopedVirtualClock clock;
    std::vector<QString> fired;
    Timer timer;
    timer.startOneShot(1s, [&] { fired.push_back(QStringLiteral("first")); });
    timer.startOneShot(2s, [&] { fired.push_back(QStringLiteral("restarted")); }); // replaces the first
    // A single pending entry shows that the restart withdrew the first one-shot instead of adding
    // a second.
    EXPECT_EQ(clock.clock().pendingCount(), 1u);

    {
        Timer doomed;
        doomed.startRepeating(1s, [&] { fired.push_back(QStringLiteral("destroyed")); });
    }
    Timer stopped;
    stopped.startOneShot(1s, [&] { fired.push_back(QStringLiteral("stopped")); });
    stopped.stop();
    stopped.stop(); // twice is harmless

    clock.advance(5s);
    EXPECT_EQ(fired, std::vector<QString>({QStringLiteral("restarted")}));
}

TEST(Timer, WorkMayDestroyItsOwnTimer)
{
    ScopedVirtualClock clock;
    auto timer = std::make_unique<Timer>();
    int fired = 0;
    timer->startRepeating(1s, [&] {
        ++fired;
        // Resetting the pointer destroys the timer from within its own work; over 5 s it fires
        // only this once.
        timer.reset();
    });
    clock.advance(5s);
    EXPECT_EQ(fired, 1);
}

TEST(Timer, OutlivingATestClockIsSafe)
{
    Timer timer;
    bool fired = false;
    {
        ScopedVirtualClock clock;
        timer.startOneShot(1s, [&] { fired = true; });
    }
    timer.stop(); // its clock is gone: nothing may touch it
    // With the virtual clock gone, this start uses the real clock, so the test polls with
    // waitUntil instead of advancing.
    timer.startOneShot(1ms, [&] { fired = true; });
    ASSERT_TRUE(tarn::test::waitUntil([&] { return fired; })) << "now on the real clock";
}
