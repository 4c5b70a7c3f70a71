/*
 * Tests how the directory monitor coalesces changes, using a virtual clock: a burst of file
 * changes produces one handler call exactly one latency after the first change, and a later change
 * opens a new window. The fixture builds a monitor on a temporary folder with a 10 second latency.
 * start registers a handler that counts its calls, then waits until the watches, set on a thread
 * of their own, are in place. Each case makes a real change, waits until the monitor has scheduled
 * a call, and then steps the clock to decide when the call fires. Other cases cover a repeated
 * start, cancel, destruction with a call pending, subfolders that are created later, and folders
 * that cannot be opened or do not answer.
 */
#include "Platform/Sync/DirectoryMonitor.h"

#include "Misc/Dispatch/MainQueue.h"
#include "StallingFolder.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tarn::dispatch::ScopedVirtualClock;
using tarn::sync::DirectoryMonitor;

namespace {

class DirectoryMonitorTest : public ::testing::Test
{
protected:
    // Declared before the monitor, so the monitor is made while the virtual clock is in force and
    // is destroyed before the clock.
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    std::shared_ptr<DirectoryMonitor> monitor =
        std::make_shared<DirectoryMonitor>(QUrl::fromLocalFile(dir.path()), std::chrono::milliseconds(10s));
    int calls = 0;

    void start()
    {
        monitor->startMonitoring([this](DirectoryMonitor &m) {
            // The handler is passed the monitor that fired.
            EXPECT_EQ(&m, monitor.get());
            ++calls;
        });
        // isMonitoring can only be trusted once the watch thread has finished, hence the wait
        // first.
        settled();
        ASSERT_TRUE(monitor->isMonitoring());
    }
    // The watches are set on a thread of their own: waits until that is done.
    void settled() { ASSERT_TRUE(tarn::test::waitUntil([&] { return !monitor->isSettingWatches(); })); }
    void touch(const QString &name)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The kernel has queued the change when the call returns; this only waits for the notifier to read it.
    void waitForChange() { ASSERT_TRUE(tarn::test::waitUntil([&] { return monitor->isScheduled(); })); }
};

TEST_F(DirectoryMonitorTest, ABurstGivesOneCallOneLatencyAfterItsFirstChange)
{
    start();
    for (int i = 0; i < 10; ++i)
        touch(QString::number(i));
    waitForChange();
    // At 9999 ms after the first change nothing has fired. The next millisecond reaches the 10 s
    // latency and gives one call for all ten files.
    clock.advance(9999ms);
    EXPECT_EQ(calls, 0);
    clock.advance(1ms);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(monitor->isScheduled());
    // Lets any notifications still queued from the burst be read. The minute that follows shows
    // that they scheduled no second call.
    tarn::test::processEvents();
    clock.advance(60s);
    EXPECT_EQ(calls, 1);
}

TEST_F(DirectoryMonitorTest, AChangeAfterACallStartsANewWindow)
{
    start();
    touch(u"a"_qs);
    waitForChange();
    clock.advance(10s);
    ASSERT_EQ(calls, 1);
    // The first call came at 10 s, and the removal comes at 12 s. Its window is measured from the
    // removal itself, so the second call lands at 22 s rather than at the 20 s mark.
    clock.advance(2s);
    ASSERT_TRUE(QFile::remove(dir.filePath(u"a"_qs)));
    waitForChange();
    clock.advance(9999ms);
    EXPECT_EQ(calls, 1);
    clock.advance(1ms);
    EXPECT_EQ(calls, 2);
}

TEST_F(DirectoryMonitorTest, ASecondStartKeepsTheFirstHandler)
{
    start();
    const int fd = monitor->monitoredDirectoryFileDescriptor();
    int second = 0;
    // The second start opens no new descriptor, and its handler is not the one that gets called.
    monitor->startMonitoring([&](DirectoryMonitor &) { ++second; });
    EXPECT_EQ(monitor->monitoredDirectoryFileDescriptor(), fd);
    touch(u"a"_qs);
    waitForChange();
    clock.advance(10s);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(DirectoryMonitorTest, CancelClosesAndWithdrawsAndALaterStartOpensAfresh)
{
    start();
    touch(u"a"_qs);
    waitForChange();
    // cancel closes the descriptor (-1) and withdraws the call already scheduled, so stepping past
    // the latency calls nothing.
    monitor->cancel();
    EXPECT_EQ(monitor->monitoredDirectoryFileDescriptor(), -1);
    EXPECT_FALSE(monitor->isMonitoring());
    clock.advance(10s);
    EXPECT_EQ(calls, 0);
    start();
    EXPECT_NE(monitor->monitoredDirectoryFileDescriptor(), -1);
    touch(u"b"_qs);
    waitForChange();
    clock.advance(10s);
    EXPECT_EQ(calls, 1);
}

TEST_F(DirectoryMonitorTest, DestroyingTheMonitorWithACallPendingCallsNothing)
{
    start();
    touch(u"a"_qs);
    waitForChange();
    // Releasing the last reference with a call pending means the handler does not run when the
    // latency elapses.
    monitor.reset();
    clock.advance(10s);
    EXPECT_EQ(calls, 0);
}

TEST_F(DirectoryMonitorTest, AlsoWatchedSubfoldersAreWatchedOnceTheyExist)
{
    // Set before start so that the watch thread knows the path. Making the tree is first seen as a
    // change to the top folder. settled then waits for the subfolder's own watch before a file is
    // written inside it.
    monitor->setAlsoWatched({u"TarnSyncData/events"_qs});
    start();
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"TarnSyncData/events"_qs));
    waitForChange(); // the new top-level entry
    clock.advance(10s);
    ASSERT_EQ(calls, 1);
    settled();
    QFile f(dir.filePath(u"TarnSyncData/events/1.mrwevent"_qs));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    waitForChange();
    clock.advance(10s);
    EXPECT_EQ(calls, 2);
}

TEST(DirectoryMonitorOpenTest, AFolderThatCannotBeOpenedNeverCallsTheHandler)
{
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    // A path that does not exist: start does not fail loudly, it just ends up not monitoring.
    DirectoryMonitor monitor(QUrl::fromLocalFile(dir.filePath(u"missing"_qs)), std::chrono::milliseconds(10s));
    int calls = 0;
    monitor.startMonitoring([&](DirectoryMonitor &) { ++calls; });
    ASSERT_TRUE(tarn::test::waitUntil([&] { return !monitor.isSettingWatches(); }));
    EXPECT_FALSE(monitor.isMonitoring());
    EXPECT_EQ(monitor.monitoredDirectoryFileDescriptor(), -1);
    // Creating the folder after a failed start is not picked up, since no watch was set.
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"missing"_qs));
    tarn::test::processEvents();
    clock.advance(10s);
    EXPECT_EQ(calls, 0);
}

TEST(DirectoryMonitorOpenTest, AFolderThatDoesNotAnswerHoldsUpNeitherTheStartNorTheCancel)
{
    // Stalling a folder requires mounting through FUSE, so the case is skipped where that is not
    // possible.
    if (!tarn::test::StallingFolder::isAvailable())
        GTEST_SKIP() << "no /dev/fuse here";
    tarn::test::StallingFolder folder;
    ASSERT_TRUE(folder.isMounted()) << qPrintable(folder.errorString());
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"sync"_qs));
    folder.setStalled(true);
    auto monitor = std::make_shared<DirectoryMonitor>(QUrl::fromLocalFile(folder.path() + u"/sync"_qs),
                                                      std::chrono::milliseconds(10s));
    int calls = 0;
    // Both return at once; the watch's thread stays in the kernel until the folder answers.
    monitor->startMonitoring([&](DirectoryMonitor &) { ++calls; });
    // start has returned while its thread is still blocked, so no watch exists yet.
    EXPECT_TRUE(monitor->isSettingWatches());
    EXPECT_FALSE(monitor->isMonitoring());
    monitor->cancel();
    // cancel returns at once and clears the setting-watches state even though the blocked thread
    // has not finished.
    EXPECT_FALSE(monitor->isSettingWatches());
    folder.setStalled(false);
    // The late watch of the cancelled start is dropped.
    monitor->startMonitoring([&](DirectoryMonitor &) { ++calls; });
    ASSERT_TRUE(tarn::test::waitUntil([&] { return !monitor->isSettingWatches(); }));
    EXPECT_TRUE(monitor->isMonitoring());
    tarn::test::processEvents();
    // No handler runs: neither the first watch that arrived late nor the second one calls anything
    // without a change.
    EXPECT_EQ(calls, 0);
}

} // namespace
