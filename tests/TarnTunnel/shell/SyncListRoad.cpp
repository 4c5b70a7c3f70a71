// Two instances of the built application, each on its own folders, session bus, X display and helper, that share
// one sync folder: a profile that one makes arrives in the other, and there leaves the list's selection where that
// instance's user put it. Keys go in with xdotool; the tunnels' states are read on each instance's bus.
#include "AppOutside.h"
#include "HelperProcess.h"
#include "SessionBus.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TestSupport.h"
#include "XDisplay.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <signal.h>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

const QString busName = QStringLiteral("io.tarnssh.TarnTunnel");

// One instance's private ground: folders, bus, display and helper service folder. The bus, the display and the
// helper each point this process's environment at themselves while they live, so every command here names its
// instance's own explicitly.
struct Instance
{
    explicit Instance(QString name)
        : name(std::move(name))
    {
    }

    QString name;
    QTemporaryDir root;
    test::SessionBus bus;
    test::XDisplay display;
    test::HelperProcess helper;
    test::AssistiveToolsBus assistiveTools{connection(), bus.address()};
    QProcess app;

    QDBusConnection connection() const { return bus.connection(QStringLiteral("tarn-test-") + name); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("TARN_IPC_DIR"), helper.serviceFolder());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("TARN_HELPER_PATH"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        test::showWidgetsToAssistiveTools(environment);
        return environment;
    }
    bool isServing() const
    {
        const auto names = connection().interface();
        return names && names->isServiceRegistered(busName).value();
    }
    std::map<QString, QString> states() const { return test::tunnelStates(connection()); }
    // Whether the main window's list shows a row `name` (its store may hold it, and its bus list it, a moment
    // before the window does).
    bool lists(const QString &name) const { return test::textsOf(test::shownListItems(connection())).contains(name); }
    bool type(const QStringList &keys) const { return test::typeKeys(environment(), keys); }
    // The mapped top-level windows with the application's title: the main window, and each question in front of it.
    QStringList windowsShown() const
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(environment());
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--name"), QStringLiteral("^Tarn Tunnel$")});
        if (!xdotool.waitForFinished(30000))
            return {};
        QStringList shown;
        for (const QByteArray &line : xdotool.readAllStandardOutput().split('\n')) {
            if (!line.trimmed().isEmpty())
                shown.append(QString::fromLatin1(line.trimmed()));
        }
        return shown;
    }
    // The one question in front of the main window, once it shows; empty while there is none (or several).
    QString question(const QStringList &before) const
    {
        QStringList now = windowsShown();
        for (const QString &window : before)
            now.removeAll(window);
        return now.size() == 1 ? now.first() : QString();
    }
    // Keys, as the user types them, into `window` given the keyboard first.
    bool typeInto(const QString &window, const QStringList &keys) const
    {
        return display.xdotool(QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                                           QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100")}
                               + keys);
    }
    // The titles of every mapped window, for a failure's report.
    QString windowTitles() const
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(environment());
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--name"), QStringLiteral("."),
                                                  QStringLiteral("getwindowname"), QStringLiteral("%@")});
        return xdotool.waitForFinished(30000) ? QString::fromUtf8(xdotool.readAllStandardOutput()) : QString();
    }
    // What the instance's sync log holds so far.
    QString syncLog() const
    {
        QString all;
        QDirIterator files(root.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (path.contains(QStringLiteral("/Logs/Sync/")) && file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }
};

class SyncListRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        for (Instance *instance : {&a, &b}) {
            ASSERT_TRUE(instance->root.isValid());
            ASSERT_TRUE(instance->bus.isRunning()) << qPrintable(instance->bus.errorString());
            ASSERT_TRUE(instance->display.isRunning()) << qPrintable(instance->display.errorString());
            ASSERT_TRUE(instance->helper.useServiceFolder()) << qPrintable(instance->helper.error());
            const QString runtime = instance->root.filePath(QStringLiteral("runtime"));
            ASSERT_TRUE(QDir().mkpath(runtime));
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // Its preferences: the window shows, and the profiles sync through the shared folder.
            Paths::setOverrideRoot(instance->root.path());
            TarnPreferences preferences;
            preferences.setAppIconMode(TarnPreferences::AppIconMode::dock);
            preferences.setSyncServiceType(TarnPreferences::ServiceType::folder);
            preferences.setSyncServiceFolderURL(QUrl::fromLocalFile(folder.path()));
        }
        // "web" is made in A; B gets it through the folder. Its port refuses at once, so a connect shows in its
        // state without a server.
        Paths::setOverrideRoot(a.root.path());
        ProfileStack stack(ProfileStack::storeURL());
        auto *web = stack.viewContext().insert<Profile>();
        web->setName(QStringLiteral("web"));
        web->setAddress(QStringLiteral("127.0.0.1"));
        web->setPort(1);
        stack.viewContext().save();
        webUUID = web->uuid().toString(QUuid::WithoutBraces).toLower();
    }

    void TearDown() override
    {
        for (Instance *instance : {&b, &a}) {
            // What the instance logged tells why a step had no effect.
            if (HasFailure()) {
                fprintf(stderr, "%s:\n%s\nwindows:\n%s\nsync log:\n%s\n", qPrintable(instance->name),
                        instance->app.readAllStandardError().constData(), qPrintable(instance->windowTitles()),
                        qPrintable(instance->syncLog()));
            }
            if (instance->app.state() != QProcess::NotRunning) {
                test::signalRunning(instance->app, SIGTERM);
                if (!instance->app.waitForFinished(20000)) {
                    test::signalRunning(instance->app, SIGKILL);
                    instance->app.waitForFinished(10000);
                }
            }
            // Ends the helper the instance started, and anything else of its service folder.
            instance->helper.stop();
        }
    }

    void start(Instance &instance)
    {
        instance.app.setProcessEnvironment(instance.environment());
        instance.app.setProcessChannelMode(QProcess::SeparateChannels);
        instance.app.start(test::buildBinDir() + QStringLiteral("/tarn-tunnel"), {});
        ASSERT_TRUE(instance.app.waitForStarted()) << qPrintable(instance.app.errorString());
        ASSERT_TRUE(test::waitUntil([&] { return instance.isServing(); }, 60s))
            << qPrintable(instance.name) << ": " << instance.app.readAllStandardError().constData();
        ASSERT_TRUE(test::waitUntil([&] { return instance.display.isWindowShown(QStringLiteral("Tarn Tunnel")); }, 30s))
            << qPrintable(instance.name) << ": no window";
    }

    QTemporaryDir folder;
    Instance a{QStringLiteral("a")};
    Instance b{QStringLiteral("b")};
    QString webUUID;
};

// A's user selects "web"; B pastes a copy of it; when the copy arrives in A, Ctrl+Return there connects "web" and
// nothing else.
TEST_F(SyncListRoad, AProfileArrivingFromTheOtherInstanceLeavesTheSelection)
{
    start(a);
    start(b);
    // Hang guards: the folder is looked at every few seconds.
    ASSERT_TRUE(test::waitUntil([&] { return b.states().count(webUUID) == 1; }, 90s)) << "web never reached B";

    // A: the first letter selects "web".
    ASSERT_TRUE(test::waitUntil([&] { return a.lists(u"web"_qs); }, 30s)) << "A's window does not list web";
    ASSERT_TRUE(a.type({QStringLiteral("w")}));
    // B, once its window lists "web" (its bus may list it a moment before): select it, copy, paste; the copy is
    // saved in B and goes out through the folder.
    ASSERT_TRUE(test::waitUntil([&] { return b.lists(u"web"_qs); }, 30s)) << "B's window does not list web";
    ASSERT_TRUE(b.type({QStringLiteral("w"), QStringLiteral("ctrl+c"), QStringLiteral("ctrl+v")}));
    ASSERT_TRUE(test::waitUntil([&] { return b.states().size() == 2; }, 30s)) << "B made no copy";
    ASSERT_TRUE(test::waitUntil([&] { return a.states().size() == 2; }, 90s)) << "the copy never reached A";

    ASSERT_TRUE(a.type({QStringLiteral("ctrl+Return")}));
    EXPECT_TRUE(test::waitUntil([&] { return test::isStarted(a.states()[webUUID]); }, 30s))
        << "Ctrl+Return did not connect web";
    for (const auto &[uuid, state] : a.states()) {
        if (uuid != webUUID) {
            EXPECT_FALSE(test::isStarted(state)) << "the arrived copy was connected";
        }
    }
}

// A's user has "web" open in the editor with a change typed; B's user deletes it; A's user saves as soon as the
// delete is in the folder, before A has looked there by itself. A's editor takes the delete in and the user is told
// (a question in front of A's window; its words in A's sync log); neither instance ends, and A's store opens
// afterwards without "web".
TEST_F(SyncListRoad, ASaveThatMeetsADeleteFromTheOtherInstanceIsToldAndTheStoreStaysSound)
{
    start(a);
    start(b);
    ASSERT_TRUE(test::waitUntil([&] { return b.states().count(webUUID) == 1; }, 90s)) << "web never reached B";

    // A: "web" selected, its editor opened, a letter added to its name.
    ASSERT_TRUE(test::waitUntil([&] { return a.lists(u"web"_qs) && b.lists(u"web"_qs); }, 30s))
        << "a window does not list web";
    ASSERT_TRUE(a.type({QStringLiteral("w"), QStringLiteral("Return"), QStringLiteral("End"), QStringLiteral("2")}));

    // B: "web" deleted, as its question asks to confirm.
    const auto folderNow = [this] {
        QStringList entries;
        QDirIterator files(folder.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            files.next();
            entries.append(files.filePath() + u' ' + QString::number(files.fileInfo().size()) + u' '
                           + QString::number(files.fileInfo().lastModified().toMSecsSinceEpoch()));
        }
        entries.sort();
        return entries;
    };
    const QStringList folderBefore = folderNow();
    const QStringList bWindows = b.windowsShown();
    ASSERT_EQ(bWindows.size(), 1);
    ASSERT_TRUE(b.type({QStringLiteral("w"), QStringLiteral("Delete")}));
    QString asked;
    ASSERT_TRUE(test::waitUntil([&] { return !(asked = b.question(bWindows)).isEmpty(); }, 30s)) << "B asked nothing";
    ASSERT_TRUE(b.typeInto(asked, {QStringLiteral("ctrl+d")}));
    ASSERT_TRUE(test::waitUntil([&] { return b.states().count(webUUID) == 0; }, 30s)) << "B kept web";
    ASSERT_TRUE(test::waitUntil([&] { return folderNow() != folderBefore; }, 60s)) << "B's delete never left B";

    // A saves at once.
    const QStringList aWindows = a.windowsShown();
    ASSERT_EQ(aWindows.size(), 1);
    ASSERT_TRUE(a.type({QStringLiteral("alt+s")}));
    // A may have looked at the folder by itself (it does, seconds after a change there) between B's delete and this
    // Save: its merge then tells the user first, and the Save finds the profile gone and says so too, in a second
    // question in front of the first. Either way the user is told; each question is answered with Return, the one in
    // front (the newest) first.
    const auto questions = [&] {
        QStringList shown = a.windowsShown();
        for (const QString &window : aWindows)
            shown.removeAll(window);
        std::sort(shown.begin(), shown.end(),
                  [](const QString &x, const QString &y) { return x.toULongLong() < y.toULongLong(); });
        return shown;
    };
    ASSERT_TRUE(test::waitUntil([&] { return !questions().isEmpty(); }, 30s)) << "A told nothing";
    const QString words = u"\u201c\u2068web\u2069\u201d, which you changed, was deleted on another computer."_qs;
    EXPECT_TRUE(test::waitUntil([&] { return a.syncLog().contains(words); }, 30s)) << qPrintable(a.syncLog());
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const QStringList open = questions();
            if (open.isEmpty())
                return true;
            a.typeInto(open.last(), {QStringLiteral("Return")});
            return false;
        },
        30s))
        << "a question stayed: " << qPrintable(questions().join(u' '));
    EXPECT_TRUE(test::waitUntil([&] { return a.states().empty() && a.isServing(); }, 30s)) << "A kept web";
    EXPECT_TRUE(b.isServing());
    EXPECT_EQ(a.syncLog().count(words), 1);

    // A ends as asked, and its store holds neither name.
    ASSERT_TRUE(test::signalRunning(a.app, SIGTERM)) << "A had already ended";
    ASSERT_TRUE(a.app.waitForFinished(30000));
    EXPECT_EQ(a.app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(a.app.exitCode(), 0);
    Paths::setOverrideRoot(a.root.path());
    ProfileStack stack(ProfileStack::storeURL());
    EXPECT_EQ(Profile::named(QStringLiteral("web"), &stack.viewContext()), nullptr);
    EXPECT_EQ(Profile::named(QStringLiteral("web2"), &stack.viewContext()), nullptr);
}

} // namespace
