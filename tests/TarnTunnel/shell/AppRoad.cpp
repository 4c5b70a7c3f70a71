// The built application as a whole, run as a process on private folders with the real helper: one instance per
// user, the quit on signals, and a start beside a first instance that does not answer.
#include "AppRun.h"

#include "FakeStatusNotifierWatcher.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/shell/SingleInstance.h"

#include <QElapsedTimer>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

using AppRoad = test::AppRun;

TEST_F(AppRoad, ASecondLaunchShowsTheFirstInstancesWindowAndEndsLeavingItsHelper)
{
    // The first instance shows only its tray icon at start.
    test::FakeStatusNotifierWatcher watcher(bus.connection());
    ASSERT_TRUE(watcher.isRegistered());
    TarnPreferences().setAppIconMode(TarnPreferences::AppIconMode::menuBar);
    QProcess &first = start();
    ASSERT_TRUE(test::waitUntil([this] { return isServing(); }, 30s)) << first.readAllStandardError().constData();
    ASSERT_TRUE(test::waitUntil([&] { return !watcher.registeredItems().isEmpty(); }, 10s));
    EXPECT_FALSE(display.isWindowShown(u"Tarn Tunnel"_qs));
    const auto helperBefore = helperPid();
    ASSERT_TRUE(helperBefore);

    QElapsedTimer clock;
    clock.start();
    QProcess &second = start();
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    // A hang guard, not a measurement: the hand-off does not wait for anything.
    EXPECT_LT(clock.elapsed(), 10000);

    EXPECT_TRUE(test::waitUntil([this] { return display.isWindowShown(u"Tarn Tunnel"_qs); }, 10s));
    EXPECT_EQ(helperPid(), helperBefore) << "the second launch restarted the helper";
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(AppRoad, EachTerminationSignalQuitsInOrderAndStopsTheHelper)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess &app = start();
        ASSERT_TRUE(test::waitUntil([this] { return isServing(); }, 30s)) << app.readAllStandardError().constData();
        const auto helperAtStart = helperPid();
        ASSERT_TRUE(helperAtStart);

        ASSERT_EQ(::kill(pid_t(app.processId()), signal), 0);
        ASSERT_TRUE(ended(app));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        EXPECT_TRUE(test::processIsGone(*helperAtStart));
        EXPECT_FALSE(helperPid());
        EXPECT_FALSE(isServing());
    }
}

TEST_F(AppRoad, AFirstInstanceThatDoesNotAnswerEndsTheSecondWithALine)
{
    // This process holds the application's lock and never takes the bus name.
    bool heldElsewhere = false;
    const auto lock = acquireInstanceLock(heldElsewhere);
    ASSERT_TRUE(lock);
    QProcess &app = start();
    ASSERT_TRUE(ended(app));
    EXPECT_EQ(app.exitCode(), 1);
    const QString line = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_TRUE(line.contains(u"Tarn Tunnel is already running, but it does not answer"_qs)) << qPrintable(line);
    EXPECT_FALSE(helperPid()) << "the helper was touched";
}

} // namespace
