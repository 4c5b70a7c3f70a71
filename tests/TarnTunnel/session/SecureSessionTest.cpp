// The session's state machine and retry rule against a fake launcher, with the retry delay on virtual time.
#include "TarnTunnel/session/SecureSession.h"
#include "TarnTunnel/session/SSHResponder.h"
#include "TarnTunnel/session/TextStorageLogHandler.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/FileSystem.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"

#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>

using namespace tarn;
using tarn::test::processEvents;
using tarn::test::waitUntil;
using S = SessionState;

namespace {

using test::FakeLauncher;

class SecureSessionTest : public ::testing::Test
{
protected:
    // Each call builds a fresh session, replacing the earlier session, launcher and handler, but
    // leaves notifications and subtitles as they were. launcher is a raw pointer into the
    // FakeLauncher the session owns, so it is valid only while that session lives.
    void make(qint64 retryAttempts, bool allowNotifications = true, const QString &name = QStringLiteral("web"),
              const QString &command = QStringLiteral("ssh -NT example.org"))
    {
        SecureSessionConfig config;
        config.uuid = QUuid::createUuid();
        config.name = name;
        config.address = QStringLiteral("example.org");
        config.command = command;
        // These params are what the launcher is expected to receive, as lastParams() checks in
        // StateChangesAreAnnouncedOnceAndLogged.
        config.params = {QStringLiteral("-NT"), QStringLiteral("--"), QStringLiteral("example.org")};
        config.retryAttempts = retryAttempts;
        config.allowUserNotification = allowNotifications;
        auto fake = std::make_unique<FakeLauncher>();
        launcher = fake.get();
        handler = TextStorageLogHandler::create(&log);
        auto logger = makeSourceLogger(handler, QLatin1String(SecureSession::moduleSource));
        // The notifier checks that both UUIDs it receives equal the session's own, then records
        // the subtitle and the title separately.
        session = std::make_unique<SecureSession>(
            config, std::move(fake), logger,
            [this](const QString &subtitle, const QUuid &identifier, const QUuid &sessionUUID, const QString &title) {
                subtitles.append(subtitle);
                EXPECT_EQ(identifier, session->config().uuid);
                EXPECT_EQ(sessionUUID, session->config().uuid);
                notifications.append(title);
            });
        // Records every lastStateChanged emission in order, so tests can compare the whole
        // sequence.
        QObject::connect(session.get(), &SecureSession::lastStateChanged, [this](S state) { states.append(state); });
    }

    // Lets queued steps run and the retry delay pass on the virtual clock.
    void settle() { processEvents(); }
    // Moves the virtual clock by exactly one retry delay, then runs whatever became due.
    void waitRetryDelay()
    {
        clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
        processEvents();
    }
    int launches() const { return launcher->record->launches; }

    // The retry delay runs on this clock, so time moves only when a test advances it.
    dispatch::ScopedVirtualClock clock;
    ConnectionLog log;
    std::shared_ptr<TextStorageLogHandler> handler;
    FakeLauncher *launcher = nullptr;
    std::unique_ptr<SecureSession> session;
    QList<S> states;
    QStringList notifications;
    QStringList subtitles; // the tunnel as each notification names it
};

TEST_F(SecureSessionTest, AHostThatIsDownIsRetriedWithinTheBudgetAndToldAtTheFirstFailureAndAtTheLast)
{
    // A budget of 2 means three runs in all: the first run and two retries.
    make(2);
    session->connect();
    EXPECT_EQ(launches(), 1);
    for (int run = 0; run < 3; ++run) {
        // std::nullopt stands for a run that ended without an exit status.
        launcher->end(*session, std::nullopt);
        settle();
        if (run < 2) {
            EXPECT_EQ(session->lastState(), S::retrying);
            // Just before the delay nothing happens.
            clock.advance(std::chrono::milliseconds(2999));
            processEvents();
            EXPECT_EQ(launches(), run + 1);
            clock.advance(std::chrono::milliseconds(1));
            processEvents();
            EXPECT_EQ(launches(), run + 2);
        }
    }
    // After the third failure there is no retrying state, because the budget of 2 is spent.
    EXPECT_EQ(states, (QList<S>{S::connecting, S::abnormalDisconnect, S::retrying, S::connecting, S::abnormalDisconnect,
                                S::retrying, S::connecting, S::abnormalDisconnect}));
    // A further delay launches nothing: launches stays at 3.
    waitRetryDelay();
    EXPECT_EQ(launches(), 3);
    EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
    EXPECT_TRUE(session->canConnect());
    // Only the first failure and the exhausted budget notify. The retries in between notify
    // nothing.
    EXPECT_EQ(notifications, (QStringList{QStringLiteral("Connect Failed"), QStringLiteral("Retrying Stopped")}));
    // The subtitle is the name wrapped in the isolates U+2068 and U+2069, then a line giving why
    // retrying stopped, with the count.
    EXPECT_EQ(subtitles.last(), u"\u2068web\u2069\nAll 2 retry attempts were used."_qs);
    // No exit status: the run's end is the fatal line and the status line.
    EXPECT_EQ(session->statusSummary(), QStringLiteral("The OpenSSH process terminated unexpectedly."));
}

// A name or an address from a file may hold anything: the notification names the tunnel, and the log's Equivalent
// Command line gives the command, by the display rule: whole (a NUL does not end it), on one line, nothing
// reversed; the name in its own direction (the command stays free of isolates, to be copied).
TEST_F(SecureSessionTest, TheNotifiedNameAndTheLoggedCommandAreShownByTheDisplayRule)
{
    // No retries. The name holds a newline, a U+202E and a NUL, and the command holds a U+202E.
    make(0, true, u"two\nlines \u202eevil\u0000cut"_qs, u"ssh -NT -- '\u202eevil'"_qs);
    session->connect();
    session->reportAuthenticating();
    session->reportConnected();
    // Every control or direction character becomes visible <U+XXXX> text. The NUL does not cut off
    // "cut", and the whole name sits inside one pair of isolates.
    EXPECT_EQ(subtitles, QStringList{u"\u2068two<U+000A>lines <U+202E>evil<U+0000>cut\u2069"_qs});
    // The log is written asynchronously, so the test waits for the line before reading the whole
    // text.
    ASSERT_TRUE(waitUntil([&] { return log.toPlainText().contains(u"Equivalent Command"); }));
    EXPECT_TRUE(log.toPlainText().contains(u"Equivalent Command: ssh -NT -- '<U+202E>evil'"_qs))
        << qPrintable(log.toPlainText());
    // No raw U+202E reaches the log anywhere, not only on the command line.
    EXPECT_FALSE(log.toPlainText().contains(QChar(0x202E)));
}

TEST_F(SecureSessionTest, ADroppedConnectionIsInterruptedThenRestoredWithAFullBudget)
{
    make(3);
    session->connect();
    session->reportAuthenticating();
    session->reportConnected();
    EXPECT_EQ(notifications, QStringList{QStringLiteral("Connected")});
    // Exit status 255 after the run had connected reads as a dropped connection.
    launcher->end(*session, 255);
    settle();
    EXPECT_EQ(notifications.last(), QStringLiteral("Connection Interrupted"));
    waitRetryDelay();
    // Launching one retry costs one attempt, so 3 becomes 2.
    EXPECT_EQ(session->retryRemains(), 2);
    EXPECT_TRUE(session->isRetrying());
    launcher->end(*session, 255); // a failing retry notifies nothing
    settle();
    waitRetryDelay();
    // Connecting on a retry restores the full budget of 3 and is told as "Connection Restored".
    session->reportConnected();
    EXPECT_EQ(notifications, (QStringList{QStringLiteral("Connected"), QStringLiteral("Connection Interrupted"),
                                          QStringLiteral("Connection Restored")}));
    EXPECT_EQ(session->retryRemains(), 3);
    EXPECT_FALSE(session->isRetrying());
}

// A dropped connection whose retry meets a refused login stops there, and the user's last word says so rather than
// the interruption that promised a retry; with no retry left the same. A failure that is not retried at all (no
// budget) is told once, as the first failure. The stop says why, below the tunnel's name.
TEST_F(SecureSessionTest, RetriesThatStopAreToldOnce)
{
    // Each row gives a budget, whether the retry's run reached the login, the expected
    // notification titles, and the body of the last notification.
    struct Row
    {
        const char *what;
        qint64 budget;
        bool refusedLogin;
        QStringList told;
        QString lastBody;
    };
    const QString connected = QStringLiteral("Connected");
    const QString interrupted = QStringLiteral("Connection Interrupted");
    const QString stopped = QStringLiteral("Retrying Stopped");
    const QString name = u"\u2068web\u2069"_qs;
    const Row rows[] = {
        {"the retry's login refused", 5, true, {connected, interrupted, stopped},
         name + u"\nThe server refused the login."_qs},
        {"the last retry failed", 1, false, {connected, interrupted, stopped},
         name + u"\nThe one retry attempt was used."_qs},
        {"no retries", 0, false, {connected, interrupted}, name},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        notifications.clear();
        make(row.budget);
        session->connect();
        session->reportConnected();
        // A connected run that ends with 255 is always told as "Connection Interrupted" first.
        launcher->end(*session, 255);
        settle();
        if (row.budget > 0) {
            waitRetryDelay();
            ASSERT_EQ(launches(), 2);
            // The retry's ssh reports the login under way through the responder the fake launcher
            // received. Ending with 255 now reads as a refused login, and retrying stops even with
            // budget left.
            if (row.refusedLogin)
                launcher->record->responder->reportAuthenticating();
            settle();
            launcher->end(*session, 255);
            settle();
            waitRetryDelay();
            // No third launch in either row: one stops on the refused login, the other on the
            // spent budget.
            EXPECT_EQ(launches(), 2);
        }
        EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
        EXPECT_EQ(notifications, row.told);
        ASSERT_FALSE(subtitles.isEmpty());
        // In the "no retries" row, the last body is the name alone, from the interruption notice.
        EXPECT_EQ(subtitles.last(), row.lastBody);
        subtitles.clear();
    }
}

// The network came back: a retry that waits goes at once, and a run still reaching for its host starts afresh
// without counting as a retry or telling the user; a run that is logging in or connected is left alone.
TEST_F(SecureSessionTest, TheNetworksReturnRestartsTheRunsThatWaitOrStillReachForTheHost)
{
    make(5);
    const auto terminations = [&] { return launcher->record->terminations; };
    session->connect();
    // The second change finds a restart already asked for and terminates nothing more.
    session->networkDidChange();
    session->networkDidChange();
    EXPECT_EQ(terminations(), 1) << "a run asked to start afresh is not asked again";
    // The terminated run's end starts a fresh run at once. The budget stays 5, and no notification
    // is sent.
    launcher->end(*session, 255);
    settle();
    EXPECT_EQ(launches(), 2);
    EXPECT_EQ(session->lastState(), S::connecting);
    EXPECT_EQ(session->retryRemains(), 5);
    EXPECT_TRUE(notifications.isEmpty());
    EXPECT_TRUE(log.toPlainText().contains(QStringLiteral("The network has changed: connecting again.")));

    // Once the run is logging in, and then once it is connected, a network change terminates
    // nothing.
    launcher->record->responder->reportAuthenticating();
    settle();
    session->networkDidChange();
    session->reportConnected();
    session->networkDidChange();
    EXPECT_EQ(terminations(), 1);

    launcher->end(*session, 255);
    settle();
    ASSERT_EQ(session->lastState(), S::retrying);
    // While a retry waits, a network change launches it at once and still spends one attempt, 5 to
    // 4.
    session->networkDidChange();
    EXPECT_EQ(launches(), 3) << "the retry went without its delay";
    EXPECT_EQ(session->retryRemains(), 4);

    // The wait the early retry cut short starts nothing in a later one.
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds - 1));
    processEvents();
    launcher->end(*session, 255);
    settle();
    ASSERT_EQ(session->lastState(), S::retrying);
    clock.advance(std::chrono::seconds(1));
    processEvents();
    EXPECT_EQ(launches(), 3);
    waitRetryDelay();
    EXPECT_EQ(launches(), 4);

    // A disconnect while a restart is under way ends the session as asked.
    session->networkDidChange();
    EXPECT_EQ(launches(), 4);
    EXPECT_EQ(terminations(), 2);
    session->disconnect();
    launcher->end(*session, 0);
    settle();
    EXPECT_EQ(session->lastState(), S::disconnected);
    EXPECT_EQ(launches(), 4);
}

TEST_F(SecureSessionTest, HowARunEnds)
{
    // The run's own ssh, and the ssh of a proxy jump it asked for, as they report.
    struct Run
    {
        // Gives each row the session and its own ssh responder. jump() asks that responder for one
        // standing for the proxy jump's ssh.
        SecureSession &session;
        std::shared_ptr<SSHResponder> ssh;
        std::shared_ptr<SSHResponder> jump() const { return ssh->makeJumpResponder(); }
    };
    // Only the login under way: ssh is still authenticating when the run ends.
    const auto login = [](SSHResponder &ssh) { ssh.reportAuthenticating(); };
    const auto loggedIn = [](SSHResponder &ssh) {
        ssh.reportAuthenticating();
        ssh.reportAuthMethod(QStringLiteral("publickey"));
    };
    // A method taken with partial success, as the wrapper reports it: the method, and the login going on.
    const auto partlyIn = [](SSHResponder &ssh) {
        ssh.reportAuthenticating();
        ssh.reportAuthMethod(QStringLiteral("publickey"));
        ssh.reportAuthenticating();
    };
    struct Row
    {
        const char *what;
        std::function<void(const Run &)> during;
        std::optional<int> exitStatus;
        S endState;
        bool retried;
    };
    // The rows expect these outcomes. Status 0 is a normal end unless a critical line was logged.
    // Status 1 is retried. A 255 end is not retried while the latest login, the target's or else
    // the jump host's, is still under way with no method after it. A launch failure is never
    // retried.
    const Row rows[] = {
        {"status 0", [](const Run &run) { run.session.reportConnected(); }, 0, S::disconnected, false},
        {"status 0 after a critical line",
         [](const Run &run) { run.session.log(spdlog::level::critical, QStringLiteral("  broken pipe \n")); }, 0,
         S::abnormalDisconnect, true},
        {"status 1", [](const Run &) {}, 1, S::abnormalDisconnect, true},
        {"a login the server refused", [&](const Run &run) { login(*run.ssh); }, 255, S::abnormalDisconnect, false},
        {"a forwarding refused after the login", [&](const Run &run) { loggedIn(*run.ssh); }, 255,
         S::abnormalDisconnect, true},
        {"a login the jump host refused", [&](const Run &run) { login(*run.jump()); }, 255, S::abnormalDisconnect,
         false},
        {"through the jump host, the target out of reach", [&](const Run &run) { loggedIn(*run.jump()); }, 255,
         S::abnormalDisconnect, true},
        {"through the jump host, a login the target refused",
         [&](const Run &run) {
             loggedIn(*run.jump());
             login(*run.ssh);
         },
         255, S::abnormalDisconnect, false},
        {"a login whose second method the server refused", [&](const Run &run) { partlyIn(*run.ssh); }, 255,
         S::abnormalDisconnect, false},
        {"a forwarding refused after a login of two methods",
         [&](const Run &run) {
             partlyIn(*run.ssh);
             run.ssh->reportAuthMethod(QStringLiteral("password"));
         },
         255, S::abnormalDisconnect, true},
        {"through the jump host's two methods, a login the target refused",
         [&](const Run &run) {
             const auto jump = run.jump();
             partlyIn(*jump);
             jump->reportAuthMethod(QStringLiteral("password"));
             login(*run.ssh);
         },
         255, S::abnormalDisconnect, false},
        {"a helper that cannot start ssh",
         [](const Run &run) { run.session.launchDidFail(QStringLiteral("Version outdated")); }, std::nullopt,
         S::abnormalDisconnect, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // One retry, with notifications off, so no row may notify.
        make(1, false);
        session->connect();
        // The responder here is the one the fake launcher received for this run.
        row.during({*session, std::dynamic_pointer_cast<SSHResponder>(launcher->record->responder)});
        settle();
        launcher->end(*session, row.exitStatus);
        settle();
        // A retried row is first seen as retrying, and after one delay it has made a second
        // launch.
        EXPECT_EQ(session->lastState(), row.retried ? S::retrying : row.endState);
        waitRetryDelay();
        EXPECT_EQ(launches(), row.retried ? 2 : 1);
        EXPECT_TRUE(notifications.isEmpty());
    }
    // The fatal line is the status line of the abnormal end.
    make(0);
    session->connect();
    session->launchDidFail(QStringLiteral("Version outdated"));
    launcher->end(*session, std::nullopt);
    EXPECT_EQ(session->statusSummary(), QStringLiteral("Version outdated"));
    EXPECT_EQ(notifications, QStringList{QStringLiteral("Connect Failed")});
}

TEST_F(SecureSessionTest, StatusLineOfAnAbnormalEnd)
{
    make(0);
    session->connect();
    // Status 1 with nothing logged gives the generic "Abnormal Disconnect".
    launcher->end(*session, 1);
    EXPECT_EQ(session->statusSummary(), QStringLiteral("Abnormal Disconnect"));

    session->connect();
    session->log(spdlog::level::err, QStringLiteral("first error"));
    // The last error line is chosen, trimmed of surrounding blanks and breaks. The blank line
    // after it is skipped, and "first error" is superseded.
    session->log(spdlog::level::err, QStringLiteral("  Permission denied (publickey).\n"));
    session->log(spdlog::level::err, QStringLiteral("   "));
    // Runs queued steps, so the logged lines are taken in before the run ends.
    settle();
    launcher->end(*session, 255);
    EXPECT_EQ(session->statusSummary(), QStringLiteral("Permission denied (publickey)."));
    EXPECT_EQ(session->lastErrorMessage(), QStringLiteral("Permission denied (publickey)."));

    // The next launch clears both messages.
    session->connect();
    EXPECT_EQ(session->lastErrorMessage(), std::nullopt);
    EXPECT_EQ(session->fatalMessage(), std::nullopt);
}

TEST_F(SecureSessionTest, DisconnectWhileRetryingEndsAtOnceAndNothingLaunchesLater)
{
    make(5);
    session->connect();
    launcher->end(*session, std::nullopt);
    settle();
    ASSERT_EQ(session->lastState(), S::retrying);
    // No run is alive, so the session ends at once without a termination. The waiting retry is
    // dropped, so the later delay launches nothing.
    session->disconnect();
    EXPECT_EQ(session->lastState(), S::disconnected);
    EXPECT_EQ(launcher->record->terminations, 0);
    waitRetryDelay();
    EXPECT_EQ(launches(), 1);
}

TEST_F(SecureSessionTest, DisconnectWhileConnectedForbidsTheRetry)
{
    make(5);
    session->connect();
    session->reportConnected();
    // With a live run, the disconnect only terminates it. The state changes when the run's end is
    // reported.
    session->disconnect();
    EXPECT_EQ(launcher->record->terminations, 1);
    EXPECT_EQ(session->lastState(), S::connected) << "the state waits for the end of the run";
    // The 255 end still reads as abnormal and notifies, but the disconnect forbids any retry.
    launcher->end(*session, 255);
    settle();
    waitRetryDelay();
    EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
    EXPECT_EQ(notifications.last(), QStringLiteral("Connection Interrupted"));
    EXPECT_EQ(launches(), 1);

    // Calls the state does not allow are ignored.
    session->disconnect();
    EXPECT_EQ(launcher->record->terminations, 1);
    session->connect();
    // Only one of the two connects launches: the second finds the session no longer able to
    // connect.
    session->connect();
    EXPECT_EQ(launches(), 2);
}

// A disconnect (the user's, or the quit's) ends as asked however the run's end looked: ssh's last words about a
// proxy command that went first, or a connection gone with the helper. A failure the run reported itself stays one.
TEST_F(SecureSessionTest, AStopThatWasAskedForEndsDisconnectedWithoutANotification)
{
    const struct
    {
        const char *what;
        std::optional<QString> lastWords;
        std::optional<int> exitStatus;
        S endState;
        QStringList notified;
    } rows[] = {
        {"the proxy command went first", QStringLiteral("client_loop: send disconnect: Broken pipe"), 0,
         S::disconnected, {}},
        {"the connection went with the helper", std::nullopt, std::nullopt, S::disconnected, {}},
        {"a failure reported", std::nullopt, 255, S::abnormalDisconnect, {QStringLiteral("Connection Interrupted")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Cleared each row because the check below scans the whole log.
        log.clear();
        make(3);
        session->connect();
        session->reportConnected();
        // Cleared so that only what follows the disconnect is checked.
        notifications.clear();
        session->disconnect();
        if (row.lastWords)
            session->log(spdlog::level::critical, *row.lastWords);
        launcher->end(*session, row.exitStatus);
        settle();
        waitRetryDelay();
        EXPECT_EQ(session->lastState(), row.endState);
        EXPECT_EQ(notifications, row.notified);
        EXPECT_EQ(launches(), 1);
        // No row logs the unexpected-termination line, not even the one with a reported failure.
        EXPECT_FALSE(log.toPlainText().contains(u"terminated unexpectedly"));

        // The next run that ends by itself without a word is abnormal again.
        session->connect();
        launcher->end(*session, std::nullopt);
        settle();
        EXPECT_EQ(session->lastState(), S::retrying);
    }
}

TEST_F(SecureSessionTest, ReactivateAfterANormalEndConnectsAgain)
{
    make(0);
    session->connect();
    session->reportConnected();
    // With this flag set, a normal end after the disconnect connects again at once and clears the
    // flag.
    session->reactivateAfterDisconnected = true;
    session->disconnect();
    launcher->end(*session, 0);
    // mid(2) skips the connecting and connected states of the first run.
    EXPECT_EQ(states.mid(2), (QList<S>{S::disconnected, S::connecting}));
    EXPECT_EQ(launches(), 2);
    EXPECT_FALSE(session->reactivateAfterDisconnected);
}

TEST_F(SecureSessionTest, StateChangesAreAnnouncedOnceAndLogged)
{
    make(0);
    QSignalSpy announced(&SessionEvents::shared(), &SessionEvents::sessionStateDidChange);
    QSignalSpy canConnect(session.get(), &SecureSession::canConnectChanged);
    session->connect();
    session->reportAuthenticating();
    // A repeated report of the same state announces nothing, leaving two announcements in all.
    session->reportAuthenticating();
    ASSERT_EQ(announced.size(), 2);
    EXPECT_EQ(announced[1][0].value<QObject *>(), session.get());
    EXPECT_EQ(announced[1][1].value<S>(), S::authenticating);
    // canConnect changes once, when connect turns it off.
    EXPECT_EQ(canConnect.size(), 1);
    EXPECT_FALSE(session->canConnect());
    EXPECT_TRUE(session->canDisconnect());
    EXPECT_EQ(launcher->record->lastParams(), session->config().params);
    // The launch environment points SSH_ASKPASS at the helper and has no TERM.
    EXPECT_EQ(launcher->record->lastEnvironment.value(QStringLiteral("SSH_ASKPASS")), QStringLiteral("/opt/tarn-askpass"));
    EXPECT_FALSE(launcher->record->lastEnvironment.contains(QStringLiteral("TERM")));

    // The log opens with a 70-character separator and the equivalent command, then one line per
    // state, each ending with the state's description.
    ASSERT_TRUE(waitUntil([&] { return log.lineCount() >= 4; }));
    const QStringList lines = log.toPlainText().split(u'\n');
    EXPECT_EQ(lines[0], SecureSession::separatorLine());
    EXPECT_EQ(lines[0].size(), 70);
    EXPECT_EQ(lines[1], QStringLiteral("Equivalent Command: ssh -NT example.org"));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" Connecting\u2026"))) << qPrintable(lines[2]);
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" Authenticating\u2026"))) << qPrintable(lines[3]);
    EXPECT_EQ(lines.size(), 4);
}

TEST_F(SecureSessionTest, EachStateLineHasTheColourOfItsLevel)
{
    make(0);
    session->connect();
    session->reportAuthenticating();
    session->reportConnected();
    launcher->end(*session, 255);
    ASSERT_TRUE(waitUntil([&] { return log.toPlainText().contains(description(S::abnormalDisconnect)); }));

    // Connecting and authenticating take the info colour, connected the notice colour, and an
    // abnormal disconnect the critical colour.
    const QColor info = TextStorageLogHandler::color(spdlog::level::info);
    const struct
    {
        S state;
        QColor colour;
    } rows[] = {
        {S::connecting, info},
        {S::authenticating, info},
        {S::connected, TextStorageLogHandler::noticeColor()},
        {S::abnormalDisconnect, TextStorageLogHandler::color(spdlog::level::critical)},
    };
    QTextDocument shown;
    log.render(shown);
    for (const auto &row : rows) {
        const QString line = u' ' + description(row.state);
        // Lines are found by their " description" ending, because each state line has text before
        // its description.
        QTextBlock block = shown.firstBlock();
        while (block.isValid() && !block.text().endsWith(line))
            block = block.next();
        ASSERT_TRUE(block.isValid()) << qPrintable(line) << " in\n" << qPrintable(log.toPlainText());
        // The colour is read from the first fragment of the line's block.
        EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), row.colour) << qPrintable(line);
    }
}

TEST_F(SecureSessionTest, DestinationAndAuthenticationDetails)
{
    make(0);
    session->connect();
    session->reportHost(QStringLiteral("example.org"), QStringLiteral("example.org"));
    EXPECT_EQ(session->destination(), QStringLiteral("example.org"));
    session->reportHost(QStringLiteral("example.org"), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(session->destination(), QStringLiteral("example.org (192.0.2.7)"));

    // The identity alone adds nothing to authInfo. Once publickey is reported, the identity is
    // attached to it, with the home directory shown as "~".
    session->reportIdentity(userHomeDirectoryURL().toLocalFile() + QStringLiteral("/.ssh/id_ed25519"));
    EXPECT_EQ(session->authInfo(), QString());
    session->reportAuthMethod(QStringLiteral("publickey"));
    session->reportAuthMethod(QStringLiteral("password"));
    EXPECT_EQ(session->authInfo(), QStringLiteral("publickey(~/.ssh/id_ed25519), password"));
    // true marks the client-to-server direction, false the server-to-client one.
    session->reportCipher(QStringLiteral("aes256-gcm"), true);
    session->reportCipher(QStringLiteral("chacha20"), false);
    EXPECT_EQ(session->cipherCtoS(), QStringLiteral("aes256-gcm"));
    EXPECT_EQ(session->cipherStoC(), QStringLiteral("chacha20"));

    // The next launch forgets them.
    launcher->end(*session, 0);
    session->connect();
    EXPECT_EQ(session->destination(), QStringLiteral("example.org"));
    EXPECT_EQ(session->authInfo(), QString());
    EXPECT_TRUE(session->authMethods().isEmpty());
    EXPECT_EQ(session->cipherCtoS(), QString());
}

TEST_F(SecureSessionTest, AGoneSessionIsNeverRetried)
{
    make(5);
    session->connect();
    launcher->end(*session, std::nullopt);
    settle();
    ASSERT_EQ(session->lastState(), S::retrying);
    // The retry is waiting on the virtual clock when the session is destroyed. Afterwards no timer
    // may remain pending on the clock.
    session.reset();
    waitRetryDelay();
    EXPECT_EQ(clock.clock().pendingCount(), 0u);
}

} // namespace
