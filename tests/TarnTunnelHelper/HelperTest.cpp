// The helper program end to end: started on a socket folder of the test's own, with fake-openssh as its ssh wrapper,
// and driven over the service as the application drives it.

#include "Misc/Bundle.h"
#include "Misc/BundleConstants.h"
#include "Misc/ChildProcess.h"
#include "Misc/Pipe.h"
#include "Misc/RuntimeFolder.h"
#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Socket.h"
#include "Platform/LoginItem/ServiceLock.h"
#include "TarnTunnelHelper/LoginCommand.h"
#include "TarnTunnelHelper/ProcFs.h"
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"

#include "TestSupport.h"
#include "tests/support/RecordingResponder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarn;
using test::waitUntil;

namespace {

const QString service = QStringLiteral("Q7RX2KW5MB.io.tarnssh.TunnelHelper");
const QString expectedVersion = QStringLiteral("version %1 Embedded Helper %1 (r%2)")
                                    .arg(QLatin1String(bundle::shortVersion), QLatin1String(bundle::buildNumber));

using test::EventLog;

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

using Responder = test::RecordingResponder;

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

// The wrapper an endpoint leads to, as the application reaches it: the run's connection, which the test keeps, and
// the pid of the process at its far end.
struct WrapperBehind
{
    std::shared_ptr<ipc::Connection> run;
    pid_t pid = 0;
};

WrapperBehind wrapperBehind(xpc::Endpoint endpoint, std::shared_ptr<xpc::SSHResponding> responder = {})
{
    WrapperBehind found{ipc::Connection::toEndpoint(std::move(endpoint)), 0};
    found.run->setRemoteInterface(&xpc::SSHServiceProtocol::interface());
    found.run->setExportedInterface(&xpc::SSHResponding::interface());
    if (responder)
        found.run->setExportedObject(std::move(responder));
    found.run->resume();
    waitUntil([&] { return found.run->peerPid() != 0; });
    found.pid = found.run->peerPid();
    return found;
}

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
        // The test's folder is the helper's runtime folder, in place of the one the test process has.
        options.environment = currentEnvironment().filter(QRegularExpression(QStringLiteral("^(?!XDG_RUNTIME_DIR=)")))
            << QStringLiteral("TARN_FAKE_OPENSSH_MODE=") + mode
            << QStringLiteral("TARN_FAKE_OPENSSH_RECORD=") + folder.filePath(QStringLiteral("runs"))
            << QStringLiteral("XDG_RUNTIME_DIR=") + folder.path();
        options.standardOutput = ChildStdio::descriptor(log.get());
        options.standardError = ChildStdio::descriptor(log.get());
        return ChildProcess::spawn(options);
    }

    // Starts the helper with `mode` for its wrappers and waits until it serves and the spare it starts ahead has
    // started.
    void startHelper(const QString &mode = QStringLiteral("serve"))
    {
        helper = spawnHelper(mode, {QStringLiteral("--openssh-path"), wrapper});
        ASSERT_TRUE(helper);
        ASSERT_TRUE(waitUntil([&] { return loginitem::readyHolder(service) == helper->pid() || helper->tryWait(); }))
            << qPrintable(helperLog());
        ASSERT_FALSE(helper->isReaped()) << qPrintable(helperLog());
        ASSERT_TRUE(waitUntil([&] { return !runs().isEmpty(); })) << "no spare started";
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

    // The helper's runtime folder (its XDG_RUNTIME_DIR is the test's folder), where the wrappers' run folders go.
    QString runtimeFolder() const { return folder.filePath(QStringLiteral("tarn")); }

    // A run folder as a wrapper of `pid` makes one, with a file in it; its path.
    QString makeRunFolder(const QString &prefix, pid_t pid)
    {
        const QString path = runtimeFolder() + QStringLiteral("/%1-%2-Ab12Cd").arg(prefix).arg(pid);
        if (!makePrivateFolder(runtimeFolder()) || !QDir().mkdir(path))
            return {};
        QFile file(path + QStringLiteral("/log"));
        return file.open(QIODevice::WriteOnly) ? path : QString();
    }

    QTemporaryDir folder;
    QString ipcFolder;
    QString wrapper;
    std::optional<ChildProcess> helper;
};

// The processes of the session that `leader` leads, the leader included, that have not ended.
QList<pid_t> liveMembersOfSession(pid_t leader)
{
    QList<pid_t> live;
    for (const pid_t pid : helper::processesInSession(leader)) {
        const auto stat = helper::processStat(pid);
        if (stat && stat->state != 'Z' && stat->state != 'X')
            live.append(pid);
    }
    return live;
}

// A pid that no process has now: a child's, once it has been reaped.
pid_t endedPid()
{
    ChildProcessOptions options;
    options.program = QStringLiteral("/bin/true");
    options.arguments = {options.program};
    auto child = ChildProcess::spawn(options);
    if (!child)
        return -1;
    child->wait();
    return child->pid();
}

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
        AppConnection app = connectApp();
        (app.helper().get()->*c.launch)();
        ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("endpoint")); }))
            << qPrintable(app.client->log.get().join(u'\n'));
        EXPECT_EQ(app.client->log.get(), (QStringList{expectedVersion, QStringLiteral("endpoint")}));
        const pid_t pid = wrapperBehind(app.client->endpoints().front()).pid;
        const QList<WrapperRun> all = runs();
        const auto started = std::find_if(all.begin(), all.end(), [&](const WrapperRun &r) { return r.pid == pid; });
        ASSERT_NE(started, all.end()) << "the endpoint leads to a wrapper the helper started";
        EXPECT_EQ(started->arguments, (QStringList{QLatin1String(c.kind), service}));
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
    EXPECT_NE(run->peerPid(), helper->pid()) << "a pair the wrapper made, not one of the helper's";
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

// The helper keeps a wrapper started ahead: an ssh launch gets the one that was there before it, and the next spare
// starts after the hand-over, for the launch after.
TEST_F(HelperRun, AnSshLaunchGetsTheWrapperStartedAheadAndTheNextOneStartsAfter)
{
    startHelper();
    ASSERT_EQ(runs().size(), 1);
    EXPECT_EQ(runs().front().arguments, (QStringList{QStringLiteral("ssh"), service}));
    std::vector<AppConnection> apps;
    std::vector<WrapperBehind> served;
    for (qsizetype launch = 0; launch < 2; ++launch) {
        const pid_t ahead = runs()[launch].pid;
        apps.push_back(connectApp());
        apps.back().helper()->launchSSH();
        ASSERT_TRUE(waitUntil([&] { return !apps.back().client->endpoints().isEmpty(); }));
        served.push_back(wrapperBehind(apps.back().client->endpoints().front()));
        EXPECT_EQ(served.back().pid, ahead);
        ASSERT_TRUE(waitUntil([&] { return runs().size() == launch + 2; })) << "no next spare";
        EXPECT_EQ(runs().last().arguments, (QStringList{QStringLiteral("ssh"), service}));
    }
    for (const AppConnection &app : apps)
        EXPECT_EQ(app.client->log.get(), (QStringList{expectedVersion, QStringLiteral("endpoint")}));
}

// A spare that ended before a launch claimed it is never handed out: the launch gets a wrapper that runs.
TEST_F(HelperRun, ASpareThatEndedIsNotHandedOut)
{
    startHelper();
    const pid_t spare = runs().front().pid;
    ASSERT_EQ(::kill(spare, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return isGone(spare); }));

    AppConnection app = connectApp();
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return !app.client->endpoints().isEmpty(); }));
    const WrapperBehind served = wrapperBehind(app.client->endpoints().front());
    EXPECT_NE(served.pid, spare);
    EXPECT_EQ(::kill(served.pid, 0), 0);
    EXPECT_EQ(app.client->log.get(), (QStringList{expectedVersion, QStringLiteral("endpoint")}));
}

TEST_F(HelperRun, RefusedHandshakeEndsTheConnectionAndStartsNothing)
{
    startHelper();
    AppConnection app = connectApp(false);
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("invalidated")); }));
    EXPECT_EQ(app.client->log.get(), (QStringList{expectedVersion, QStringLiteral("invalidated")}));
    EXPECT_EQ(runs().size(), 1) << "only the spare started at start-up";
}

TEST_F(HelperRun, AWrapperThatCannotStartIsReportedOnceAndEndsNothing)
{
    startHelper();
    setWrapperExecutable(false); // after start-up: a wrapper missing at start-up stops the helper instead
    // Its spare is gone too; one that could not start takes its place.
    const pid_t spare = runs().front().pid;
    ASSERT_EQ(::kill(spare, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return isGone(spare); }));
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

// A wrapper killed outright cannot end its ssh (here a shell and its child in a group of their own) nor remove its
// run folder: the helper does both as it reaps the wrapper, within a second.
TEST_F(HelperRun, AWrapperKilledOutrightLeavesNoProcessOfItsSessionNorItsRunFolder)
{
    startHelper(QStringLiteral("with-children"));
    AppConnection app = connectApp();
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("endpoint")); }));
    const WrapperBehind behind = wrapperBehind(app.client->endpoints().front());
    const pid_t wrapperPid = behind.pid;
    // The wrapper leads its session; the shell and its sleep are in it.
    ASSERT_TRUE(waitUntil([&] { return liveMembersOfSession(wrapperPid).size() == 3; }))
        << liveMembersOfSession(wrapperPid).size();
    const QString runFolder = makeRunFolder(QLatin1String(opensshRunFolderPrefix), wrapperPid);
    const QString othersFolder = makeRunFolder(QLatin1String(opensshRunFolderPrefix), ::getpid());
    ASSERT_FALSE(runFolder.isEmpty());
    ASSERT_FALSE(othersFolder.isEmpty());

    ASSERT_EQ(::kill(wrapperPid, SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return liveMembersOfSession(wrapperPid).isEmpty(); }, std::chrono::seconds(1)))
        << liveMembersOfSession(wrapperPid).size() << " left";
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(runFolder); }));
    EXPECT_TRUE(QFileInfo::exists(othersFolder)) << "another process's folder stays";
}

// Run folders of wrappers killed while no helper ran are cleared away when a helper starts; only those.
TEST_F(HelperRun, AtStartTheRunFoldersOfEndedWrappersAreRemoved)
{
    const QString prefix = QLatin1String(opensshRunFolderPrefix);
    const pid_t ended = endedPid();
    ASSERT_GT(ended, 0);
    const QString endedFolder = makeRunFolder(prefix, ended);
    const QString liveFolder = makeRunFolder(prefix, ::getpid());
    const QString otherKind = makeRunFolder(QStringLiteral("tarn-other"), ended);
    ASSERT_FALSE(endedFolder.isEmpty());
    ASSERT_FALSE(liveFolder.isEmpty());
    ASSERT_FALSE(otherKind.isEmpty());
    const QString unnamed = runtimeFolder() + u'/' + prefix + QStringLiteral("-Ab12Cd"); // no pid in its name
    ASSERT_TRUE(QDir().mkdir(unnamed));

    startHelper();
    EXPECT_FALSE(QFileInfo::exists(endedFolder));
    EXPECT_TRUE(QFileInfo::exists(liveFolder));
    EXPECT_TRUE(QFileInfo::exists(otherKind));
    EXPECT_TRUE(QFileInfo::exists(unnamed));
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
    const WrapperBehind first = wrapperBehind(app.client->endpoints()[0]);
    const WrapperBehind second = wrapperBehind(app.client->endpoints()[1]);
    const WrapperBehind others = wrapperBehind(other.client->endpoints()[0]);
    ASSERT_EQ(QSet<pid_t>({first.pid, second.pid, others.pid}).size(), 3);

    app.connection->invalidate();
    EXPECT_TRUE(waitUntil([&] { return isGone(first.pid) && isGone(second.pid); }));
    EXPECT_EQ(::kill(others.pid, 0), 0) << "the other connection's wrapper runs on";
}

TEST_F(HelperRun, ItsThreadsDoNotGrowWithItsConnections)
{
    startHelper();
    const auto threads = [this] {
        return QDir(QStringLiteral("/proc/%1/task").arg(helper->pid()))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
            .size();
    };
    // Fifty applications' connections, each with a running wrapper connected back to the helper.
    std::vector<AppConnection> apps;
    for (int i = 0; i < 50; ++i) {
        apps.push_back(connectApp());
        apps.back().helper()->launchSSH();
    }
    for (const AppConnection &app : apps)
        ASSERT_TRUE(waitUntil([&] { return app.client->endpoints().size() == 1; }))
            << qPrintable(app.client->log.get().join(u'\n'));
    ASSERT_GE(runs().size(), 50);
    EXPECT_LE(threads(), 8);
    for (const AppConnection &app : apps)
        app.connection->invalidate();
}

TEST_F(HelperRun, AWrapperIgnoringSigtermIsKilledAfterTheGracePeriod)
{
    startHelper(QStringLiteral("stubborn"));
    AppConnection app = connectApp();
    app.helper()->launchSSH();
    ASSERT_TRUE(waitUntil([&] { return app.client->log.contains(QStringLiteral("endpoint")); }));
    const pid_t wrapperPid = wrapperBehind(app.client->endpoints().front()).pid;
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
    // The next spare, started after the hand-over, ends too.
    ASSERT_TRUE(waitUntil([&] { return runs().size() == 2; }));

    ASSERT_TRUE(helper->signal(SIGTERM));
    const int status = helper->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qPrintable(helperLog());
    for (const WrapperRun &run : runs())
        EXPECT_TRUE(isGone(run.pid)) << "ended and reaped before the helper left";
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

// A terminal client: it takes the master side of each session it launches and records the helper's reports.
class TermioClient final : public xpc::TermioClientProtocol
{
public:
    void checkProtocolVersion(double version, QString description, xpc::CheckVersionReply result) override
    {
        log.add(QStringLiteral("version %1 %2").arg(version).arg(description));
        result(true);
    }
    void commandNotFound(QString customCommand) override { log.add(QStringLiteral("not found ") + customCommand); }
    void didFailToLaunch() override { log.add(QStringLiteral("failed to launch")); }
    void didChangeTitle(QString title) override { log.add(QStringLiteral("title ") + title); }
    void didExitWithStatus(qint32 status) override { log.add(QStringLiteral("exit 0x%1").arg(status, 4, 16, QLatin1Char('0'))); }

    EventLog log;
};

struct Terminal
{
    xpc::FileHandle master;
    QString name;
};

struct TermioConnection
{
    explicit TermioConnection(const QTemporaryDir &folder)
        : historyFile(folder.filePath(QStringLiteral("history")))
    {
        connection->setRemoteInterface(&xpc::TarnHelperServiceProtocol::interface());
        connection->setExportedInterface(&xpc::TermioClientProtocol::interface());
        connection->setExportedObject(client);
        connection->resume();
    }

    QString historyFile;
    std::shared_ptr<TermioClient> client = std::make_shared<TermioClient>();
    std::shared_ptr<ipc::Connection> connection = ipc::Connection::toService(service);
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<QList<Terminal>> terminals = std::make_shared<QList<Terminal>>();

    // Every session keeps its shell history in `historyFile`, away from the user's own.
    void launch(const std::optional<QString> &folder, const std::optional<QString> &command,
                xpc::Environment environ = {})
    {
        environ.insert(QStringLiteral("HISTFILE"), historyFile);
        xpc::remoteProxy<xpc::TarnHelperServiceProtocol>(*connection)
            ->launchTermioWithGridSize(winsize{24, 80, 0, 0}, folder, command, environ,
                                       [mutex = mutex, terminals = terminals](xpc::FileHandle master, QString name) {
                                           std::lock_guard lock(*mutex);
                                           terminals->append({std::move(master), std::move(name)});
                                       });
    }

    QList<Terminal> received() const
    {
        std::lock_guard lock(*mutex);
        return *terminals;
    }

    // Waits for the next session's terminal.
    std::optional<Terminal> nextTerminal(qsizetype index) const
    {
        if (!waitUntil([&] { return received().size() > index; }))
            return std::nullopt;
        return received().at(index);
    }
};

// What a terminal shows, read as it comes.
class Screen
{
public:
    explicit Screen(int fd) : m_fd(fd) {}

    void type(const QByteArray &text) const { ASSERT_EQ(::write(m_fd, text.constData(), text.size()), text.size()); }

    // Waits until `pattern` matches what arrived after the last match; gives the match.
    QRegularExpressionMatch waitFor(const QString &pattern)
    {
        const QRegularExpression expression(pattern);
        QRegularExpressionMatch match;
        waitUntil([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
                m_unread.append(buffer, n);
            match = expression.match(QString::fromUtf8(m_unread));
            return match.hasMatch();
        });
        if (match.hasMatch())
            m_unread = m_unread.mid(match.capturedEnd(0));
        return match;
    }

    QByteArray unread() const { return m_unread; }

private:
    int m_fd;
    QByteArray m_unread;
};

// Not running any more: gone, or a zombie left to a parent that is not ours.
bool hasEnded(pid_t pid)
{
    const auto stat = helper::processStat(pid);
    return !stat || stat->state == 'Z';
}

class TermioRun : public HelperRun
{
protected:
    void SetUp() override
    {
        HelperRun::SetUp();
        workFolder = QDir(folder.path()).absoluteFilePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkdir(workFolder));
        // An interactive bash without start-up files keeps what the terminal shows the same everywhere.
        shellScript = folder.filePath(QStringLiteral("shell"));
        QFile script(shellScript);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec /bin/bash --noprofile --norc -i\n");
        script.close();
        ASSERT_TRUE(QFile::setPermissions(shellScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        startHelper();
    }

    void TearDown() override
    {
        for (const pid_t pid : shells) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!hasEnded(pid) && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("bash"))
                ::kill(pid, SIGKILL);
        }
        HelperRun::TearDown();
    }

    // The pid of the shell on `screen`, recorded so that the test never leaves it behind.
    pid_t shellPid(Screen &screen)
    {
        screen.type("echo P-$$-Q\n");
        const pid_t pid = screen.waitFor(QStringLiteral("P-(\\d+)-Q")).captured(1).toInt();
        if (pid > 0)
            shells.append(pid);
        return pid;
    }

    QString workFolder;
    QString shellScript;
    QList<pid_t> shells;
};

TEST_F(TermioRun, ASessionRunsOnTheTerminalHandedToTheClient)
{
    TermioConnection termio(folder);
    termio.launch(workFolder, shellScript,
                  {{QStringLiteral("FOO"), QStringLiteral("bar")},
                   {QStringLiteral("PS1"), QStringLiteral("$ ")},
                   {QStringLiteral("TARN_HELPER_VERSION"), QStringLiteral("x")}});
    const auto terminal = termio.nextTerminal(0);
    ASSERT_TRUE(terminal) << qPrintable(termio.client->log.get().join(u'\n')) << qPrintable(helperLog());
    EXPECT_EQ(termio.client->log.get().value(0), expectedVersion);
    EXPECT_TRUE(terminal->name.startsWith(QLatin1String("/dev/pts/"))) << qPrintable(terminal->name);
    const int fd = terminal->master.descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    Screen screen(fd);
    shellPid(screen);

    // The marker is computed by the shell, so the echoed input never matches it.
    screen.type("echo M-$((40+2))\n");
    EXPECT_TRUE(screen.waitFor(QStringLiteral("M-42")).hasMatch()) << screen.unread().constData();
    screen.type("echo \"$FOO|$TARN_HELPER_VERSION|$PWD\"\n");
    const QString expected = QStringLiteral("bar|%1|%2").arg(QLatin1String(bundle::buildNumber), workFolder);
    EXPECT_TRUE(screen.waitFor(QRegularExpression::escape(expected)).hasMatch()) << screen.unread().constData();

    // There is no resize message: the client sizes its own master, and the shell is told by the kernel.
    screen.type("stty size\n");
    EXPECT_TRUE(screen.waitFor(QStringLiteral("\\b24 80\\b")).hasMatch()) << screen.unread().constData();
    const winsize larger{40, 120, 0, 0};
    ASSERT_EQ(::ioctl(fd, TIOCSWINSZ, &larger), 0);
    screen.type("stty size\n");
    EXPECT_TRUE(screen.waitFor(QStringLiteral("\\b40 120\\b")).hasMatch()) << screen.unread().constData();

    // The program in the foreground names the session, and the shell does again once it is back.
    screen.type("sleep 30\n");
    EXPECT_TRUE(waitUntil([&] { return termio.client->log.contains(QStringLiteral("title sleep 30")); }))
        << qPrintable(termio.client->log.get().join(u'\n'));
    screen.type("\x03");
    const QString shellTitle = QStringLiteral("title bash --noprofile --norc -i");
    EXPECT_TRUE(waitUntil([&] { return termio.client->log.get().endsWith(shellTitle); }))
        << qPrintable(termio.client->log.get().join(u'\n'));

    screen.type("exit 7\n");
    ASSERT_TRUE(waitUntil([&] { return termio.client->log.contains(QStringLiteral("exit 0x0700")); }))
        << qPrintable(termio.client->log.get().join(u'\n'));
    EXPECT_EQ(termio.client->log.count(QStringLiteral("exit 0x0700")), 1);
    EXPECT_FALSE(termio.client->log.contains(QStringLiteral("failed to launch")));
    termio.connection->invalidate();
}

TEST_F(TermioRun, ALoginShellStartsInTheHomeFolderWithoutACommand)
{
    TermioConnection termio(folder);
    termio.launch(std::nullopt, std::nullopt);
    const auto terminal = termio.nextTerminal(0);
    ASSERT_TRUE(terminal) << qPrintable(termio.client->log.get().join(u'\n'));
    Screen screen(terminal->master.descriptor());
    shellPid(screen);
    screen.type("echo \"H-$TARN_HELPER_VERSION-$(pwd)-H\"\n");
    const QString expected =
        QStringLiteral("H-%1-%2-H").arg(QLatin1String(bundle::buildNumber), helper::currentLoginAccount().homeDirectory);
    EXPECT_TRUE(screen.waitFor(QRegularExpression::escape(expected)).hasMatch()) << screen.unread().constData();
    screen.type("exit\n");
    EXPECT_TRUE(waitUntil([&] { return termio.client->log.contains(QStringLiteral("exit 0x0000")); }))
        << qPrintable(termio.client->log.get().join(u'\n'));
    termio.connection->invalidate();
}

TEST_F(TermioRun, ANewSessionOrTheEndOfTheConnectionHangsUpTheLogin)
{
    TermioConnection termio(folder);
    termio.launch(workFolder, shellScript);
    auto terminal = termio.nextTerminal(0);
    ASSERT_TRUE(terminal);
    Screen first(terminal->master.descriptor());
    const pid_t firstShell = shellPid(first);
    ASSERT_GT(firstShell, 0);

    termio.launch(workFolder, shellScript);
    terminal = termio.nextTerminal(1);
    ASSERT_TRUE(terminal);
    Screen second(terminal->master.descriptor());
    const pid_t secondShell = shellPid(second);
    ASSERT_GT(secondShell, 0);
    // Reaped by the helper: not even a zombie stays.
    EXPECT_TRUE(waitUntil([&] { return isGone(firstShell); }));
    EXPECT_FALSE(isGone(secondShell));

    termio.connection->invalidate();
    EXPECT_TRUE(waitUntil([&] { return isGone(secondShell); }));
}

TEST_F(TermioRun, SigtermHangsUpTheSessions)
{
    TermioConnection termio(folder);
    termio.launch(workFolder, shellScript);
    const auto terminal = termio.nextTerminal(0);
    ASSERT_TRUE(terminal);
    Screen screen(terminal->master.descriptor());
    const pid_t shell = shellPid(screen);
    ASSERT_GT(shell, 0);

    helper->signal(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return helper->tryWait().has_value(); }));
    EXPECT_TRUE(waitUntil([&] { return hasEnded(shell); }));
}

TEST_F(TermioRun, ACommandNamingNoFileIsReportedAndOpensNothing)
{
    TermioConnection termio(folder);
    // The whole text is the path: a program followed by an argument names no file.
    termio.launch(workFolder, QStringLiteral("/bin/sh -x"));
    ASSERT_TRUE(waitUntil([&] { return termio.client->log.contains(QStringLiteral("not found /bin/sh -x")); }));
    termio.launch(workFolder, folder.filePath(QStringLiteral("missing")));
    const QString last = QStringLiteral("not found ") + folder.filePath(QStringLiteral("missing"));
    ASSERT_TRUE(waitUntil([&] { return termio.client->log.contains(last); }));
    // Replies come in order: the first request's terminal would have arrived before the second's report.
    EXPECT_EQ(termio.client->log.get(),
              (QStringList{expectedVersion, QStringLiteral("not found /bin/sh -x"), expectedVersion, last}));
    EXPECT_TRUE(termio.received().isEmpty());
    termio.connection->invalidate();
}

TEST_F(TermioRun, ACommandThatCannotRunSaysSoOnTheTerminalAndExits)
{
    ASSERT_TRUE(QFile::setPermissions(shellScript, QFile::ReadOwner | QFile::WriteOwner));
    TermioConnection termio(folder);
    termio.launch(workFolder, shellScript);
    const auto terminal = termio.nextTerminal(0);
    ASSERT_TRUE(terminal) << qPrintable(termio.client->log.get().join(u'\n'));
    Screen screen(terminal->master.descriptor());
    EXPECT_TRUE(screen.waitFor(QStringLiteral("## exec failed, path=") + QRegularExpression::escape(shellScript)
                               + QStringLiteral(" error=Permission denied ##"))
                    .hasMatch())
        << screen.unread().constData();
    EXPECT_TRUE(waitUntil([&] { return termio.client->log.contains(QStringLiteral("exit 0xff00")); }))
        << qPrintable(termio.client->log.get().join(u'\n'));
    termio.connection->invalidate();
}

} // namespace
