// Runs that end short of a connection, over the whole road: which of them are retried, and what the user is told
// when the retries stop. Where a jump host is needed, the program's sshd is the jump host and a server of the test's
// own the target. The retry delay runs on the virtual clock.
#include "Road.h"

#include "Misc/Dispatch/MainQueue.h"
#include "TarnTunnel/session/TarnNotifications.h"
#include "tests/Platform/Notifications/FakeNotificationServer.h"

#include <QFile>

#include <chrono>
#include <optional>

using namespace tarn;
using namespace tarn::test;
using tarn::notifications::test::FakeNotificationServer;
using S = SessionState;
using Key = SshServer::ClientKey;

namespace {

class RetryRoad : public Road
{
protected:
    void SetUp() override
    {
        Road::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(target.start()) << qPrintable(target.error());
        ASSERT_NE(echo.port(), 0);
        // One client config for both servers: each one's host key, and the jump host under its alias.
        const QByteArray config = SshServer::clientConfigText({server->knownHostsPath(), target.knownHostsPath()}, *server);
        QFile file(configPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(config) == config.size());
    }

    QString configPath() const { return folder.filePath(QStringLiteral("ssh_config")); }

    // ssh's words for the target through the jump host, with the target's `key` and these forwardings.
    QStringList throughJumpHost(const QStringList &forwardings) const
    {
        const QString jump = QStringLiteral("%1@%2:%3").arg(server->userName(), SshServer::jumpHostAlias()).arg(server->port());
        return QStringList{QStringLiteral("-N"), QStringLiteral("-F"), configPath(), QStringLiteral("-o"),
                           QStringLiteral("ExitOnForwardFailure=yes"), QStringLiteral("-J"), jump}
               + forwardings
               + QStringList{QStringLiteral("-p"), QString::number(target.port()), QStringLiteral("-l"),
                             target.userName(), QStringLiteral("-i"), target.clientKeyPath(Key::Plain),
                             QStringLiteral("--"), target.host()};
    }

    QString localForwarding() const
    {
        return QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(local.port()).arg(echo.port());
    }

    // The session's runs so far, and it waits for the next retry.
    bool retryingAfterRun(int run)
    {
        if (waitUntil([&] { return runs() == run && session->lastState() == S::retrying; }))
            return true;
        ADD_FAILURE() << "run " << runs() << " ended in state " << int(session->lastState()) << "; log:\n"
                      << qPrintable(logText());
        return false;
    }

    dispatch::ScopedVirtualClock clock;
    QTemporaryDir folder;
    SshServer target;
    EchoServer echo;
    ReservedPort local;
};

// The target restarts behind the jump host: while it is down the jump host still lets the run in, and only the
// target is out of reach, which a retry mends once it is back.
TEST_F(RetryRoad, ATargetRestartedBehindTheJumpHostIsRetriedUntilItIsBack)
{
    makeSession(throughJumpHost({QStringLiteral("-L"), localForwarding()}), 5);
    session->connect();
    ASSERT_TRUE(reach(S::connected));
    ASSERT_EQ(echoThrough(local.port(), "before"), QByteArray("before"));

    target.kill();
    ASSERT_TRUE(retryingAfterRun(1));
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(retryingAfterRun(2)) << "the jump host let the run in; the target was out of reach";

    ASSERT_TRUE(target.start()) << qPrintable(target.error());
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(reach(S::connected));
    EXPECT_EQ(echoThrough(local.port(), "after"), QByteArray("after"));
    EXPECT_EQ(runs(), 3);
    EXPECT_EQ(notifications, (QStringList{QStringLiteral("Connected"), QStringLiteral("Connection Interrupted"),
                                          QStringLiteral("Connection Restored")}));
}

// The server still holds the listen port of a remote forwarding (its session of a dropped connection keeps it a
// while): it refuses the forwarding, and the runs are retried until the port is free.
TEST_F(RetryRoad, ARemoteForwardingTheServerStillHoldsIsRetriedUntilThePortIsFree)
{
    std::optional<EchoServer> held(std::in_place);
    const quint16 port = held->port();
    ASSERT_NE(port, 0);
    makeSession(arguments(Key::Plain, {QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                                       QStringLiteral("-R"),
                                       QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(port).arg(echo.port())}),
                5);
    session->connect();
    ASSERT_TRUE(retryingAfterRun(1));
    EXPECT_EQ(session->statusSummary(), description(S::retrying));
    EXPECT_TRUE(session->failureReason().value_or(QString()).contains(QStringLiteral("refused the remote forwarding")))
        << qPrintable(logText());
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(retryingAfterRun(2));

    held.reset();
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(reach(S::connected));
    EXPECT_EQ(echoThrough(port, "remote"), QByteArray("remote"));
    EXPECT_EQ(notifications, (QStringList{QStringLiteral("Connect Failed"), QStringLiteral("Connection Restored")}));
}

// A connected tunnel whose key the target no longer takes: the retry after the drop is refused, nothing more is
// tried, and the user is told once that the retries stopped, on the desktop's notification server.
TEST_F(RetryRoad, ALoginTheTargetRefusesStopsTheRetriesAndIsToldOnce)
{
    FakeNotificationServer notificationServer(bus->connection(QStringLiteral("notification-server")));
    ASSERT_TRUE(notificationServer.start());
    TarnNotifications desktop(bus->connection(QStringLiteral("notification-client")));
    desktop.setFrontmostTest([] { return false; });
    makeSession(throughJumpHost({QStringLiteral("-L"), localForwarding()}), 5,
                [&](const QString &subtitle, const QUuid &identifier, const QUuid &sessionUUID, const QString &title) {
                    desktop.post(subtitle, identifier, sessionUUID, title);
                });
    const auto told = [&] {
        QStringList summaries;
        for (const auto &call : notificationServer.notifyCalls)
            summaries.append(call.summary);
        return summaries;
    };
    session->connect();
    ASSERT_TRUE(reach(S::connected));

    target.kill();
    QFile authorized(target.folder() + QStringLiteral("/authorized_keys"));
    ASSERT_TRUE(authorized.open(QIODevice::WriteOnly | QIODevice::Truncate));
    authorized.close();
    ASSERT_TRUE(target.start()) << qPrintable(target.error());
    ASSERT_TRUE(retryingAfterRun(1));
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(waitUntil([&] { return runs() == 2 && session->lastState() == S::abnormalDisconnect; }))
        << qPrintable(logText());
    EXPECT_TRUE(session->statusSummary().contains(QStringLiteral("Permission denied"))) << qPrintable(logText());

    const QStringList expected{QStringLiteral("Connected"), QStringLiteral("Connection Interrupted"),
                               QStringLiteral("Retrying Stopped")};
    EXPECT_TRUE(waitUntil([&] { return told().size() >= expected.size(); })) << qPrintable(told().join(u','));
    settle();
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    settle();
    EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(told(), expected);
    // The stop says why, below the tunnel's name.
    EXPECT_EQ(notificationServer.notifyCalls.last().body,
              QStringLiteral("\u2068e2e\u2069\nThe server refused the login."));
}

} // namespace
