/*
 * Drives real login sessions through a pseudo-terminal. The fixture makes a temporary home and
 * work folder, points the current user's account at them and writes a bash wrapper with no
 * profile. Each test opens a session, talks to it through a Terminal holding its own duplicate of
 * the master, and reads title and exit reports from a Recorder. Reports arrive on the session's
 * queue while the test thread polls, so the Recorder guards its lists with a mutex. TearDown drops
 * every session and waits until each login process is reaped, and virtual clocks let the hang-up
 * grace and title delay be stepped by hand.
 */
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"
#include "Misc/GridSize.h"
#include "Misc/Plain/UniqueFd.h"
#include "TarnTunnelHelper/LoginSession.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace tarn::helper;
using tarn::UniqueFd;
using tarn::test::waitUntil;

namespace {

class Recorder final : public LoginSessionDelegate
{
public:
    void loginSessionDidChangeTitle(LoginSession &, const QString &title) override
    {
        std::lock_guard lock(m_mutex);
        m_titles.append(title);
    }
    void loginSessionDidExit(LoginSession &, int status) override
    {
        std::lock_guard lock(m_mutex);
        m_exits.push_back(status);
    }
    QStringList titles()
    {
        std::lock_guard lock(m_mutex);
        return m_titles;
    }
    std::vector<int> exits()
    {
        std::lock_guard lock(m_mutex);
        return m_exits;
    }

    // Waits for `title` among the titles reported after the first `from`; gives its index, or -1.
    qsizetype waitForTitle(const QString &title, qsizetype from = 0)
    {
        // Each poll overwrites found, so a timeout leaves the -1 of the last failed indexOf;
        // passing from lets a repeated title such as -sh count only when it is reported again.
        qsizetype found = -1;
        waitUntil([&] {
            found = titles().indexOf(title, from);
            return found >= 0;
        });
        return found;
    }

private:
    std::mutex m_mutex;
    QStringList m_titles;
    std::vector<int> m_exits;
};

// The terminal client's side: its own copy of the master, as the helper's reply hands it out.
class Terminal
{
public:
    // A duplicate, so the client's side outlives the session's close, as
    // OpensOnceAndCloseLeavesTheClientsCopy needs.
    explicit Terminal(int sessionFd)
        : m_fd(::dup(sessionFd))
    {
    }
    int fd() const { return m_fd.get(); }

    void write(const QByteArray &text) { ASSERT_EQ(::write(m_fd.get(), text.constData(), text.size()), text.size()); }

    // Reads until `needle` shows up; gives what came before it and forgets both. None when it never came.
    std::optional<QByteArray> waitFor(const QByteArray &needle)
    {
        const bool found = waitUntil([&] {
            char buffer[4096];
            ssize_t n = 0;
            // The duplicate shares the master's O_NONBLOCK flag, so read returns -1 once drained
            // and the poll carries on instead of blocking.
            while ((n = ::read(m_fd.get(), buffer, sizeof buffer)) > 0)
                m_seen.append(buffer, n);
            return m_seen.contains(needle);
        });
        if (!found) {
            ADD_FAILURE() << "never saw \"" << needle.constData() << "\" in: " << m_seen.constData();
            return std::nullopt;
        }
        // Removing the text up to and including the needle keeps a later call from matching old
        // output. The terminal echoes typed commands, which is why tests type echo M-$((40+2)):
        // the echo holds the unexpanded text, and only the shell's output contains M-42.
        const qsizetype at = m_seen.indexOf(needle);
        const QByteArray before = m_seen.left(at);
        m_seen.remove(0, at + needle.size());
        return before;
    }

private:
    UniqueFd m_fd;
    QByteArray m_seen;
};

bool isReaped(pid_t pid)
{
    // A zombie still answers kill(pid, 0), so ESRCH means the process is gone and reaped, not
    // merely dead.
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// A fixed prompt and a dumb terminal keep the shell's output predictable; FOO and
// TARN_HELPER_VERSION are read back by the first test.
const QMap<QString, QString> bashEnvironment{{u"FOO"_qs, u"bar"_qs},
                                             {u"PS1"_qs, u"$ "_qs},
                                             {u"TERM"_qs, u"dumb"_qs},
                                             {u"TARN_HELPER_VERSION"_qs, u"604"_qs}};

class LoginSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(QDir(m_folder.path()).mkpath(u"home"_qs));
        ASSERT_TRUE(QDir(m_folder.path()).mkpath(u"work"_qs));
        m_account = currentLoginAccount();
        // Home points into the temporary folder and the shell is /bin/sh, which runs when no
        // custom command is given and yields the -sh title the tests expect.
        m_account.homeDirectory = m_folder.filePath(u"home"_qs);
        m_account.shell = u"/bin/sh"_qs;
        // A shell of known behaviour, with no profile that could change its prompt or output.
        m_bash = writeScript(u"bash-session"_qs, "#!/bin/sh\nexec /bin/bash --noprofile --norc -i\n");
    }

    void TearDown() override
    {
        // Process ids are taken before the sessions go, since releasing a session hangs up its
        // login; sessions that never started have no id and are skipped. The wait makes sure no
        // test leaves a child behind.
        std::vector<pid_t> pids;
        for (const auto &session : m_sessions) {
            if (session->loginProcessId() > 0)
                pids.push_back(session->loginProcessId());
        }
        m_sessions.clear();
        EXPECT_TRUE(waitUntil([&] { return std::all_of(pids.begin(), pids.end(), isReaped); }));
    }

    std::shared_ptr<LoginSession> makeSession(LoginSession::Options options = {})
    {
        // An account set by the test wins; the fixture keeps a strong reference so TearDown can
        // release the session.
        if (!options.account)
            options.account = m_account;
        auto session = LoginSession::create(m_recorder, std::move(options));
        m_sessions.push_back(session);
        return session;
    }

    QString writeScript(const QString &name, const QByteArray &body, bool executable = true)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
        file.close();
        // Without the execute bit the file still exists, so open succeeds and only the exec in the
        // child fails.
        file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                       : QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    QString workFolder() const { return m_folder.filePath(u"work"_qs); }

    // Opens the bash session and waits until it answers a command; gives the client's terminal.
    std::unique_ptr<Terminal> openAnsweringBash(LoginSession &session)
    {
        // No folder, the bash wrapper as the custom command and the fixed environment; any other
        // status gives no terminal.
        const auto opened = session.open(tarn::defaultGridSize, std::nullopt, m_bash, bashEnvironment);
        EXPECT_EQ(opened.status, LoginSession::OpenStatus::opened);
        if (opened.status != LoginSession::OpenStatus::opened)
            return nullptr;
        auto terminal = std::make_unique<Terminal>(opened.fd);
        terminal->write("echo M-$((40+2))\n");
        if (!terminal->waitFor("M-42"))
            return nullptr;
        return terminal;
    }

    // The exit reports once the first has come.
    std::vector<int> waitForExit()
    {
        EXPECT_TRUE(waitUntil([&] { return !m_recorder->exits().empty(); }));
        return m_recorder->exits();
    }

    QTemporaryDir m_folder;
    tarn::dispatch::VirtualClock m_virtualClock; // outlives the sessions that use it
    LoginAccount m_account;
    QString m_bash;
    std::shared_ptr<Recorder> m_recorder = std::make_shared<Recorder>();
    std::vector<std::shared_ptr<LoginSession>> m_sessions;
};

} // namespace

TEST_F(LoginSessionTest, ClientRunsCommandsResizesAndSeesTheExit)
{
    auto session = makeSession();
    const auto opened = session->open(tarn::makeGridSize(80, 24), workFolder(), m_bash, bashEnvironment);
    ASSERT_EQ(opened.status, LoginSession::OpenStatus::opened);
    EXPECT_TRUE(opened.name.startsWith(u"/dev/pts/"_qs)) << qPrintable(opened.name);
    EXPECT_EQ(opened.fd, session->fd());
    // The session's master is non-blocking and closed on exec, and the client is handed the same
    // descriptor the session holds.
    EXPECT_TRUE(::fcntl(opened.fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(opened.fd, F_GETFD) & FD_CLOEXEC);

    Terminal terminal(opened.fd);
    terminal.write("echo M-$((40+2))\n");
    ASSERT_TRUE(terminal.waitFor("M-42"));
    terminal.write("echo \"$FOO|$TARN_HELPER_VERSION|$PWD|$(pwd)|$HOME|$USER\"\n");
    // PWD and pwd both show the work folder, while HOME and USER come from the account, not the
    // client.
    const QString expected = u"bar|604|"_qs + workFolder() + u'|' + workFolder() + u'|' + m_account.homeDirectory
        + u'|' + m_account.userName;
    EXPECT_TRUE(terminal.waitFor(expected.toUtf8()));

    terminal.write("stty size\n");
    // stty prints rows before columns, so 80 by 24 reads back as 24 80; the resize is made by the
    // client on its own copy of the master.
    EXPECT_TRUE(terminal.waitFor("24 80"));
    const winsize larger = tarn::makeGridSize(120, 40);
    ASSERT_EQ(::ioctl(terminal.fd(), TIOCSWINSZ, &larger), 0);
    terminal.write("stty size\n");
    EXPECT_TRUE(terminal.waitFor("40 120"));

    terminal.write("stty -a; echo E-$((1+1))\n");
    // stty -a runs before echo E-2, so everything before the marker is its full settings listing.
    const auto settings = terminal.waitFor("E-2");
    ASSERT_TRUE(settings);
    for (const char *token : {"speed 38400 baud", "intr = ^C", "erase = ^?", "werase = ^W", "susp = ^Z", " iutf8",
                              " ixany", " imaxbel", " hupcl", " echoctl", " echoke", "-ixoff", " cs8"})
        EXPECT_TRUE(settings->contains(token)) << token << " not in " << settings->constData();

    terminal.write("exit 7\n");
    // exit 7 arrives as a wait status with 7 in the second byte, 0x0700, and the process is
    // already reaped by the time it is reported.
    EXPECT_EQ(waitForExit(), std::vector<int>{0x0700});
    EXPECT_TRUE(isReaped(session->loginProcessId()));
}

TEST_F(LoginSessionTest, TitleFollowsTheForegroundOfALoginShell)
{
    auto session = makeSession();
    // No custom command, so the account's /bin/sh runs as a login shell and the first title is
    // -sh.
    const auto opened =
        session->open(tarn::defaultGridSize, std::nullopt, std::nullopt, QMap<QString, QString>{{u"TERM"_qs, u"dumb"_qs}});
    ASSERT_EQ(opened.status, LoginSession::OpenStatus::opened);
    Terminal terminal(opened.fd);

    qsizetype at = m_recorder->waitForTitle(u"-sh"_qs);
    ASSERT_GE(at, 0) << qPrintable(m_recorder->titles().join(u", "_qs));
    terminal.write("echo \"$PWD|$SHELL\"\n");
    EXPECT_TRUE(terminal.waitFor((m_account.homeDirectory + u"|/bin/sh").toUtf8()));

    terminal.write("sleep 30\n");
    // While a command runs in the foreground the title is its command line; Ctrl-C returns to the
    // shell's title, and a background job is added after the shell's name.
    at = m_recorder->waitForTitle(u"sleep 30"_qs, at + 1);
    ASSERT_GE(at, 0) << qPrintable(m_recorder->titles().join(u", "_qs));
    terminal.write("\x03");
    at = m_recorder->waitForTitle(u"-sh"_qs, at + 1);
    ASSERT_GE(at, 0) << qPrintable(m_recorder->titles().join(u", "_qs));
    terminal.write("sleep 100 &\n");
    at = m_recorder->waitForTitle(u"-sh \u25B8 sleep"_qs, at + 1);
    ASSERT_GE(at, 0) << qPrintable(m_recorder->titles().join(u", "_qs));

    terminal.write("kill $!; exit 3\n");
    // The background sleep is killed first; exit 3 gives 0x0300.
    EXPECT_EQ(waitForExit(), std::vector<int>{0x0300});
}

TEST_F(LoginSessionTest, ExitBySignal)
{
    auto session = makeSession();
    const auto terminal = openAnsweringBash(*session);
    ASSERT_TRUE(terminal);
    terminal->write("kill -9 $$\n");
    // A death by signal 9 leaves 9 in the low byte and zero above it.
    EXPECT_EQ(waitForExit(), std::vector<int>{9});
}

TEST_F(LoginSessionTest, CommandNotFoundAndExecFailure)
{
    auto missing = makeSession();
    // The whole text is taken as the path, so no process starts and the pid stays 0.
    EXPECT_EQ(missing->open(tarn::defaultGridSize, std::nullopt, u"/bin/sh -x"_qs, std::nullopt).status,
              LoginSession::OpenStatus::commandNotFound);
    EXPECT_FALSE(missing->isOpened());
    EXPECT_EQ(missing->loginProcessId(), 0);

    const QString notExecutable = writeScript(u"plain file"_qs, "#!/bin/sh\necho never\n", false);
    auto failing = makeSession();
    const auto opened = failing->open(tarn::defaultGridSize, workFolder(), notExecutable, std::nullopt);
    ASSERT_EQ(opened.status, LoginSession::OpenStatus::opened);
    Terminal terminal(opened.fd);
    // The exec failure is written into the terminal and the child exits with 255, which becomes
    // 0xFF00.
    EXPECT_TRUE(terminal.waitFor(("## exec failed, path=" + notExecutable + " error=Permission denied ##").toUtf8()));
    EXPECT_EQ(waitForExit(), std::vector<int>{0xFF00});
}

TEST_F(LoginSessionTest, OpensOnceAndCloseLeavesTheClientsCopy)
{
    auto session = makeSession();
    const auto opened = session->open(tarn::defaultGridSize, std::nullopt, m_bash, bashEnvironment);
    ASSERT_EQ(opened.status, LoginSession::OpenStatus::opened);
    const auto again = session->open(tarn::defaultGridSize, std::nullopt, m_bash, bashEnvironment);
    // A second open returns no descriptor and no name.
    EXPECT_EQ(again.status, LoginSession::OpenStatus::alreadyOpened);
    EXPECT_EQ(again.fd, 0);
    EXPECT_TRUE(again.name.isEmpty());

    Terminal terminal(opened.fd);
    session->close();
    EXPECT_FALSE(session->isOpened());
    // close gives up only the session's descriptor; the login keeps running through the client's
    // copy and no exit is reported.
    EXPECT_EQ(session->fd(), -1);
    // The login goes on through the client's own copy, and a closed session is not opened again.
    terminal.write("echo M-$((40+2))\n");
    EXPECT_TRUE(terminal.waitFor("M-42"));
    EXPECT_EQ(session->open(tarn::defaultGridSize, std::nullopt, m_bash, bashEnvironment).status,
              LoginSession::OpenStatus::alreadyOpened);
    EXPECT_TRUE(m_recorder->exits().empty());
}

TEST_F(LoginSessionTest, ReleaseHangsUpTheLogin)
{
    auto session = makeSession();
    ASSERT_TRUE(openAnsweringBash(*session));
    const pid_t pid = session->loginProcessId();

    // Both strong references go, the local one and the fixture's, so the session is released and
    // hangs up its login.
    session.reset();
    m_sessions.clear();
    EXPECT_TRUE(waitUntil([&] { return isReaped(pid); }));
    EXPECT_TRUE(m_recorder->exits().empty()); // a released session reports to nobody
}

TEST_F(LoginSessionTest, ReleaseKillsALoginThatIgnoresTheHangupAfterTheGracePeriod)
{
    tarn::dispatch::ScopedVirtualClock clock;
    // The script ignores SIGHUP and prints R-2 only once the trap is in place, so the hang-up
    // alone cannot end it.
    const QString stubborn = writeScript(u"stubborn"_qs, "#!/bin/sh\ntrap '' HUP\necho R-$((1+1))\nexec sleep 300\n");
    LoginSession::Options options;
    options.hangupGrace = std::chrono::seconds(3);
    auto session = makeSession(options);
    const auto opened = session->open(tarn::defaultGridSize, std::nullopt, stubborn, std::nullopt);
    ASSERT_EQ(opened.status, LoginSession::OpenStatus::opened);
    Terminal terminal(opened.fd);
    ASSERT_TRUE(terminal.waitFor("R-2"));
    const pid_t pid = session->loginProcessId();

    session.reset();
    m_sessions.clear();
    // The release schedules the kill on the virtual clock. Time is then stepped to one millisecond
    // short of the 3 s grace with the process still alive, and the last millisecond lets the kill
    // through.
    ASSERT_TRUE(waitUntil([&] { return clock.clock().pendingCount() > 0; })); // the kill is scheduled
    clock.advance(std::chrono::milliseconds(2999));
    tarn::test::processEvents();
    EXPECT_EQ(::kill(pid, 0), 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(waitUntil([&] { return isReaped(pid); }));
}

// An owner may drop the session inside one of its reports, on the session's own queue.
TEST_F(LoginSessionTest, DroppedInsideItsOwnExitReport)
{
    // Holds the only strong reference and clears it from inside the exit report, which runs on the
    // session's own queue.
    struct Dropper final : LoginSessionDelegate
    {
        std::shared_ptr<LoginSession> session;
        std::atomic<bool> dropped{false};
        void loginSessionDidChangeTitle(LoginSession &, const QString &) override {}
        void loginSessionDidExit(LoginSession &, int) override
        {
            session.reset();
            dropped = true;
        }
    };
    auto dropper = std::make_shared<Dropper>();
    LoginSession::Options options;
    options.account = m_account;
    dropper->session = LoginSession::create(dropper, options);
    const auto terminal = openAnsweringBash(*dropper->session);
    ASSERT_TRUE(terminal);
    const pid_t pid = dropper->session->loginProcessId();

    terminal->write("exit 5\n");
    EXPECT_TRUE(waitUntil([&] { return dropper->dropped && isReaped(pid); }));
    // Drains pending events before the fixture is torn down.
    tarn::test::processEvents();
}

TEST_F(LoginSessionTest, TitleWorkIsCoalesced)
{
    auto &clock = m_virtualClock;
    LoginSession::Options options;
    options.clock = &clock;
    auto session = makeSession(options);
    ASSERT_TRUE(openAnsweringBash(*session));

    auto &queue = session->monitorQueue();
    for (int burst = 1; burst <= 2; ++burst) {
        // Notifications and clock steps run on the monitor queue. Five changes 10 ms apart advance
        // 50 ms, then titleUpdateDelay minus 51 ms more, leaving the clock 1 ms short of the delay
        // counted from the first change, so no title yet. The extra millisecond delivers exactly
        // one, so each burst of five changes gives a single report.
        queue.sync([&] {
            const auto root = session->root();
            for (int i = 0; i < 5; ++i) {
                session->processContextDidChange(*root);
                clock.advance(std::chrono::milliseconds(10));
            }
            clock.advance(LoginSession::titleUpdateDelay - std::chrono::milliseconds(51));
        });
        EXPECT_EQ(m_recorder->titles().size(), burst - 1);
        queue.sync([&] { clock.advance(std::chrono::milliseconds(1)); });
        EXPECT_EQ(m_recorder->titles().size(), burst);
    }
}
