// The application shell over a real store, the real main window and editor, the real helper and a private session
// bus, with a tray host that only records: its start, where it shows itself for each icon mode, and the quit with
// its editor question, its synchronisation and its limit.
#include "TarnTunnel/shell/AppShell.h"

#include "HelperProcess.h"
#include "MenuKeys.h"
#include "Misc/BundleConstants.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Platform/LoginItem/LoginItem.h"
#include "Platform/LoginItem/ServiceLock.h"
#include "MiscWidgets/Prompter.h"
#include "ModalDialogs.h"
#include "ScriptedPrompter.h"
#include "SessionBus.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ConnectionLogView.h"
#include "TarnTunnel/session/ConnectionLog.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/HelpLinks.h"
#include "TarnTunnel/session/LocalCommandDialog.h"
#include "TarnTunnel/session/OpenSSHLauncher.h"
#include "TarnTunnel/session/TarnNotifications.h"
#include "TarnTunnel/session/TunnelSession.h"
#include "TarnTunnel/shell/AboutWindow.h"
#include "TarnTunnel/shell/GeneralPreferencesPane.h"
#include "TarnTunnel/shell/PreferencesWindow.h"
#include "TarnTunnel/shell/StatusItem.h"
#include "TestSupport.h"
#include "tests/Platform/Notifications/FakeNotificationServer.h"
#include "tests/TarnTunnel/shell/ShellFixture.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <QAction>
#include <QDBusConnectionInterface>
#include <QLineEdit>
#include <QMenu>
#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <signal.h>

using namespace tarn;
using namespace std::chrono_literals;
using Mode = TarnPreferences::AppIconMode;

namespace {

// A tray host that records what the shell shows in it.
class RecordingTray final : public TrayAdapter
{
public:
    // Each tray raises the fixture's counter when made and lowers it when destroyed, so traysAlive
    // counts the trays the shell holds at a time; the tests expect it back at 0 once the shell has
    // quit.
    explicit RecordingTray(int &alive) : m_alive(alive) { ++m_alive; }
    ~RecordingTray() override { --m_alive; }
    // The setters only keep what the shell hands over, so a test can read the icon, the title, the
    // menu and whether show() was called without a real tray host.
    void setIcon(const QIcon &icon) override { this->icon = icon; }
    void setToolTip(const QString &title, const QString &) override { toolTip = title; }
    void setMenu(QMenu *menu) override { this->menu = menu; }
    void show() override { shown = true; }
    // Always answers true, so the shell is told in every test that this tray works through the
    // status notifier.
    bool usesStatusNotifier() const override { return true; }

    QIcon icon;
    QString toolTip;
    // Not owned here: the shell's status item owns the menu, and the icon-mode test compares this
    // pointer with that menu.
    QMenu *menu = nullptr;
    bool shown = false;

private:
    // A reference to the fixture's traysAlive; a tray must not outlive the fixture that holds the
    // counter.
    int &m_alive;
};

// Runs AppShell in-process on the store, the sessions and the records of test::ShellStoreTest,
// with the real helper and a private bus. Fake tray and sync hooks let each test decide when the
// quit's synchronisation completes.
class AppShellTest : public test::ShellStoreTest
{
protected:
    AppShellTest()
    {
        // The shell finds the helper through TARN_HELPER_PATH, so the built helper runs here;
        // AppRun removes this variable for the processes it starts.
        qputenv("TARN_HELPER_PATH", QFile::encodeName(test::buildBinDir() + u"/tarn-tunnel-helper"_qs));
        EXPECT_TRUE(helper.useServiceFolder());
        EXPECT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
        // The ring sink collects the shell's log lines for logLines(); the destructor and
        // clearLog() take it off the logger again.
        AppShell::logger()->sinks().push_back(log);
        // The sessions have to exist before any launch(), because launch() hands sessions.get() to
        // the shell.
        makeSessions();
    }
    ~AppShellTest() override
    {
        // The shell goes first, while the ring sink is still on the logger and the bus, the helper
        // and the notifications still exist, so its end can use all of them.
        shell.reset();
        auto &sinks = AppShell::logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), log), sinks.end());
        // Turns the helper's login item off, so a test that follows starts without a helper left
        // by this one.
        loginitem::setEnabled(QLatin1String(bundle::helperIdentifier), false);
    }

    AppShell &launch(Mode mode, bool trayHost = true, const QString &programFolder = test::buildBinDir())
    {
        // The mode is stored before the shell is built, so the shell reads it at its start; a
        // later change is a switch the shell has to follow while running.
        TarnPreferences::shared().setAppIconMode(mode);
        AppShell::Parts parts;
        parts.stack = &stack();
        parts.sessions = sessions.get();
        parts.preferences = &TarnPreferences::shared();
        // Each tray the shell makes is recorded as lastTray and counted in traysAlive; the shell
        // owns it from then on.
        parts.makeTray = [this] {
            auto tray = std::make_unique<RecordingTray>(traysAlive);
            lastTray = tray.get();
            return tray;
        };
        parts.trayHostAvailable = [trayHost] { return trayHost; };
        // Nothing is synchronised here: each completion waits in syncs, or in lazySyncs when lazy,
        // until a test calls it. This lets the quit tests hold the quit at its synchronisation
        // step or time it out.
        parts.syncStore = [this](std::function<void()> completion, bool lazy) {
            (lazy ? lazySyncs : syncs).push_back(std::move(completion));
        };
        // The folder in which the install check looks for the application's programs; tests pass
        // their own folder of links and scripts to show a damaged install.
        parts.programFolder = programFolder;
        parts.notifications = &notifications;
        shell = std::make_unique<AppShell>(parts);
        // The spy exists before launch(), so a finished signal sent during the start is counted as
        // well.
        finished = std::make_unique<QSignalSpy>(shell.get(), &AppShell::finished);
        shell->launch();
        return *shell;
    }
    // Checks for a missing window first, because the tray-only modes may not make the window at
    // start.
    bool windowShown() const { return shell->mainWindow() && shell->mainWindow()->isVisible(); }
    // The check of the install's programs answers after the window's first paint, within its own limit (10 s for a
    // program that does not end).
    bool waitForInstallCheck()
    {
        // The limit is 15 s, longer than the check's own 10 s limit for a program that does not
        // end, so a program that hangs still gets its answer.
        return test::waitUntil([this] { return shell->installCheckHasAnswered(); }, 15s);
    }
    bool hasTray() const { return shell->statusItem() != nullptr; }
    // The ring keeps the lines of the run; a new run begins with none.
    void clearLog()
    {
        // The old sink is taken off before the new one goes on, so each line lands in one ring
        // only.
        auto &sinks = AppShell::logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), log), sinks.end());
        // A fresh ring of 200 lines: counts of an earlier row or run no longer show in logLines().
        log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
        sinks.push_back(log);
    }
    int logLines(const char *containing) const
    {
        int count = 0;
        // Counts lines, not occurrences: a line that holds the text twice adds one. Only the 200
        // latest formatted lines are searched.
        for (const std::string &line : log->last_formatted())
            count += line.find(containing) != std::string::npos;
        return count;
    }
    // Quits without a question and lets the synchronisation complete at once.
    void quit()
    {
        // Does nothing without a shell or once finished has been sent, so a test that already quit
        // can still call quit() at its end.
        if (!shell || !finished->isEmpty())
            return;
        shell->requestQuit(false);
        // std::exchange empties syncs before the completions run, so the vector is clear
        // afterwards and completions added during this loop are not run by it.
        for (auto &completion : std::exchange(syncs, {}))
            completion();
    }

    // Declared before notifications, whose initialiser takes a connection from it, so the bus is
    // built first and destroyed last.
    test::SessionBus bus;
    // The application's notifications, on a connection of their own to the test's bus.
    TarnNotifications notifications{bus.connection(u"notifications"_qs)};
    test::HelperProcess helper;
    // Holds the queued answers given with answer() and records every question asked through it in
    // questions().
    test::ScriptedPrompter prompter;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
    std::unique_ptr<AppShell> shell;
    std::unique_ptr<QSignalSpy> finished;
    // Completions of synchronisations asked without the lazy flag, as the quit asks for them;
    // quit() and the quit tests run them by hand.
    std::vector<std::function<void()>> syncs;
    // Completions of lazy synchronisations, which the activation test only counts.
    std::vector<std::function<void()>> lazySyncs;
    int traysAlive = 0;
    // Owned by the shell, not the fixture: once traysAlive is back at 0 this pointer must not be
    // used.
    RecordingTray *lastTray = nullptr;
};

TEST_F(AppShellTest, TheStartRestartsTheHelperInstallsTheAppsPartsAndConnectsAfterTheFirstPaint)
{
    Profile *automatic = tunnel(u"automatic"_qs);
    automatic->setAutoConnect(true);
    tunnel(u"manual"_qs);
    view().save();
    // The helper is enabled and its pid noted before the launch, so the test can show that the
    // start replaces it with a fresh process.
    const QString helperService = QLatin1String(bundle::helperIdentifier);
    ASSERT_TRUE(loginitem::setEnabled(helperService, true));
    const auto helperBefore = loginitem::readyHolder(helperService);
    ASSERT_TRUE(helperBefore);

    launch(Mode::dock);
    // The sessions and the automatic connections come once the window has painted.
    EXPECT_TRUE(windowShown());
    // Returns 0 for a profile that has no record yet, so a test can ask before the session exists.
    const auto launches = [&](Profile *profile) {
        const auto record = records.value(profile->uuid());
        return record ? record->launches : 0;
    };
    // Still 0 right after launch(): the automatic connection waits for the window's first paint.
    EXPECT_EQ(launches(automatic), 0);
    EXPECT_TRUE(test::waitUntil([&] { return launches(automatic) == 1; }));
    // One more round of events after the first launch must not bring a second one: the automatic
    // connection is made once.
    test::processEvents();
    EXPECT_EQ(launches(automatic), 1);
    // The manual tunnel gets a session too; it is only not launched.
    EXPECT_TRUE(records.value(Profile::named(u"manual"_qs, &view())->uuid())) << "the other session was not made";
    EXPECT_EQ(launches(Profile::named(u"manual"_qs, &view())), 0);

    // Once the window has painted and the install's programs have answered, a fresh helper serves.
    ASSERT_TRUE(waitForInstallCheck());
    const auto helperNow = loginitem::readyHolder(helperService);
    ASSERT_TRUE(helperNow);
    // A pid other than the one before, and the old process gone, shows that the start restarted
    // the helper and did not adopt it.
    EXPECT_NE(*helperNow, *helperBefore);
    EXPECT_TRUE(test::processIsGone(*helperBefore));
    // The questions of the sessions are the dialog's.
    EXPECT_TRUE(std::dynamic_pointer_cast<LocalCommandDialogConfirmation>(LocalCommandConfirmation::installed()));
    // The install in the build folder is whole, so the scripted prompter must not have been asked
    // anything.
    EXPECT_TRUE(prompter.questions().empty()) << "a warning although the install is complete";

    // The bus object answers a second launch.
    EXPECT_TRUE(bus.connection().interface()->isServiceRegistered(u"io.tarnssh.TarnTunnel"_qs).value());
    quit();
}

// A click on a tunnel's notification brings the window forward and selects the tunnel's row when the list shows it;
// a tunnel that the search hides is not selected and the search stays; a tunnel gone since only brings the window;
// anything but a click on the notification itself does nothing.
TEST_F(AppShellTest, AClickOnATunnelsNotificationShowsTheWindowWithItsRow)
{
    Profile *alpha = tunnel(u"alpha"_qs);
    Profile *beta = tunnel(u"beta"_qs);
    Profile *gamma = tunnel(u"gamma"_qs);
    view().save();
    notifications::test::FakeNotificationServer server(bus.connection(u"notification server"_qs));
    ASSERT_TRUE(server.start());
    // Makes the notifications treat the application as not frontmost, so every post reaches the
    // fake server even while the window has the focus.
    notifications.setFrontmostTest([] { return false; });
    launch(Mode::both);
    test::processEvents();
    MainWindow &window = *shell->mainWindow();
    ProfileListWidget &list = *window.manageProfiles()->profileList();
    // Counts each action the notification centre reports, so click() can wait until the report has
    // arrived.
    QSignalSpy actions(&notifications.notificationCenter(), &notifications::NotificationCenter::actionInvoked);

    // The tunnel's notification, shown, then the server reports `action` on it.
    const auto click = [&](const QUuid &uuid, const QString &action = u"default"_qs) {
        // Waits for a new Notify call and for the server id kept under the tunnel's uuid text,
        // because the action can only be sent on an id the centre knows.
        const qsizetype before = server.notifyCalls.size();
        notifications.post(u"a tunnel"_qs, uuid, uuid, u"Connected"_qs);
        ASSERT_TRUE(test::waitUntil([&] {
            return server.notifyCalls.size() > before
                   && notifications.notificationCenter().serverId(TarnNotifications::uuidText(uuid)) != 0;
        }));
        const qsizetype reported = actions.size();
        server.emitActionInvoked(notifications.notificationCenter().serverId(TarnNotifications::uuidText(uuid)), action);
        // The centre's report arrives asynchronously; the processEvents() after it gives the shell
        // its turn to react before the checks.
        ASSERT_TRUE(test::waitUntil([&] { return actions.size() > reported; }));
        test::processEvents();
    };
    const auto selectedNames = [&] { return tarn::testing::namesOf(list.selectedProfiles()); };

    window.hide();
    // "dismiss" is an action other than the default one, so the hidden window has to stay hidden.
    click(beta->uuid(), u"dismiss"_qs);
    EXPECT_FALSE(window.isVisible()) << "not a click on the notification";

    click(beta->uuid());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return window.windowHandle()->isActive(); })) << "the window is activated";
    EXPECT_EQ(selectedNames(), QStringList{u"beta"_qs});

    // With the search at "alpha", beta's row is hidden and alpha is selected; the click on beta's
    // notification must show the window but keep that search and selection.
    window.hide();
    list.setSearchText(u"alpha"_qs);
    test::processEvents();
    list.restoreSelection({alpha->uuid()}, 0);
    click(beta->uuid());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(list.searchText(), u"alpha"_qs);
    EXPECT_EQ(selectedNames(), QStringList{u"alpha"_qs});

    list.setSearchText(QString());
    test::processEvents();
    window.hide();
    const QUuid gone = gamma->uuid();
    // gamma is deleted and saved before the click, so its uuid no longer names a tunnel: the click
    // only brings the window and leaves beta selected.
    view().deleteObject(gamma);
    view().save();
    list.restoreSelection({beta->uuid()}, 0);
    test::processEvents();
    click(gone);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(selectedNames(), QStringList{u"beta"_qs});
    quit();
}

TEST_F(AppShellTest, AnIncompleteInstallIsOneWarningAndALineAndTheAppRunsOn)
{
    AppShell::Parts parts;
    QTemporaryDir empty;
    // The answer is queued before the shell exists, since the warning is asked within launch():
    // the check below runs right after it returns.
    prompter.answer(0);
    TarnPreferences::shared().setAppIconMode(Mode::dock);
    parts.stack = &stack();
    parts.sessions = sessions.get();
    // Only the parts this test needs are set; the lazy flag is ignored and every completion lands
    // in syncs.
    parts.syncStore = [this](std::function<void()> completion, bool) { syncs.push_back(std::move(completion)); };
    // An empty folder holds none of the programs, which makes the install incomplete.
    parts.programFolder = empty.path();
    shell = std::make_unique<AppShell>(parts);
    finished = std::make_unique<QSignalSpy>(shell.get(), &AppShell::finished);
    shell->launch();
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_TRUE(prompter.questions().front().alert.informativeText.contains(u"tarn-askpass"_qs));
    // hadWindow false: the warning is not put in front of a window of the application.
    EXPECT_FALSE(prompter.questions().front().hadWindow) << "not in front of everything";
    EXPECT_EQ(logLines("install is incomplete"), 1);
    EXPECT_TRUE(windowShown());
    quit();
}

// Another program under the name of one of ours is found at the start, named once with the damage said; no tunnel
// runs with it (a real session fails at once and is not retried), and a stand-in helper is not started.
TEST_F(AppShellTest, AProgramThatDoesNotAnswerAsOursIsADamagedInstallAndNoTunnelRuns)
{
    struct Row
    {
        const char *program;
        const char *standIn; // a shell script, or the name of another of our programs
        bool script;
    };
    // With script true, standIn is written as the body of a shell script; with false, the
    // program's name is a link to another of the built programs.
    const Row rows[] = {
        {"tarn-tunnel-helper", "exit 0", true},
        {"tarn-tunnel-helper", "echo 'listening on 0.0.0.0'", true},
        {"tarn-askpass", "echo hunter2", true},
        {"tarn-askpass", "tarn-tunnel-helper", false},
        {"io.tarnssh.openssh", "exec sleep 60", true},
    };
    const QString helperService = QLatin1String(bundle::helperIdentifier);
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.program << " as " << row.standIn);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString replaced = folder.filePath(QLatin1String(row.program));
        // The two programs that are not replaced are links to the built ones, so each row damages
        // exactly one program.
        for (const char *name : {"tarn-tunnel-helper", "io.tarnssh.openssh", "tarn-askpass"}) {
            if (QLatin1String(name) != QLatin1String(row.program)) {
                ASSERT_TRUE(QFile::link(test::buildBinDir() + u'/' + QLatin1String(name),
                                        folder.filePath(QLatin1String(name))));
            }
        }
        if (row.script) {
            QFile script(replaced);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            // The "#!/bin/sh" first line lets the script run as a program; it gets the owner's
            // execute bit below.
            script.write("#!/bin/sh\n" + QByteArray(row.standIn) + '\n');
            script.close();
            ASSERT_TRUE(script.setPermissions(script.permissions() | QFile::ExeOwner));
        } else {
            ASSERT_TRUE(QFile::link(test::buildBinDir() + u'/' + QLatin1String(row.standIn), replaced));
        }
        // The prompter keeps questions across rows, so each row counts from the number asked
        // before it.
        const size_t asked = prompter.questions().size();
        prompter.answer(0);
        // A fresh ring per row, so "looks damaged" is counted for this row's start alone.
        clearLog();

        launch(Mode::dock, true, folder.path());
        ASSERT_TRUE(waitForInstallCheck());
        ASSERT_EQ(prompter.questions().size(), asked + 1);
        const Alert warning = prompter.questions().back().alert;
        EXPECT_TRUE(warning.message.contains(u"looks damaged"_qs)) << qPrintable(warning.message);
        // The informative text has to name the replaced path, with its sentence, exactly once.
        EXPECT_EQ(warning.informativeText.count(u"did not answer as expected: "_qs + replaced + u'.'), 1)
            << qPrintable(warning.informativeText);
        EXPECT_EQ(logLines("looks damaged"), 1);
        // Only a replaced helper keeps the helper from being started; with another program
        // replaced a helper still serves.
        const bool helperReplaced = QLatin1String(row.program) == QLatin1String("tarn-tunnel-helper");
        EXPECT_EQ(loginitem::readyHolder(helperService).has_value(), !helperReplaced)
            << "the helper starts unless it is the program replaced";
        EXPECT_TRUE(windowShown());

        // A real session on the damaged install fails at once with the damage in its summary,
        // after one round of events and with no retry.
        Profile *profile = tunnel(u"damaged"_qs);
        TunnelSession session(*profile);
        session.connect();
        test::processEvents();
        EXPECT_EQ(session.lastState(), SessionState::abnormalDisconnect);
        EXPECT_EQ(session.statusSummary(), u"The installation looks damaged: "_qs + replaced
                                               + u" did not answer as expected. Install the application again."_qs);
        // Each row ends with the shell gone and the helper's login item off, so the next row
        // starts from nothing.
        view().deleteObject(profile);
        quit();
        shell.reset();
        loginitem::setEnabled(helperService, false);
    }
    // A whole install again: tunnels run.
    const size_t asked = prompter.questions().size();
    // After the rows, a launch on the build folder asks nothing new and leaves the OpenSSH
    // launcher without a refusal.
    launch(Mode::dock);
    ASSERT_TRUE(waitForInstallCheck());
    EXPECT_EQ(prompter.questions().size(), asked);
    EXPECT_FALSE(OpenSSHLauncher().refusal());
    quit();
}

// The install's programs are checked after the window has painted; a tunnel asked for before they answer starts
// nothing until then, and then runs with a sound install or fails with the damage said. The askpass program here
// answers only once the test opens its gate.
TEST_F(AppShellTest, AConnectAskedBeforeTheInstallCheckAnswersWaitsForItsVerdict)
{
    const struct
    {
        const char *answer;
        bool damaged;
    } rows[] = {{"tarn-askpass", false}, {"hunter2", true}};
    const QString helperService = QLatin1String(bundle::helperIdentifier);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.answer);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        // tarn-askpass is left out here: it is the gated script written below.
        for (const char *name : {"tarn-tunnel-helper", "io.tarnssh.openssh"})
            ASSERT_TRUE(QFile::link(test::buildBinDir() + u'/' + QLatin1String(name), folder.filePath(QLatin1String(name))));
        const QString gate = folder.filePath(u"gate"_qs);
        QFile script(folder.filePath(u"tarn-askpass"_qs));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script polls every 0.02 s until the gate file exists, then prints the row's answer,
        // so the install check cannot answer before the test makes the gate.
        script.write("#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(gate) + "' ]; do sleep 0.02; done\necho "
                     + QByteArray(row.answer) + '\n');
        script.close();
        ASSERT_TRUE(script.setPermissions(script.permissions() | QFile::ExeOwner));
        // Only the damaged row brings a warning, so only that row queues an answer for it.
        if (row.damaged)
            prompter.answer(0);
        const size_t asked = prompter.questions().size();

        launch(Mode::dock, true, folder.path());
        Profile *profile = tunnel(u"early"_qs);
        TunnelSession session(*profile);
        session.connect();
        // Ten rounds of events give the start every chance to go on; with the gate closed the
        // check must still be waiting.
        for (int i = 0; i < 10; ++i)
            test::processEvents();
        EXPECT_FALSE(shell->installCheckHasAnswered());
        // The connect asked before the verdict is held: the session stays in connecting, no helper
        // is up and its log shows no "Using " line.
        EXPECT_EQ(session.lastState(), SessionState::connecting);
        EXPECT_FALSE(loginitem::readyHolder(helperService)) << "the helper starts after the check";
        EXPECT_FALSE(session.connectionLog()->toPlainText().contains(u"Using "_qs)) << "the run reached a helper";

        // Creating the empty file is enough to open the gate.
        QFile opened(gate);
        ASSERT_TRUE(opened.open(QIODevice::WriteOnly));
        opened.close();
        ASSERT_TRUE(waitForInstallCheck());
        if (row.damaged) {
            test::processEvents();
            EXPECT_EQ(prompter.questions().size(), asked + 1);
            EXPECT_EQ(session.lastState(), SessionState::abnormalDisconnect);
            EXPECT_EQ(session.statusSummary(), u"The installation looks damaged: "_qs + script.fileName()
                                                   + u" did not answer as expected. Install the application again."_qs);
        } else {
            EXPECT_TRUE(test::waitUntil([&] { return session.connectionLog()->toPlainText().contains(u"Using "_qs); }))
                << qPrintable(session.connectionLog()->toPlainText());
            EXPECT_EQ(prompter.questions().size(), asked);
        }
        // The session is taken out of connecting and connected before its profile is deleted.
        session.disconnect();
        EXPECT_TRUE(test::waitUntil([&] { return session.lastState() != SessionState::connecting
                                                  && session.lastState() != SessionState::connected; }));
        view().deleteObject(profile);
        quit();
        // Waits until the shell has sent finished before it is destroyed, since a quit that
        // reached the helper may end after quit() returns.
        ASSERT_TRUE(test::waitUntil([&] { return !finished->isEmpty(); }));
        shell.reset();
        loginitem::setEnabled(helperService, false);
    }
}

TEST_F(AppShellTest, PresenceFollowsTheIconModeTable)
{
    struct Row
    {
        Mode mode;
        bool trayHost;
        bool windowAtStart;
        bool trayAtStart;
        Mode switchTo;
        bool windowAfter;
        bool trayAfter;
    };
    // Each row gives the start mode and tray host, what shows at start, the mode switched to and
    // what shows after the switch.
    const Row rows[] = {
        {Mode::dock, true, true, false, Mode::menuBar, true, true},
        // Leaving the tray shows the window: the application stays reachable.
        {Mode::menuBar, true, false, true, Mode::dock, true, false},
        {Mode::menuBar, false, true, false, Mode::both, true, false},
        {Mode::both, true, true, true, Mode::dock, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << int(row.mode) << " host " << row.trayHost << " to " << int(row.switchTo));
        clearLog();
        // Each row starts a new shell with its own log ring, so "no tray host" is counted per run.
        launch(row.mode, row.trayHost);
        // A window shown at start paints before the tray's icon is made; the check of the programs follows both.
        ASSERT_TRUE(waitForInstallCheck());
        EXPECT_EQ(windowShown(), row.windowAtStart);
        EXPECT_EQ(hasTray(), row.trayAtStart);
        // With 1 or 0 live trays, a shell that shows a tray never holds a second one, and one that
        // shows none has destroyed its tray.
        EXPECT_EQ(traysAlive, row.trayAtStart ? 1 : 0);
        EXPECT_EQ(logLines("no tray host"), row.trayHost ? 0 : 1);
        if (hasTray()) {
            EXPECT_TRUE(lastTray->shown);
            EXPECT_EQ(lastTray->toolTip, appDisplayName());
            EXPECT_EQ(lastTray->menu, shell->statusItem()->menu().menu());
        }

        // The switch takes effect at once: the checks follow without a round of events.
        TarnPreferences::shared().setAppIconMode(row.switchTo);
        EXPECT_EQ(windowShown(), row.windowAfter);
        EXPECT_EQ(hasTray(), row.trayAfter);
        EXPECT_EQ(traysAlive, row.trayAfter ? 1 : 0);
        // Still one line after the switch: the missing tray host is logged once a run, not at each
        // mode change.
        EXPECT_EQ(logLines("no tray host"), row.trayHost ? 0 : 1) << "logged once a run";
        quit();
        // Quitting destroys the tray, and the shell is reset before the next row so the rows do
        // not share one.
        EXPECT_EQ(finished->count(), 1);
        EXPECT_EQ(traysAlive, 0);
        shell.reset();
    }
}

TEST_F(AppShellTest, LeavingTheTrayStopsItsAnimationAndItsObservations)
{
    // Under the virtual clock the shell's timers run only when the test advances it.
    dispatch::ScopedVirtualClock clock;
    Profile *a = tunnel(u"A"_qs);
    view().save();
    launch(Mode::menuBar);
    ASSERT_TRUE(hasTray());
    sessionOf(a).connect();
    // Advancing by the sessions' update delay delivers the connecting state, which sets the tray's
    // animation rolling.
    clock.advance(SessionContainer::statesUpdateDelay);
    ASSERT_TRUE(shell->statusItem()->animator().isRolling());
    // A snapshot of the scheduled timers: after the switch there must be fewer, which shows the
    // rolling timer was taken off.
    const std::size_t pending = clock.clock().pendingCount();

    TarnPreferences::shared().setAppIconMode(Mode::dock);
    EXPECT_FALSE(hasTray());
    EXPECT_LT(clock.clock().pendingCount(), pending) << "the rolling timer is still scheduled";
    // The summary and the store no longer reach a tray.
    sessionOf(a).reportConnected();
    clock.advance(SessionContainer::statesUpdateDelay);
    tunnel(u"B"_qs);
    view().save();
    test::processEvents();
    EXPECT_EQ(traysAlive, 0);
    quit();
}

TEST_F(AppShellTest, TheTrayAndTheWindowShareTheApplicationsEntries)
{
    launch(Mode::both);
    // The window paints first: the tray's menu lists every tunnel with its session.
    EXPECT_FALSE(hasTray());
    EXPECT_FALSE(sessions->sessionsMade());
    ASSERT_TRUE(waitForInstallCheck());
    ASSERT_TRUE(hasTray());
    MainWindow *window = shell->mainWindow();
    // The window's menus and the tray's menu hold the same QAction objects, not copies, so one
    // shortcut and one enabled state serve both.
    EXPECT_TRUE(window->menu(MainWindow::Menu::file)->actions().contains(shell->quitAction()));
    EXPECT_TRUE(shell->statusItem()->menu().menu()->actions().contains(shell->quitAction()));
    EXPECT_EQ(shell->quitAction()->shortcut(), QKeySequence(u"Ctrl+Q"_qs));
    EXPECT_TRUE(window->menu(MainWindow::Menu::file)->actions().contains(shell->preferencesAction()));
    EXPECT_TRUE(window->menu(MainWindow::Menu::help)->actions().contains(shell->aboutAction()));
    for (QAction *action : {shell->preferencesAction(), shell->aboutAction()}) {
        EXPECT_TRUE(action->isEnabled());
        EXPECT_TRUE(shell->statusItem()->menu().menu()->actions().contains(action));
    }
    EXPECT_EQ(shell->preferencesAction()->text(), u"&Preferences…"_qs);
    EXPECT_EQ(shell->preferencesAction()->shortcut(), QKeySequence(u"Ctrl+,"_qs));

    // The Help menu opens its pages.
    QList<QUrl> opened;
    // setLinkOpener() hands back the opener in place, which is put back below so the real one
    // opens links again.
    const LinkOpener previous = setLinkOpener([&opened](const QUrl &url) { opened.append(url); });
    QStringList titles;
    // Each Help entry but the separators and About is triggered in order, and the pages opened
    // must follow the titles one for one.
    for (QAction *action : window->menu(MainWindow::Menu::help)->actions()) {
        if (action->isSeparator() || action == shell->aboutAction())
            continue;
        titles.append(action->text());
        action->trigger();
    }
    setLinkOpener(previous);
    EXPECT_EQ(titles, (QStringList{u"&FAQ"_qs, u"What’s &New"_qs, u"&Security and Privacy"_qs,
                                   u"Tarn &Helper Required"_qs, u"&Contact Support"_qs, u"Contact &Us"_qs,
                                   u"File &Transfer How-to"_qs, u"&Website"_qs}));
    EXPECT_EQ(opened, (QList<QUrl>{faqURL(), releaseNotesURL(), securityAndPrivacyURL(), requireTarnHelperURL(),
                                   supportCategoryURL(), contactURL(), fileTransferHowtoURL(), productWebsiteURL()}));

    // A click on the tray icon, and the bus's ShowMainWindow, show the hidden window.
    window->hide();
    // The tray's activated signal shows the hidden window.
    Q_EMIT lastTray->activated();
    EXPECT_TRUE(windowShown());
    quit();
}

// Every menu and every entry has a key of its own within its menu, and the keys reach what the mouse reaches:
// Alt and the menu's letter open it (F10 the first one), the entry's letter runs it.
TEST_F(AppShellTest, TheKeyboardReachesEveryMenuEntry)
{
    Profile *web = tunnel(u"web"_qs);
    view().save();
    launch(Mode::both);
    MainWindow *window = shell->mainWindow();
    // The keys go to the active window, so the test waits until the window is active before
    // sending any.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitForInstallCheck());

    // No two entries of a menu share their letter, and none goes without one; the tray's menu as well.
    EXPECT_EQ(test::menuKeyProblems(window->menuBar()->actions()), QStringList());
    for (QAction *menu : window->menuBar()->actions())
        EXPECT_EQ(test::menuKeyProblems(menu->menu()->actions()), QStringList()) << qPrintable(menu->text());
    QList<QAction *> trayHead;
    // The tunnel's own entry is named after the profile, so only the tray's entries without a
    // submenu and other than that one are checked for their letters.
    for (QAction *action : shell->statusItem()->menu().menu()->actions()) {
        if (!action->menu() && action->text() != web->name())
            trayHead.append(action);
    }
    EXPECT_EQ(test::menuKeyProblems(trayHead), QStringList());

    QList<QUrl> opened;
    const LinkOpener previous = setLinkOpener([&opened](const QUrl &url) { opened.append(url); });
    ProfileListWidget *list = window->manageProfiles()->profileList();
    // Each step sends its keys in order and then waits for its predicate; Ctrl+Q comes last,
    // because it starts the quit.
    const struct
    {
        const char *what;
        QList<QKeySequence> keys;
        std::function<bool()> reached;
    } steps[] = {
        {"F10 opens the File menu", {QKeySequence(Qt::Key_F10)},
         [&] { return QApplication::activePopupWidget() == window->menu(MainWindow::Menu::file); }},
        {"Help ▸ FAQ", {QKeySequence(Qt::ALT | Qt::Key_H), QKeySequence(Qt::Key_F)},
         [&] { return opened == QList<QUrl>{faqURL()}; }},
        {"Help ▸ About", {QKeySequence(Qt::ALT | Qt::Key_H), QKeySequence(Qt::Key_A)},
         [&] { return AboutWindow::shared() && AboutWindow::shared()->isVisible(); }},
        {"File ▸ Preferences", {QKeySequence(Qt::ALT | Qt::Key_F), QKeySequence(Qt::Key_P)},
         [&] { return PreferencesWindow::shared() && PreferencesWindow::shared()->isVisible(); }},
        {"Tunnel ▸ Pin", {QKeySequence(Qt::ALT | Qt::Key_T), QKeySequence(Qt::Key_I)},
         [&] { return Profile::named(u"web"_qs, &view())->pinned(); }},
        {"Tunnel ▸ Connect All", {QKeySequence(Qt::ALT | Qt::Key_T), QKeySequence(Qt::Key_L)},
         [&] { return records.value(web->uuid())->launches == 1; }},
        {"View ▸ Hide Tags", {QKeySequence(Qt::ALT | Qt::Key_V), QKeySequence(Qt::Key_H)},
         [&] { return window->manageProfiles()->isTagPaneCollapsed(); }},
        {"Edit ▸ Find", {QKeySequence(Qt::ALT | Qt::Key_E), QKeySequence(Qt::Key_F)},
         [&] { return list->searchField()->hasFocus(); }},
        {"Ctrl+Q quits", {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [&] { return shell->isQuitting(); }},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        // Every step starts from the same place: the window active, "web" selected and the list
        // focused, since the Tunnel entries act on the selection.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        window->selectProfile(web->uuid());
        list->view()->setFocus(Qt::OtherFocusReason);
        for (const QKeySequence &keys : step.keys) {
            // The second key of a pair goes to the menu the first key opened, and a single key
            // goes to the focused widget.
            QWidget *receiver = QApplication::activePopupWidget();
            if (!receiver)
                receiver = QApplication::focusWidget();
            ASSERT_NE(receiver, nullptr);
            QTest::keySequence(receiver, keys);
        }
        EXPECT_TRUE(test::waitUntil(step.reached));
        // A popup left open by a step is closed, so the next step starts with none.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }
    setLinkOpener(previous);
    quit();
}

// The log popup holds the keyboard while it is open; the application's keys still do what they say.
TEST_F(AppShellTest, TheApplicationsKeysReachThroughTheLogPopup)
{
    Profile *web = tunnel(u"web"_qs);
    view().save();
    launch(Mode::both);
    MainWindow *window = shell->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitForInstallCheck());
    const struct
    {
        const char *what;
        QKeySequence keys;
        std::function<bool()> reached;
    } steps[] = {
        {"Ctrl+Shift+T hides the tags", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T),
         [&] { return window->manageProfiles()->isTagPaneCollapsed(); }},
        {"Ctrl+Q quits", QKeySequence(Qt::CTRL | Qt::Key_Q), [&] { return shell->isQuitting(); }},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        window->selectProfile(web->uuid());
        TunnelInfoWidget &pane = *window->manageProfiles()->infoPane();
        // The popup of the step before is gone.
        ASSERT_TRUE(test::waitUntil([&pane] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !pane.logPopup();
        }));
        ConnectionLogPopup *popup = pane.openLog();
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(test::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
        const QPointer<QWidget> shown = QApplication::activePopupWidget();
        // The keys go to the focused widget when there is one, and to the open popup otherwise.
        QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : shown.data(), step.keys);
        EXPECT_TRUE(test::waitUntil(step.reached));
        // The popup has to be closed or destroyed once the application's key has acted.
        EXPECT_TRUE(shown.isNull() || !shown->isVisible()) << "the popup makes way";
        if (QWidget *open = QApplication::activePopupWidget())
            open->close();
    }
    quit();
}

TEST_F(AppShellTest, PreferencesAndAboutOpenOnceEachAlsoFromTheTrayAlone)
{
    launch(Mode::menuBar);
    ASSERT_TRUE(hasTray());
    ASSERT_FALSE(windowShown());
    shell->preferencesAction()->trigger();
    QPointer<PreferencesWindow> preferences = PreferencesWindow::shared();
    ASSERT_TRUE(preferences);
    EXPECT_TRUE(preferences->isVisible());
    // Tray-only is the mode in use and the tray host is there, so its radio button is both checked
    // and enabled.
    EXPECT_TRUE(preferences->generalPane()->menuBarRadio()->isChecked());
    EXPECT_TRUE(preferences->generalPane()->menuBarRadio()->isEnabled());
    shell->preferencesAction()->trigger();
    // A second trigger leaves the same window in place: the QPointer still points to it.
    EXPECT_EQ(PreferencesWindow::shared(), preferences.data()) << "raised, not made again";

    // The icon mode chosen there takes effect at once.
    preferences->generalPane()->dockRadio()->click();
    // The click alone takes the tray away, without a round of events.
    EXPECT_FALSE(hasTray());

    shell->aboutAction()->trigger();
    QPointer<AboutWindow> about = AboutWindow::shared();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), appDisplayName());

    // Quitting takes both windows away.
    quit();
    // Both QPointers are null after the quit, so the windows were destroyed, not only hidden.
    EXPECT_TRUE(preferences.isNull());
    EXPECT_TRUE(about.isNull());
}

TEST_F(AppShellTest, WithoutATrayHostThePreferencesOfferNoTrayOnlyMode)
{
    launch(Mode::dock, false);
    shell->showPreferences();
    ASSERT_TRUE(PreferencesWindow::shared());
    // With no tray host, the tray-only choice cannot be picked, so no mode can leave the
    // application without a window or an icon.
    EXPECT_FALSE(PreferencesWindow::shared()->generalPane()->menuBarRadio()->isEnabled());
    quit();
}

TEST_F(AppShellTest, ActivationChangesRunOneLazySynchronisationEach)
{
    launch(Mode::dock);
    // The first emit repeats the current state. Starting active, the states sent are Active,
    // Inactive, Hidden, Active, and the counts 0, 1, 1, 2 show that a repeat and a move from
    // Inactive to Hidden run no synchronisation.
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    Q_EMIT qGuiApp->applicationStateChanged(active ? Qt::ApplicationActive : Qt::ApplicationInactive);
    EXPECT_EQ(lazySyncs.size(), 0u);
    Q_EMIT qGuiApp->applicationStateChanged(active ? Qt::ApplicationInactive : Qt::ApplicationActive);
    EXPECT_EQ(lazySyncs.size(), 1u);
    Q_EMIT qGuiApp->applicationStateChanged(active ? Qt::ApplicationHidden : Qt::ApplicationActive);
    EXPECT_EQ(lazySyncs.size(), 1u);
    Q_EMIT qGuiApp->applicationStateChanged(active ? Qt::ApplicationActive : Qt::ApplicationInactive);
    EXPECT_EQ(lazySyncs.size(), 2u);
    // Every synchronisation asked here is lazy; none went to syncs.
    EXPECT_TRUE(syncs.empty());
    quit();
}

class QuitTest : public AppShellTest
{
protected:
    // The editor open on "web" with its name changed to `name`.
    HostSettingsViewController *editWeb(const QString &name)
    {
        // The editor opens on the stored "web"; with none shown this returns null, and the callers
        // assert on it.
        Profile *web = Profile::named(u"web"_qs, &view());
        shell->mainWindow()->manageProfiles()->editProfile(*web);
        HostSettingsViewController *editor = shell->mainWindow()->manageProfiles()->hostSettingsEditor();
        if (!editor)
            return nullptr;
        // Selecting all first makes the typed text replace the name instead of adding to it.
        editor->nameField()->selectAll();
        QTest::keyClicks(editor->nameField(), name);
        return editor;
    }
    // Whether the name field shows its mark of an invalid name.
    static bool nameMarked(const HostSettingsViewController &editor)
    {
        const auto actions = editor.nameField()->actions();
        // The mark is an action on the name field, found by its tooltip and counted only while
        // visible.
        return std::any_of(actions.begin(), actions.end(), [](const QAction *action) {
            return action->isVisible() && action->toolTip() == u"Descriptive names can't be blank."_qs;
        });
    }
    QString storedName()
    {
        // The fixture holds one tunnel, so the first tunnel's name is the name stored for "web";
        // with none the result is empty.
        const auto all = Profile::allTunnels(&view()).value_or(std::vector<Profile *>{});
        return all.empty() ? QString() : all.front()->name();
    }

    // Each quit test starts from one stored tunnel named "web", a window shown in dock mode and an
    // install check that has answered.
    void SetUp() override
    {
        tunnel(u"web"_qs);
        view().save();
        launch(Mode::dock);
        test::processEvents();
        ASSERT_TRUE(waitForInstallCheck());
    }
};

TEST_F(QuitTest, WithoutAnEditorOneSynchronisationRunsThenEverythingEnds)
{
    dispatch::ScopedVirtualClock clock;
    Profile *web = Profile::named(u"web"_qs, &view());
    // Connecting and reporting connected gives the quit a live tunnel to end, which its
    // termination count shows below.
    sessionOf(web).connect();
    sessionOf(web).reportConnected();
    const auto helperPid = loginitem::readyHolder(QLatin1String(bundle::helperIdentifier));
    ASSERT_TRUE(helperPid);

    shell->quitAction()->trigger();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_TRUE(prompter.questions().empty());
    // A second request while the first waits changes nothing.
    shell->requestQuit(true);
    EXPECT_EQ(syncs.size(), 1u);
    // 50 ms later nothing has ended: the quit waits for the synchronisation, not for time.
    clock.advance(50ms);
    EXPECT_EQ(finished->count(), 0);
    // Completing the synchronisation ends everything at once: finished once, the tunnel
    // terminated, the helper gone and the window's geometry stored.
    syncs.front()();
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(records.value(web->uuid())->terminations, 1) << "the tunnel was not disconnected";
    EXPECT_TRUE(test::processIsGone(*helperPid));
    EXPECT_FALSE(TarnPreferences::windowLayout(QLatin1String(AppShell::windowGeometryKey)).isEmpty());
    // The limit has gone with the quit.
    clock.advance(20s);
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(logLines("did not end within"), 0);
}

TEST_F(QuitTest, ASynchronisationThatNeverEndsIsLeftAfterTenSeconds)
{
    dispatch::ScopedVirtualClock clock;
    shell->requestQuit(true);
    ASSERT_EQ(syncs.size(), 1u);
    // Nothing happens one millisecond before the limit; the last millisecond ends the quit and
    // logs the timeout once.
    clock.advance(AppShell::quitSyncLimit - 1ms);
    EXPECT_EQ(finished->count(), 0);
    clock.advance(1ms);
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(logLines("did not end within 10 s"), 1);
    // A late completion does nothing.
    syncs.front()();
    EXPECT_EQ(finished->count(), 1);
}

TEST_F(QuitTest, AnEditorWithChangesAsksFirstTable)
{
    // answers holds the button indices given in order: 0 is "Save and Quit", the first button, and
    // the Don't Save test answers 2.
    struct Row
    {
        const char *answer;
        QString name;
        std::vector<int> answers;
        bool quits;
        QString stored;
    };
    // Those that keep the program running first: the last one quits.
    const Row rows[] = {
        {"Cancel", u"renamed"_qs, {1}, false, u"web"_qs},
        {"Save, invalid", u"  "_qs, {0}, false, u"web"_qs},
        {"Save, valid", u"renamed"_qs, {0}, true, u"renamed"_qs},
    };
    // The rows that keep the program running come first, because the last row quits and returns
    // from the test.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answer);
        HostSettingsViewController *editor = editWeb(row.name);
        ASSERT_TRUE(editor);
        ASSERT_TRUE(editor->hasUnsavedChanges());
        // The window is closed, as when the quit comes from the tray: the question shows it first.
        shell->mainWindow()->hide();
        bool shownAtQuestion = false;
        for (const int answer : row.answers) {
            prompter.answer([&, answer](const Alert &) {
                shownAtQuestion = windowShown();
                return answer;
            });
        }
        shell->requestQuit(true);
        EXPECT_TRUE(shownAtQuestion) << "asked about edits the user cannot see";
        ASSERT_GE(prompter.questions().size(), 1u);
        EXPECT_EQ(prompter.questions().back().alert.message, u"Do you want to save the changes before quitting?"_qs);
        EXPECT_EQ(prompter.questions().back().alert.buttons.front().text, u"Save and Quit"_qs);
        // A synchronisation starts only when the answer lets the quit go on.
        EXPECT_EQ(syncs.size(), row.quits ? 1u : 0u);
        EXPECT_EQ(shell->isQuitting(), row.quits);
        EXPECT_EQ(storedName(), row.stored);
        if (row.quits) {
            syncs.front()();
            EXPECT_EQ(finished->count(), 1);
            return; // the quit is the table's end
        }
        // Still running: the editor stays in sight with its edits (a refused save with its mark), and a later
        // quit asks again.
        EXPECT_TRUE(windowShown());
        EXPECT_EQ(shell->mainWindow()->manageProfiles()->hostSettingsEditor(), editor);
        EXPECT_EQ(nameMarked(*editor), row.name.trimmed().isEmpty());
        // Cancelling the edit in the editor lets the next row open the editor on "web" afresh.
        editor->cancelHost();
        test::processEvents();
    }
}

TEST_F(QuitTest, DontSaveRollsTheEditBackAndQuits)
{
    HostSettingsViewController *editor = editWeb(u"renamed"_qs);
    ASSERT_TRUE(editor);
    // Answer 2 is Don't Save: the edit is rolled back, so "web" stays stored, and the quit goes on
    // with one synchronisation.
    prompter.answer(2);
    shell->requestQuit(true);
    ASSERT_EQ(syncs.size(), 1u);
    syncs.front()();
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(storedName(), u"web"_qs);
}

TEST_F(QuitTest, ASignalQuitsWithoutAskingAndTheEditIsLostWithALine)
{
    ASSERT_TRUE(editWeb(u"renamed"_qs));
    // SIGTERM is raised in the test process itself; the shell handles it through its event loop,
    // so the test waits for the synchronisation to be asked for.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(test::waitUntil([this] { return !syncs.empty(); }));
    // A quit on a signal asks nothing and drops the edit, logging both the signal and the loss.
    EXPECT_TRUE(prompter.questions().empty());
    EXPECT_EQ(logLines("Quitting on SIGTERM"), 1);
    EXPECT_EQ(logLines("unsaved changes are lost"), 1);
    syncs.front()();
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(storedName(), u"web"_qs);
}

TEST_F(QuitTest, ASignalWhileTheQuitsQuestionIsOpenClosesItAndQuits)
{
    ASSERT_TRUE(editWeb(u"renamed"_qs));
    // The real message box: the signal arrives while its loop runs and nobody answers it.
    const auto scripted = setPrompter(std::make_shared<MessageBoxPrompter>());
    bool asked = false;
    // The callback runs while the message box's own loop is running, and raises SIGTERM there
    // while no one answers.
    test::whenModalShows([&](QDialog &dialog) {
        asked = dialog.isVisible();
        ASSERT_EQ(::raise(SIGTERM), 0);
    });
    shell->requestQuit(true);
    setPrompter(scripted);
    EXPECT_TRUE(asked);
    EXPECT_EQ(logLines("Quitting on SIGTERM"), 1);
    EXPECT_EQ(logLines("unsaved changes are lost"), 1);
    // When requestQuit() returns, the signal has closed the question and started the quit's one
    // synchronisation, and the edit is lost.
    ASSERT_EQ(syncs.size(), 1u) << "the signal's quit waited on the question";
    EXPECT_TRUE(shell->isQuitting());
    syncs.front()();
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(storedName(), u"web"_qs);
}

} // namespace
