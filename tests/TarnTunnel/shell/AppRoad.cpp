// The built application as a whole, run as a process on private folders with the real helper: one instance per
// user, the quit on signals, a start beside a first instance that does not answer, a start over a store that does
// not open, what the start tells about the tunnels it did not connect, and a dropped tunnel told while the window is
// closed to the tray.
#include "AppOutside.h"
#include "AppRun.h"

#include "FakeStatusNotifierWatcher.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/shell/SingleInstance.h"
#include "tests/Platform/Notifications/FakeNotificationServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>

#include <sqlite3.h>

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
    // The helper starts once the check of the install's programs has answered, after the start.
    ASSERT_TRUE(test::waitUntil([this] { return helperPid().has_value(); }, 30s));
    const auto helperBefore = helperPid();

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
        ASSERT_TRUE(test::waitUntil([this] { return helperPid().has_value(); }, 30s));
        const auto helperAtStart = helperPid();

        ASSERT_TRUE(test::signalRunning(app, signal)) << "the program had already ended";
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
    ASSERT_FALSE(QFileInfo::exists(ProfileStack::storeURL()));
    QProcess &app = start();
    ASSERT_TRUE(ended(app));
    EXPECT_EQ(app.exitCode(), 1);
    const QString line = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_TRUE(line.contains(u"Tarn Tunnel is already running, but it does not answer"_qs)) << qPrintable(line);
    EXPECT_FALSE(helperPid()) << "the helper was touched";
    // The store is the first instance's: a start that does not get the lock does not read it ahead either.
    EXPECT_FALSE(QFileInfo::exists(ProfileStack::storeURL())) << "the store was opened";
}

// Help, the version and a mistyped option are answered on the terminal, as Qt programs do, and start nothing: no
// window, no helper, no name on the bus.
TEST_F(AppRoad, HelpVersionAndUnknownOptionsPrintAndEndWithoutStarting)
{
    const struct
    {
        QStringList arguments;
        int exitCode;
        QString out; // a pattern for what it prints on standard output
        QString err; // ... and on standard error
    } rows[] = {
        {{u"--help"_qs}, 0, u"^Usage: \\S*tarn-tunnel \\[options\\]\n.*-h, --help.*-v, --version"_qs, QString()},
        {{u"-h"_qs}, 0, u"^Usage: \\S*tarn-tunnel "_qs, QString()},
        {{u"--version"_qs}, 0, u"^tarn-tunnel \\d+\\.\\d+ \\(\\d+\\)\n$"_qs, QString()},
        {{u"--frobnicate"_qs}, 2, u"^$"_qs, u"^tarn-tunnel: Unknown option 'frobnicate'\\.\nTry 'tarn-tunnel --help'"_qs},
        {{u"stray"_qs}, 2, u"^$"_qs, u"^tarn-tunnel: Unexpected argument 'stray'\\."_qs},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(qPrintable(row.arguments.join(u' ')));
        QProcess &app = start(row.arguments);
        ASSERT_TRUE(ended(app));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), row.exitCode);
        const QString out = QString::fromLocal8Bit(app.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(app.readAllStandardError());
        const auto matches = [](const QString &pattern, const QString &text) {
            return QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(text).hasMatch();
        };
        EXPECT_TRUE(matches(row.out, out)) << qPrintable(out);
        EXPECT_TRUE(matches(row.err, err)) << qPrintable(err);
        EXPECT_FALSE(display.isWindowShown(u"Tarn Tunnel"_qs));
        EXPECT_FALSE(helperPid()) << "the helper started";
        EXPECT_FALSE(isServing());
    }
}

// A store that does not open ends the start with a message window (the window of the application's name) and a
// line naming the file and the reason; the program exits with a failure of its own, not an abort, and the helper
// never starts.
TEST_F(AppRoad, AStoreThatDoesNotOpenIsAMessageAndAFailedExitWithoutAHelper)
{
    const auto sql = [](const QString &path, const char *statement) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    const QByteArray newer = "PRAGMA user_version=" + QByteArray::number(profileModelVersion + 1);
    const struct
    {
        const char *kind;
        std::function<void(const QString &path)> make;
        QString reason;
    } rows[] = {
        {"another kind of database",
         [&](const QString &path) { sql(path, "CREATE TABLE places (id INTEGER PRIMARY KEY, url TEXT)"); },
         u"it is a database of another kind (tables places)"_qs},
        {"a store of a newer version",
         [&](const QString &path) {
             {
                 ProfileStack made(path);
             }
             sql(path, newer.constData());
         },
         u"it was written by a newer version (schema 2)"_qs},
    };
    const QString store = ProfileStack::storeURL();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kind);
        for (const QString &file : QStringList{store, store + u"-wal"_qs, store + u"-shm"_qs})
            QFile::remove(file);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(store).absolutePath()));
        row.make(store);

        QProcess &app = start();
        ASSERT_TRUE(test::waitUntil([&] { return display.isWindowShown(u"Tarn Tunnel"_qs); }, 30s))
            << app.readAllStandardError().constData();
        EXPECT_EQ(app.state(), QProcess::Running) << "gone without waiting for the user";
        EXPECT_FALSE(helperPid()) << "the helper started";

        // The user reads the message and presses Return.
        ASSERT_TRUE(test::waitUntil([&] {
            QProcess::execute(u"xdotool"_qs, {u"key"_qs, u"Return"_qs});
            return test::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 500ms);
        }, 30s));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "ended by a signal";
        EXPECT_EQ(app.exitCode(), 1);
        const QString line = QString::fromLocal8Bit(app.readAllStandardError());
        EXPECT_TRUE(line.contains(store)) << qPrintable(line);
        EXPECT_TRUE(line.contains(row.reason)) << qPrintable(line);
        EXPECT_FALSE(helperPid());
        EXPECT_FALSE(isServing());
    }
}

// The start leaves a tunnel alone whose options would run a program here unconfirmed, and says so in a
// notification, whether the window is frontmost (it is at start when it shows) or only the tray icon shows.
TEST_F(AppRoad, TheStartTellsWhichTunnelsItDidNotConnectInEveryIconMode)
{
    test::FakeStatusNotifierWatcher watcher(bus.connection());
    ASSERT_TRUE(watcher.isRegistered());
    notifications::test::FakeNotificationServer server(bus.connection(u"notification server"_qs));
    ASSERT_TRUE(server.start());
    {
        ProfileStack stack(ProfileStack::storeURL());
        Profile *imported = stack.viewContext().insert<Profile>();
        imported->setName(u"imported"_qs);
        imported->setAddress(u"host.example.org"_qs);
        TextDictionary options = imported->safeOptions();
        options.insert(u"ProxyCommand"_qs, u"nc elsewhere 22"_qs);
        imported->setSafeOptions(options);
        imported->setAutoConnect(true);
        stack.viewContext().save();
    }

    for (const auto mode : {TarnPreferences::AppIconMode::dock, TarnPreferences::AppIconMode::menuBar,
                            TarnPreferences::AppIconMode::both}) {
        SCOPED_TRACE(int(mode));
        TarnPreferences().setAppIconMode(mode);
        server.notifyCalls.clear();
        QProcess &app = start();
        ASSERT_TRUE(test::waitUntil([this] { return isServing(); }, 30s)) << app.readAllStandardError().constData();
        EXPECT_EQ(display.isWindowShown(u"Tarn Tunnel"_qs), mode != TarnPreferences::AppIconMode::menuBar);
        EXPECT_TRUE(test::waitUntil([&] {
            return std::any_of(server.notifyCalls.begin(), server.notifyCalls.end(), [](const auto &call) {
                return call.summary == u"Not Connected Automatically"_qs && call.body.startsWith(u"\u2068imported\u2069:"_qs);
            });
        }, 20s)) << "the skipped tunnel is not told";

        ASSERT_TRUE(test::signalRunning(app, SIGTERM)) << "the program had already ended";
        ASSERT_TRUE(ended(app));
        EXPECT_EQ(app.exitCode(), 0);
    }
}

// With notifications on, a tunnel that drops while the window is closed to the tray is told once, by its name: only
// a window of the application with the focus keeps notifications off the screen.
TEST_F(AppRoad, ATunnelThatDropsWhileTheWindowIsClosedToTheTrayIsToldOnce)
{
    test::FakeStatusNotifierWatcher watcher(bus.connection());
    ASSERT_TRUE(watcher.isRegistered());
    notifications::test::FakeNotificationServer server(bus.connection(u"notification server"_qs));
    ASSERT_TRUE(server.start());
    test::SshServer sshd;
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.error());
    const QString key = test::useServer(sshd);
    ASSERT_FALSE(key.isEmpty());
    TarnPreferences().setAppIconMode(TarnPreferences::AppIconMode::both);
    const QString name = u"Dropping road"_qs;
    {
        ProfileStack stack(ProfileStack::storeURL());
        Profile *profile = stack.viewContext().insert<Profile>();
        profile->setName(name);
        profile->setAddress(sshd.host());
        profile->setPort(sshd.port());
        profile->setUser(sshd.userName());
        profile->setPrivateKeyName(key);
        profile->setUserNotification(true);
        // No retry: its own notification would follow.
        profile->setRetryAttempts(0);
        profile->setAutoConnect(true);
        stack.viewContext().save();
    }
    const auto stateIs = [this](const QString &state) {
        const auto states = test::tunnelStates(bus.connection());
        return states.size() == 1 && states.begin()->second == state;
    };
    const auto interrupted = [&] {
        return std::count_if(server.notifyCalls.begin(), server.notifyCalls.end(), [&](const auto &call) {
            return call.summary == u"Connection Interrupted"_qs && call.body == u"\u2068"_qs + name + u"\u2069"_qs;
        });
    };

    QProcess &app = start();
    ASSERT_TRUE(test::waitUntil([this] { return isServing(); }, 30s)) << app.readAllStandardError().constData();
    ASSERT_TRUE(test::waitUntil([&] { return stateIs(u"Connected"_qs); }, 30s));
    // Ctrl+W in the focused window closes it. The window a search finds may still be replaced while the start
    // settles: the keys go again until the window has gone.
    ASSERT_TRUE(test::waitUntil([&] {
        display.xdotool({u"search"_qs, u"--onlyvisible"_qs, u"--name"_qs, u"^Tarn Tunnel$"_qs, u"windowfocus"_qs,
                         u"--sync"_qs, u"key"_qs, u"ctrl+w"_qs});
        return test::waitUntil([&] { return !display.isWindowShown(u"Tarn Tunnel"_qs); }, 2s);
    }, 30s));

    const QList<pid_t> ssh = test::processesWithArgument(sshd.clientConfigPath());
    ASSERT_FALSE(ssh.isEmpty());
    for (const pid_t pid : ssh)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return stateIs(u"Abnormal Disconnect"_qs); }, 30s));
    EXPECT_TRUE(test::waitUntil([&] { return interrupted() > 0; }, 20s)) << "the drop is not told";

    ASSERT_TRUE(test::signalRunning(app, SIGTERM)) << "the program had already ended";
    ASSERT_TRUE(ended(app));
    EXPECT_EQ(interrupted(), 1);
}

} // namespace
