// The helper program end to end: started on a socket folder of the test's own, with fake-openssh as its ssh wrapper,
// and driven over the service as the application drives it.

#include "Misc/Bundle.h"
#include "Misc/BundleConstants.h"
#include "Misc/ChildProcess.h"
#include "Misc/Pipe.h"
#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Socket.h"
#include "Platform/LoginItem/ServiceLock.h"
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarn;
using test::waitUntil;

namespace {

const QString service = QStringLiteral("Q7RX2KW5MB.io.tarnssh.TunnelHelper");
const QString expectedVersion = QStringLiteral("version %1 Embeded Helper %1 (r%2)")
                                    .arg(QLatin1String(bundle::shortVersion), QLatin1String(bundle::buildNumber));

class EventLog
{
public:
    void add(const QString &event)
    {
        std::lock_guard lock(m_mutex);
        m_events.append(event);
    }
    QStringList get() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    bool contains(const QString &event) const { return get().contains(event); }
    qsizetype count(const QString &event) const { return get().count(event); }

private:
    mutable std::mutex m_mutex;
    QStringList m_events;
};

// The application's side of a helper connection.
class AppClient final : public xpc::OpenSSHClientProtocol
{
public:
    explicit AppClient(bool accepts = true) : m_accepts(accepts) {}

    void setAccepts(bool accepts) { m_accepts = accepts; }

    void checkProtocolVersion(double version, QString description, xpc::CheckVersionReply result) override
    {
        log.add(QStringLiteral("version %1 %2").arg(version).arg(description));
        result(m_accepts);
    }
    void didFailToLaunchWithError(QString message) override { log.add(QStringLiteral("failed: ") + message); }
    void didLaunchWithEndpoint(xpc::Endpoint endpoint) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_endpoints.append(endpoint);
        }
        log.add(QStringLiteral("endpoint"));
    }

    QList<xpc::Endpoint> endpoints() const
    {
        std::lock_guard lock(m_mutex);
        return m_endpoints;
    }

    EventLog log;

private:
    std::atomic<bool> m_accepts;
    mutable std::mutex m_mutex;
    QList<xpc::Endpoint> m_endpoints;
};

// The application's responder on the endpoint of a run.
class Responder final : public xpc::SSHResponding
{
public:
    void reportAuthenticating() override {}
    void reportJumping() override {}
    void reportConnected() override { log.add(QStringLiteral("connected")); }
    void reportLogWithLevel(qint64, QString) override {}
    void reportHostWithHost(QString, QString) override {}
    void reportAuthMethod(QString) override {}
    void reportIdentity(QString) override {}
    void reportHostKey(QString) override {}
    void reportAlgorithm(QString) override {}
    void reportCipher(QString, bool) override {}
    void reportConnectInfoWithHost(QString, quint16, QString) override {}
    void reportAttempt(qint64) override {}
    void reportExit(qint64 status) override { log.add(QStringLiteral("exit %1").arg(status)); }
    void proxyJump(QString, xpc::FileHandle, xpc::FileHandle, xpc::FileHandle, QStringList,
                   xpc::Environment) override
    {
    }
    void askPassWithPrompt(QString, bool, QByteArray, xpc::AskPassReply) override {}

    EventLog log;
};

struct AppConnection
{
    std::shared_ptr<AppClient> client;
    std::shared_ptr<ipc::Connection> connection;

    std::shared_ptr<xpc::TarnHelperServiceProtocol> helper() const
    {
        return xpc::remoteProxy<xpc::TarnHelperServiceProtocol>(*connection);
    }
};

AppConnection connectApp(bool accepts = true)
{
    AppConnection app{std::make_shared<AppClient>(accepts), ipc::Connection::toService(service)};
    app.connection->setRemoteInterface(&xpc::TarnHelperServiceProtocol::interface());
    app.connection->setExportedInterface(&xpc::OpenSSHClientProtocol::interface());
    app.connection->setExportedObject(app.client);
    app.connection->setInvalidationHandler([client = app.client] { client->log.add(QStringLiteral("invalidated")); });
    app.connection->resume();
    return app;
}

bool isGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

struct WrapperRun
{
    pid_t pid;
    QStringList arguments;
};

class HelperRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ipcFolder = folder.filePath(QStringLiteral("ipc"));
        ASSERT_TRUE(QDir().mkdir(ipcFolder));
        ASSERT_TRUE(QFile::setPermissions(ipcFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv(ipc::socket::directoryOverrideVariable, QFile::encodeName(ipcFolder));
        wrapper = folder.filePath(QStringLiteral("io.tarnssh.openssh"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_OPENSSH_PATH), wrapper));
        setWrapperExecutable(true);
    }

    void TearDown() override
    {
        if (helper && !helper->isReaped()) {
            helper->signal(SIGTERM);
            pollfd p{helper->pidfd(), POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1) // a hang guard only
                helper->signal(SIGKILL);
            helper->wait();
        }
        // A wrapper outlives a helper only when the helper was killed outright; it is still a fake of ours then.
        for (const WrapperRun &run : runs()) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(run.pid));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("io.tarnssh.openssh"))
                ::kill(run.pid, SIGKILL);
        }
        qunsetenv(ipc::socket::directoryOverrideVariable);
    }

    void setWrapperExecutable(bool executable)
    {
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner;
        ASSERT_TRUE(QFile::setPermissions(wrapper, permissions));
    }

    // The helper program on the test's folder; its output goes to "helper.log" there.
    std::optional<ChildProcess> spawnHelper(const QString &mode, const QStringList &extraArguments = {})
    {
        const QString program = test::buildBinDir() + QStringLiteral("/tarn-tunnel-helper");
        UniqueFd log(::open(QFile::encodeName(folder.filePath(QStringLiteral("helper.log"))).constData(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        ChildProcessOptions options;
        options.program = program;
        options.arguments = QStringList{program} + extraArguments;
        options.environment = currentEnvironment()
            << QStringLiteral("TARN_FAKE_OPENSSH_MODE=") + mode
            << QStringLiteral("TARN_FAKE_OPENSSH_RECORD=") + folder.filePath(QStringLiteral("runs"));
        options.standardOutput = ChildStdio::descriptor(log.get());
        options.standardError = ChildStdio::descriptor(log.get());
        return ChildProcess::spawn(options);
    }

    // Starts the helper with `mode` for its wrappers and waits until it serves.
    void startHelper(const QString &mode = QStringLiteral("serve"))
    {
        helper = spawnHelper(mode, {QStringLiteral("--openssh-path"), wrapper});
        ASSERT_TRUE(helper);
        ASSERT_TRUE(waitUntil([&] { return loginitem::readyHolder(service) == helper->pid() || helper->tryWait(); }))
            << qPrintable(helperLog());
        ASSERT_FALSE(helper->isReaped()) << qPrintable(helperLog());
    }

    QString helperLog() const
    {
        QFile file(folder.filePath(QStringLiteral("helper.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The wrappers started so far, as they recorded themselves.
    QList<WrapperRun> runs() const
    {
        QList<WrapperRun> all;
        QFile file(folder.filePath(QStringLiteral("runs")));
        if (!file.open(QIODevice::ReadOnly))
            return all;
        for (const QByteArray &line : file.readAll().split('\n')) {
            QStringList words = QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
            if (!words.isEmpty())
                all.append({pid_t(words.takeFirst().toInt()), words});
        }
        return all;
    }

    QTemporaryDir folder;
    QString ipcFolder;
    QString wrapper;
    std::optional<ChildProcess> helper;
};

TEST_F(HelperRun, LaunchHandsTheWrappersEndpointToTheApplication)
{
    startHelper();
    struct Case
    {
        const char *kind;
        void (xpc::TarnHelperServiceProtocol::*launch)();
    };
    for (const Case &c : {Case{"ssh", &xpc::TarnHelperServiceProtocol::launchSSH},
                          Case{"sftp", &xpc::TarnHelperServiceProtocol::launchSFTP}}) {
        const qsizetype before = runs().size();
        AppConnection app = connectApp();
        (app.helper().get()->*c.launch)();
        ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("endpoint")); }))
            << qPrintable(app.client->log.get().join(u'\n'));
        EXPECT_EQ(app.client->log.get(), (QStringList{expectedVersion, QStringLiteral("endpoint")}));
        const QList<WrapperRun> started = runs().mid(before);
        ASSERT_EQ(started.size(), 1);
        EXPECT_EQ(started.front().arguments, (QStringList{QLatin1String(c.kind), service}));
        app.connection->invalidate();
    }

    // The endpoint leads to the wrapper itself: the application drives its run directly.
    AppConnection app = connectApp();
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return !app.client->endpoints().isEmpty(); }));
    auto responder = std::make_shared<Responder>();
    auto run = ipc::Connection::toEndpoint(app.client->endpoints().front());
    run->setRemoteInterface(&xpc::SSHServiceProtocol::interface());
    run->setExportedInterface(&xpc::SSHResponding::interface());
    run->setExportedObject(responder);
    run->resume();
    ASSERT_TRUE(waitUntil([&] { return run->peerPid() != 0; }));
    EXPECT_EQ(run->peerPid(), runs().last().pid) << "a pair the wrapper made, not one of the helper's";
    Pipe output;
    xpc::remoteProxy<xpc::SSHServiceProtocol>(*run)->runWith(
        {QStringLiteral("ssh"), QStringLiteral("-N"), QStringLiteral("host")}, std::nullopt,
        xpc::FileHandle::duplicate(output.fileHandleForWriting().get()), std::nullopt, winsize{24, 80, 0, 0}, {});
    ASSERT_TRUE(waitUntil([&] { return responder->log.contains(QStringLiteral("exit 0")); }));
    EXPECT_EQ(responder->log.get(), (QStringList{QStringLiteral("connected"), QStringLiteral("exit 0")}));
    char text[64] = {};
    EXPECT_GT(::read(output.fileHandleForReading().get(), text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "ran ssh -N host\n");
    run->invalidate();
}

TEST_F(HelperRun, RefusedHandshakeEndsTheConnectionAndStartsNothing)
{
    startHelper();
    AppConnection app = connectApp(false);
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("invalidated")); }));
    EXPECT_EQ(app.client->log.get(), (QStringList{expectedVersion, QStringLiteral("invalidated")}));
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(HelperRun, AWrapperThatCannotStartIsReportedOnceAndEndsNothing)
{
    startHelper();
    setWrapperExecutable(false); // after start-up: a wrapper missing at start-up stops the helper instead
    AppConnection app = connectApp();
    app.helper()->launchSSH();
    const QString failure = QStringLiteral("failed: ") + wrapper + QStringLiteral(": Permission denied");
    ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(failure); }));
    app.connection->invalidate();

    // The helper goes on serving: a later handshake reaches a new connection, and the failure came once.
    setWrapperExecutable(true);
    AppConnection next = connectApp();
    next.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return next.client->log.contains(QStringLiteral("endpoint")); }));
    EXPECT_EQ(app.client->log.get(), (QStringList{expectedVersion, failure, QStringLiteral("invalidated")}));
}

TEST_F(HelperRun, AWrapperKilledAfterWritingAnErrorReportsIt)
{
    startHelper(QStringLiteral("crash-with-message"));
    AppConnection app = connectApp();
    app.helper()->launchSSH();
    const QString failure = QStringLiteral("failed: ssh: Could not resolve hostname nowhere\n");
    ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(failure); }));
    EXPECT_EQ(app.client->log.get(), (QStringList{expectedVersion, failure}));
}

TEST_F(HelperRun, AHandBackFromAProcessItDidNotStartIsIgnored)
{
    startHelper();
    AppConnection app = connectApp();
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("endpoint")); }));

    // We are not the helper's child: our hand-back matches nothing. Our own handshake comes after the helper dealt
    // with it, and a second handshake on the application's connection after anything it might have forwarded.
    AppConnection stranger = connectApp(false);
    auto endpoint = ipc::Connection::makeAnonymous();
    ASSERT_TRUE(endpoint);
    stranger.helper()->opensshDidLaunchWith(endpoint->endpoint);
    stranger.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return stranger.client->log.contains(QStringLiteral("invalidated")); }));
    app.client->setAccepts(false); // so that the second handshake starts no wrapper of its own
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("invalidated")); }));
    EXPECT_EQ(app.client->log.get(), (QStringList{expectedVersion, QStringLiteral("endpoint"), expectedVersion,
                                                  QStringLiteral("invalidated")}));
}

TEST_F(HelperRun, TheEndOfAnApplicationConnectionEndsAllItsWrappers)
{
    startHelper();
    AppConnection app = connectApp();
    AppConnection other = connectApp();
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return app.client->endpoints().size() == 1; }));
    app.helper()->launchSSH(); // a second run on the same connection: the first is not forgotten
    ASSERT_TRUE(waitUntil([&] { return app.client->endpoints().size() == 2; }));
    other.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return other.client->endpoints().size() == 1; }));
    const QList<WrapperRun> started = runs();
    ASSERT_EQ(started.size(), 3);

    app.connection->invalidate();
    EXPECT_TRUE(waitUntil([&] { return isGone(started[0].pid) && isGone(started[1].pid); }));
    EXPECT_EQ(::kill(started[2].pid, 0), 0) << "the other connection's wrapper runs on";
}

TEST_F(HelperRun, AWrapperIgnoringSigtermIsKilledAfterTheGracePeriod)
{
    startHelper(QStringLiteral("stubborn"));
    AppConnection app = connectApp();
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("endpoint")); }));
    const pid_t wrapperPid = runs().front().pid;
    app.connection->invalidate();
    EXPECT_TRUE(waitUntil([&] { return isGone(wrapperPid); }));
}

TEST_F(HelperRun, OneHelperPerUser)
{
    startHelper();
    auto second = spawnHelper(QStringLiteral("serve"), {QStringLiteral("--openssh-path"), wrapper});
    ASSERT_TRUE(second);
    const int status = second->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(loginitem::readyHolder(service), helper->pid());
    AppConnection app = connectApp();
    app.helper()->launchSSH();
    EXPECT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("endpoint")); }));
}

TEST_F(HelperRun, SigtermEndsTheWrappersThenTheHelper)
{
    startHelper(QStringLiteral("stubborn"));
    AppConnection app = connectApp();
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("endpoint")); }));
    const pid_t wrapperPid = runs().front().pid;

    ASSERT_TRUE(helper->signal(SIGTERM));
    const int status = helper->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qPrintable(helperLog());
    EXPECT_TRUE(isGone(wrapperPid)) << "ended and reaped before the helper left";
    EXPECT_FALSE(QFile::exists(ipcFolder + u'/' + service + QStringLiteral(".sock")));
    EXPECT_EQ(loginitem::lockHolder(service), std::nullopt);
}

TEST_F(HelperRun, AMissingWrapperStopsTheHelperBeforeItListens)
{
    auto early = spawnHelper(QStringLiteral("serve"),
                             {QStringLiteral("--openssh-path"), folder.filePath(QStringLiteral("absent"))});
    ASSERT_TRUE(early);
    const int status = early->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_FALSE(QFile::exists(ipcFolder + u'/' + service + QStringLiteral(".sock")));
    EXPECT_TRUE(helperLog().contains(QStringLiteral("missing or not executable")));
}

TEST_F(HelperRun, PeersOfAnotherUserAreClosedUnanswered)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    startHelper();
    // Opened to everyone, so that only the helper's own check stands between another user and the service.
    const QByteArray socketPath = QFile::encodeName(ipcFolder + u'/' + service + QStringLiteral(".sock"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(ipcFolder).constData(), 0711), 0);
    ASSERT_EQ(::chmod(socketPath.constData(), 0666), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));

    // In the child only async-signal-safe calls: it exits 0 when connected and then closed by the helper.
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t nogroup = 65534;
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(11);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) // a hang guard only
            ::_exit(12);
        char byte;
        ::_exit(::recv(fd, &byte, 1, 0) == 0 ? 0 : 13);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::chmod(QFile::encodeName(ipcFolder).constData(), 0700);
}

} // namespace
