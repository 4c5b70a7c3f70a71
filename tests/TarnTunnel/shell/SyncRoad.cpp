// The built application with its sync folder on a file system that stops answering (a FUSE pass-through whose
// every request blocks while the test says so): the start, the log and the quit must not wait on the folder.
#include "AppRun.h"

#include "StallingFolder.h"
#include "TarnTunnel/model/TarnPreferences.h"

#include <QDirIterator>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

class SyncRoad : public test::AppRun
{
protected:
    void SetUp() override
    {
        if (!test::StallingFolder::isAvailable())
            GTEST_SKIP() << "no /dev/fuse here";
        test::AppRun::SetUp();
    }

    // The sync log's text so far.
    QString syncLog() const
    {
        QString all;
        QDirIterator files(AppGroupContainer::shared().syncLogDirectoryURL().toLocalFile(), QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }

    // Whether the process's main thread has ended (it may wait as a zombie for a thread still stuck in the
    // kernel), or the process is gone.
    static bool mainThreadEnded(QProcess &app)
    {
        if (app.state() == QProcess::NotRunning)
            return true;
        QFile stat(u"/proc/%1/stat"_qs.arg(app.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.mid(close + 2, 1) == "Z";
    }
};

TEST_F(SyncRoad, AStalledFolderAtStartLeavesTheWindowTheLogAndTheQuitWorking)
{
    test::StallingFolder folder;
    ASSERT_TRUE(folder.isMounted()) << qPrintable(folder.errorString());
    const QString cloud = folder.path() + u"/cloud"_qs;
    ASSERT_TRUE(QDir().mkpath(cloud));
    {
        TarnPreferences preferences;
        preferences.setSyncServiceType(TarnPreferences::ServiceType::folder);
        preferences.setSyncServiceFolderURL(QUrl::fromLocalFile(cloud));
    }
    folder.setStalled(true);

    // A leak check at the exit of a sanitized build stops every thread first, which the one stuck on the folder
    // never allows: that process would never end.
    QStringList sanitizerOptions = qEnvironmentVariable("ASAN_OPTIONS").split(u':', Qt::SkipEmptyParts);
    sanitizerOptions.append(u"detect_leaks=0"_qs);
    extraEnvironment.insert(u"ASAN_OPTIONS"_qs, sanitizerOptions.join(u':'));
    QProcess &app = start();
    // No tray host here: the window shows at start.
    EXPECT_TRUE(test::waitUntil([this] { return display.isWindowShown(u"Tarn Tunnel"_qs); }, 30s))
        << app.readAllStandardError().constData();
    EXPECT_TRUE(test::waitUntil([this] { return isServing(); }, 30s));
    EXPECT_TRUE(test::waitUntil([this] { return syncLog().contains(u"does not answer"_qs); }, 30s))
        << qPrintable(syncLog());

    const auto helperAtStart = helperPid();
    QByteArray said = app.readAllStandardError();
    ASSERT_TRUE(test::signalRunning(app, SIGTERM)) << "the program had already ended";
    // The window goes at once, before the quit gives up waiting for the synchronisation.
    EXPECT_TRUE(test::waitUntil([this] { return !display.isWindowShown(u"Tarn Tunnel"_qs); }, 30s));
    said += app.readAllStandardError();
    EXPECT_FALSE(said.contains("did not end within")) << "the window stayed up while the quit waited on the folder";
    // The quit waits its 10 s for the synchronisation, then the process ends although a thread of it still
    // waits on the folder.
    EXPECT_TRUE(test::waitUntil([&] { return mainThreadEnded(app); }, 40s)) << said.constData();
    if (helperAtStart) {
        EXPECT_TRUE(test::processIsGone(*helperAtStart));
    }
    folder.setStalled(false);
    ASSERT_TRUE(ended(app));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    said += app.readAllStandardError();
    EXPECT_TRUE(said.contains("Quitting on SIGTERM"));
}

} // namespace
