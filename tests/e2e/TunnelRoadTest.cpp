// Tunnel sessions of real profiles in a real profile store, over the whole road: the real helper starts the ssh
// wrapper, which runs Debian's ssh against a real sshd on loopback, with the profile's key copied into the identity
// folder as the application does and the custom ssh config of the preferences keeping ssh away from ~/.ssh.
#include "TunnelRoad.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Plain/UniqueFd.h"
#include "Misc/RuntimeFolder.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileJSON.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/model/sync/TarnSync.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/TunnelSession.h"
#include "tests/TarnTunnel/model/BackupRuns.h"
#include "tests/TarnTunnel/session/ScriptedConfirmation.h"
#include "tests/TarnTunnel/session/SyncedMachine.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarn;
using namespace tarn::test;
using S = SessionState;
using Key = SshServer::ClientKey;

namespace {

// A guard against a peer that stops answering; never what a case measures.
constexpr int ioGuardMs = 20000;

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / qsizetype(sizeof(quint32)));
    return bytes;
}

// Sends `bytes` and reads as many back, writing and reading as each side allows so that no buffer on the way fills
// up and stalls both ends; what came back.
QByteArray echoed(int fd, const QByteArray &bytes)
{
    QByteArray received;
    qsizetype sent = 0;
    char buffer[65536];
    while (received.size() < bytes.size()) {
        pollfd entry{fd, short(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        if (::poll(&entry, 1, ioGuardMs) <= 0)
            break;
        if ((entry.revents & POLLOUT) && sent < bytes.size()) {
            const size_t chunk = size_t(std::min<qsizetype>(sizeof buffer, bytes.size() - sent));
            const ssize_t n = ::send(fd, bytes.constData() + sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            sent += std::max<ssize_t>(n, 0);
        }
        if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                break;
            received.append(buffer, std::max<ssize_t>(n, 0));
        }
    }
    return received;
}

// Exactly `size` bytes, or fewer when the peer ends or stops answering.
QByteArray readExactly(int fd, qsizetype size)
{
    QByteArray bytes;
    char buffer[64];
    while (bytes.size() < size) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, ioGuardMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, size - bytes.size())), 0);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// A SOCKS5 greeting without authentication, then CONNECT to 127.0.0.1:port; true once the proxy has opened it.
::testing::AssertionResult socksConnect(int fd, quint16 port)
{
    if (!sendAll(fd, QByteArray("\x05\x01\x00", 3)))
        return ::testing::AssertionFailure() << "greeting not sent";
    const QByteArray method = readExactly(fd, 2);
    if (method != QByteArray("\x05\x00", 2))
        return ::testing::AssertionFailure() << "method answer " << method.toHex().constData();
    QByteArray request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request.append(char(port >> 8)).append(char(port & 0xff));
    if (!sendAll(fd, request))
        return ::testing::AssertionFailure() << "request not sent";
    const QByteArray reply = readExactly(fd, 10); // with an IPv4 address: 4 + 4 + 2 bytes
    if (reply.size() != 10 || reply.at(0) != 0x05 || reply.at(1) != 0x00)
        return ::testing::AssertionFailure() << "reply " << reply.toHex().constData();
    return ::testing::AssertionSuccess();
}

// A connection to 127.0.0.1:port once something listens there (a remote listener appears only after sshd has
// granted the forwarding).
UniqueFd connectWhenListening(quint16 port)
{
    int fd = -1;
    waitUntil([&] { return (fd = connectLoopback(port)) >= 0; });
    return UniqueFd(fd);
}

TEST_F(TunnelRoad, LocalRemoteAndDynamicForwardingsCarryBytesBothWaysAndADisabledOneRefuses)
{
    EchoServer echo;
    const std::vector<ReservedPort> reserved(4);
    const quint16 ports[] = {reserved[0].port(), reserved[1].port(), reserved[2].port(), reserved[3].port()};
    ASSERT_TRUE(std::none_of(std::begin(ports), std::end(ports), [](quint16 port) { return port == 0; }));
    Profile *profile = addProfile(QStringLiteral("Forwardings"));
    addForwarding(*profile, ForwardingType::local, ports[0], echo.port());
    addForwarding(*profile, ForwardingType::remote, ports[1], echo.port());
    addForwarding(*profile, ForwardingType::dynamic, ports[2], 0);
    addForwarding(*profile, ForwardingType::local, ports[3], echo.port(), false);
    view().save();
    TunnelSession &tunnel = makeTunnel(*profile);
    tunnel.connect();
    ASSERT_TRUE(reached(tunnel, S::connected));
    const QUrl key = AppGroupContainer::shared().identityFileURL(AppGroupContainer::IdentityKind::privateKey, keyName);
    EXPECT_EQ(tunnel.identityPath(), key.toLocalFile());

    const struct
    {
        const char *name;
        quint16 port;
        bool socks;
    } rows[] = {
        {"local", ports[0], false},
        {"remote", ports[1], false},
        {"dynamic", ports[2], true},
    };
    const QByteArray bytes = randomBytes(1024 * 1024);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const UniqueFd connection = connectWhenListening(row.port);
        ASSERT_TRUE(connection.isValid()) << "nothing listens on " << row.port;
        if (row.socks) {
            ASSERT_TRUE(socksConnect(connection.get(), echo.port()));
        }
        const QByteArray back = echoed(connection.get(), bytes);
        EXPECT_EQ(back.size(), bytes.size());
        EXPECT_TRUE(back == bytes) << "the bytes came back changed";
    }

    UniqueFd refused(connectLoopback(ports[3]));
    EXPECT_FALSE(refused.isValid()) << "the disabled forwarding's port accepts";
    EXPECT_EQ(tunnel.lastState(), S::connected);

    tunnel.disconnect();
    ASSERT_TRUE(reached(tunnel, S::disconnected));
}

// ssh's own output and error reach the connection log through the session's pipes, its diagnostics as the profile's
// log level asks, all below the profile's name.
TEST_F(TunnelRoad, TheConnectionLogHoldsTheNameAndWhatSshWrites)
{
    Profile *profile = addProfile(QStringLiteral("Road Log"));
    profile->setLogLevel(LogLevel::debug1);
    // With a terminal, ssh tells on its standard error that the connection closed once the command is done.
    profile->setRemoteCommand(QStringLiteral("echo tunnel-road-marker"));
    view().save();
    TunnelSession &tunnel = makeTunnel(*profile);
    ASSERT_TRUE(tunnel.equivalentCommand().contains(QStringLiteral("RemoteCommand=")))
        << qPrintable(tunnel.equivalentCommand());
    tunnel.connect();
    ASSERT_TRUE(reached(tunnel, S::disconnected));
    EXPECT_EQ(states, (QList<S>{S::connecting, S::authenticating, S::connected, S::disconnected}));

    const QString closed = QStringLiteral("Connection to %1 closed.").arg(server->host());
    EXPECT_TRUE(waitUntil([&] {
        const QString log = logOf(tunnel);
        return log.contains(QStringLiteral("tunnel-road-marker")) && log.contains(closed);
    })) << qPrintable(logOf(tunnel));
    const QString log = logOf(tunnel);
    EXPECT_EQ(log.section(u'\n', 0, 0), QStringLiteral("## Road Log ##"));
    EXPECT_TRUE(log.contains(QStringLiteral("Connecting to %1 [%1] port %2.").arg(server->host()).arg(server->port())))
        << "the -v diagnostics";
    EXPECT_TRUE(log.contains(QStringLiteral("Equivalent Command: ssh ")));
    EXPECT_EQ(int(log.count(SecureSession::separatorLine())), 1);
}

TEST_F(TunnelRoad, AProfileDeletedWhileConnectedTakesItsSessionAndProcessesAlong)
{
    makeContainer();
    Profile *profile = addProfile(QStringLiteral("Doomed"));
    view().save();
    ASSERT_TRUE(waitUntil([&] { return container->session(*profile) != nullptr; }));
    const QUuid uuid = profile->uuid();
    QPointer<TunnelSession> tunnel = container->session(*profile).get();
    tunnel->connect();
    ASSERT_TRUE(reached(*tunnel, S::connected));
    const QList<pid_t> running = leftovers();
    ASSERT_GE(running.size(), 2) << "ssh and its wrapper";

    view().deleteObject(profile);
    view().save();
    EXPECT_TRUE(waitUntil([&] { return !container->sessions().contains(uuid) && tunnel.isNull(); }));
    EXPECT_TRUE(waitUntil([&] { return std::all_of(running.begin(), running.end(), processIsGone); }))
        << "left running: " << leftovers().size();
}

// Killed outright, the wrapper cannot end its ssh: ssh goes with it all the same, within a second, so the forward's
// port is free again; the session sees one abnormal end, and the retry that follows connects and carries bytes.
TEST_F(TunnelRoad, AKilledWrapperTakesItsSshAlongAndTheRetryCarriesBytesAgain)
{
    dispatch::ScopedVirtualClock clock;
    EchoServer echo;
    const ReservedPort port;
    ASSERT_NE(port.port(), 0);
    Profile *profile = addProfile(QStringLiteral("Killed Wrapper"));
    profile->setUserNotification(true);
    addForwarding(*profile, ForwardingType::local, port.port(), echo.port());
    view().save();
    TunnelSession &tunnel = makeTunnel(*profile);
    tunnel.connect();
    ASSERT_TRUE(reached(tunnel, S::connected));
    const QList<pid_t> wrappers = busyWrappers();
    ASSERT_EQ(wrappers.size(), 1);
    const auto ssh = [] {
        QList<pid_t> pids = processesWithArgument(server->clientConfigPath());
        pids.erase(std::remove_if(pids.begin(), pids.end(), processIsGone), pids.end());
        return pids;
    };
    ASSERT_EQ(ssh().size(), 1);
    const QDir runtime(privateRuntimeFolder());
    const QStringList runFolder{QStringLiteral("tarn-openssh-%1-*").arg(wrappers.front())};
    ASSERT_EQ(runtime.entryList(runFolder, QDir::Dirs).size(), 1);

    ASSERT_EQ(::kill(wrappers.front(), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return ssh().isEmpty(); }, std::chrono::seconds(1))) << "ssh outlived its wrapper";
    ASSERT_TRUE(reached(tunnel, S::retrying));
    EXPECT_TRUE(waitUntil([&] { return runtime.entryList(runFolder, QDir::Dirs).isEmpty(); }));

    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(reached(tunnel, S::connected));
    EXPECT_EQ(states, (QList<S>{S::connecting, S::authenticating, S::connected, S::abnormalDisconnect, S::retrying,
                                S::connecting, S::authenticating, S::connected}));
    EXPECT_EQ(notifications, (QStringList{QStringLiteral("Connected"), QStringLiteral("Connection Interrupted"),
                                          QStringLiteral("Connection Restored")}));
    const QByteArray bytes = randomBytes(64 * 1024);
    const UniqueFd connection = connectWhenListening(port.port());
    ASSERT_TRUE(connection.isValid());
    EXPECT_TRUE(echoed(connection.get(), bytes) == bytes);

    tunnel.disconnect();
    ASSERT_TRUE(reached(tunnel, S::disconnected));
}

TEST_F(TunnelRoad, TwentyProfilesConnectAtOnceCarryBytesAndAllDisconnect)
{
    constexpr int count = 20;
    // A hang guard for twenty handshakes at once on a loaded machine.
    constexpr std::chrono::seconds limit(60);
    EchoServer echo;
    const std::vector<ReservedPort> ports(count);
    for (int i = 0; i < count; ++i) {
        Profile *profile = addProfile(QStringLiteral("Tunnel %1").arg(i + 1, 2, 10, QLatin1Char('0')));
        ASSERT_NE(ports[i].port(), 0);
        addForwarding(*profile, ForwardingType::local, ports[i].port(), echo.port());
    }
    view().save();
    makeContainer();
    ASSERT_EQ(container->sessions().size(), count);

    container->connectAll();
    const auto all = [&](SessionState state) {
        return std::all_of(container->sessions().cbegin(), container->sessions().cend(),
                           [state](const auto &session) { return session->lastState() == state; });
    };
    if (!waitUntil([&] { return all(S::connected); }, limit)) {
        for (const auto &session : container->sessions())
            reached(*session, S::connected, std::chrono::milliseconds(0));
        FAIL() << "not all connected";
    }
    EXPECT_TRUE(waitUntil([&] { return container->currentState() == SessionContainer::someConnected; }));

    const QByteArray bytes = randomBytes(64 * 1024);
    for (const ReservedPort &port : ports) {
        SCOPED_TRACE(port.port());
        const UniqueFd connection = connectWhenListening(port.port());
        ASSERT_TRUE(connection.isValid());
        EXPECT_TRUE(echoed(connection.get(), bytes) == bytes);
    }

    container->disconnectAll();
    EXPECT_TRUE(waitUntil([&] { return all(S::disconnected); }, limit));
    EXPECT_TRUE(waitUntil([] { return leftovers().isEmpty(); }, limit)) << "left running: " << leftovers().size();
    EXPECT_TRUE(waitUntil([&] { return container->currentState() == SessionContainer::allIdle; }));
}

// A profile from outside with a ProxyCommand, which ssh runs on this computer: the first connect asks, Cancel
// starts nothing, Run connects through it, the next connect asks nothing, and the value changed on another machine
// and brought by the sync folder is asked about again.
TEST_F(TunnelRoad, AnImportedProxyCommandIsAskedAboutOnceAndAgainWhenSyncChangesIt)
{
    const QString nc = QStandardPaths::findExecutable(QStringLiteral("nc"));
    ASSERT_FALSE(nc.isEmpty()) << "netcat is missing: scripts/setup-deps.sh --test installs it";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString syncFolder = work.filePath(QStringLiteral("sync"));
    ASSERT_TRUE(QDir().mkpath(syncFolder));
    // The command leaves a file behind when it runs, then carries ssh to the server.
    const auto proxyCommand = [&](const QString &marker) {
        return QStringLiteral("sh -c 'touch %1; exec %2 %3 %4'")
            .arg(work.filePath(marker), nc, server->host())
            .arg(server->port());
    };
    const auto ran = [&](const QString &marker) { return QFileInfo::exists(work.filePath(marker)); };
    // A run through the proxy command that is stopped ends as a disconnect, with nothing left running.
    const auto disconnectAndRest = [&](TunnelSession &tunnel) {
        tunnel.disconnect();
        return waitUntil([&] { return tunnel.canConnect() && leftovers().isEmpty(); })
               && tunnel.lastState() == S::disconnected;
    };

    SyncedMachine here(*stack, syncFolder);
    ASSERT_TRUE(here.idle());
    test::ScriptedConfirmation::Scope scope;
    test::ScriptedConfirmation &confirmation = *scope.confirmation;
    makeContainer();

    // The import: the entry as another machine's export file holds it.
    QJsonObject entry;
    {
        Profile *made = addProfile(QStringLiteral("Imported Proxy"));
        TextDictionary options = made->safeOptions();
        options.insert(QStringLiteral("ProxyCommand"), proxyCommand(QStringLiteral("first-run")));
        made->setSafeOptions(options);
        entry = exportJSON(*made);
        view().rollback();
    }
    ASSERT_EQ(test::importEntries(view(), QJsonArray{entry}).imported, 1);
    ASSERT_TRUE(here.syncNow()) << "the import was not sent";
    Profile *profile = Profile::named(QStringLiteral("Imported Proxy"), &view());
    ASSERT_TRUE(profile);
    ASSERT_TRUE(waitUntil([&] { return container->session(*profile) != nullptr; }));
    TunnelSession &tunnel = *container->session(*profile);
    QList<SessionState> seen;
    QObject::connect(&tunnel, &SecureSession::lastStateChanged, [&seen](SessionState state) { seen.append(state); });

    // The connect asks about the command that leaves `marker`; Cancel starts nothing: no state, no run, no file.
    const auto askedAndCancelled = [&](const QString &marker) {
        seen.clear();
        const qsizetype asked = confirmation.requests.size();
        const qsizetype runs = logOf(tunnel).count(SecureSession::separatorLine());
        EXPECT_EQ(tunnel.connect(TunnelSession::Confirmation::ask), TunnelSession::ConnectOutcome::asking);
        ASSERT_EQ(confirmation.requests.size(), asked + 1);
        EXPECT_EQ(confirmation.requests.last().options,
                  (LocalCommandOptions{{QStringLiteral("ProxyCommand"), proxyCommand(marker)}}));
        confirmation.answer(false);
        settle();
        EXPECT_TRUE(seen.isEmpty()) << "the session moved";
        EXPECT_EQ(logOf(tunnel).count(SecureSession::separatorLine()), runs) << "a run began";
        EXPECT_FALSE(ran(marker));
        EXPECT_TRUE(leftovers().isEmpty());
    };

    askedAndCancelled(QStringLiteral("first-run"));
    tunnel.connect();
    ASSERT_EQ(confirmation.requests.size(), 2);
    confirmation.answer(true);
    ASSERT_TRUE(reached(tunnel, S::connected));
    EXPECT_TRUE(ran(QStringLiteral("first-run")));
    ASSERT_TRUE(disconnectAndRest(tunnel));

    EXPECT_EQ(tunnel.connect(TunnelSession::Confirmation::ask), TunnelSession::ConnectOutcome::started);
    ASSERT_TRUE(reached(tunnel, S::connected));
    EXPECT_EQ(confirmation.requests.size(), 2);
    ASSERT_TRUE(disconnectAndRest(tunnel));

    // Another machine on the same folder changes the command.
    QTemporaryDir otherFolder;
    ProfileStack otherStack(otherFolder.filePath(QLatin1String(ProfileStack::storeFileName)));
    SyncedMachine other(otherStack, syncFolder);
    ASSERT_TRUE(other.idle());
    Profile *otherCopy = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (otherCopy = Profile::withUUID(profile->uuid(), &otherStack.viewContext())) != nullptr;
    }));
    TextDictionary options = otherCopy->safeOptions();
    options.insert(QStringLiteral("ProxyCommand"), proxyCommand(QStringLiteral("changed-run")));
    otherCopy->setSafeOptions(options);
    otherStack.viewContext().save();
    ASSERT_TRUE(other.syncNow());
    ASSERT_TRUE(here.syncNow());
    ASSERT_TRUE(waitUntil([&] { return !tunnel.unconfirmedLocalCommands().isEmpty(); }))
        << "the change did not arrive";

    askedAndCancelled(QStringLiteral("changed-run"));
    EXPECT_EQ(confirmation.requests.size(), 3);
}

} // namespace
