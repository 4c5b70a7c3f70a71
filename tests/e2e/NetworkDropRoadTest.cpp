// A tunnel whose road to the server falls silent for a while, as a dropped network does, over the whole road: a
// profile's run through a loopback proxy that stops passing anything, then passes again. The first case runs the
// retry delay on the virtual clock; the second lives through a drop of a minute and a half on the real one.
#include "TunnelRoad.h"

#include "LoopbackProxy.h"
#include "Misc/Dispatch/MainQueue.h"

#include <QElapsedTimer>

#include <chrono>

using namespace tarn;
using namespace tarn::test;
using S = SessionState;

namespace {

class NetworkDropRoad : public TunnelRoad
{
protected:
    void SetUp() override
    {
        TunnelRoad::SetUp();
        if (HasFatalFailure())
            return;
        // The server's client config bounds a connect attempt of its own; the runs here get the program's bound.
        const QString config = storeFolder.filePath(QStringLiteral("ssh_config"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(SshServer::clientConfigText({server->knownHostsPath()}, *server, QByteArray()));
        file.close();
        TarnPreferences::shared().setCustomConfigFilePath(config);
    }

    // A tunnel whose profile reaches the server through `road`, with a local forwarding from `port` to `echo`,
    // connected and passing bytes; none when it could not be had (the failure says why).
    TunnelSession *connectedThroughRoad(const QString &name, qint64 retryAttempts)
    {
        road = std::make_unique<LoopbackProxy>(server->port());
        if (road->port() == 0 || port.port() == 0) {
            ADD_FAILURE() << "no free port";
            return nullptr;
        }
        Profile *profile = addProfile(name);
        profile->setPort(road->port());
        profile->setRetryAttempts(retryAttempts);
        TextDictionary options = profile->safeOptions();
        // Behind the proxy the server is known by its own port.
        options.insert(QStringLiteral("HostKeyAlias"),
                       QStringLiteral("[%1]:%2").arg(server->host()).arg(server->port()));
        // The drop is noticed within seconds. ssh bounds its key exchange and login by the same span, so it leaves
        // a busy machine room.
        options.insert(QStringLiteral("ServerAliveInterval"), QStringLiteral("3"));
        options.insert(QStringLiteral("ServerAliveCountMax"), QStringLiteral("3"));
        profile->setSafeOptions(options);
        addForwarding(*profile, ForwardingType::local, port.port(), echo.port());
        view().save();
        TunnelSession &tunnel = makeTunnel(*profile);
        tunnel.connect();
        if (!reached(tunnel, SessionState::connected))
            return nullptr;
        EXPECT_EQ(echoThrough(port.port(), "before"), QByteArray("before"));
        return &tunnel;
    }

    std::unique_ptr<LoopbackProxy> road;
    EchoServer echo;
    const ReservedPort port;
};

int runsOf(const TunnelSession &tunnel)
{
    return int(tunnel.connectionLog()->toPlainText().count(SecureSession::separatorLine()));
}

// An attempt made while nothing answers ends at the bound of its connect, not when ssh's wait for the server's
// banner would (never, as long as the road stays silent), so the first attempt after the road is back connects.
TEST_F(NetworkDropRoad, AnAttemptWhileNothingAnswersEndsAtItsBoundAndTheNextOneConnects)
{
    dispatch::ScopedVirtualClock clock;
    TunnelSession *connected = connectedThroughRoad(QStringLiteral("Dropped"), 2);
    ASSERT_TRUE(connected);
    TunnelSession &tunnel = *connected;

    road->setSilent(true);
    ASSERT_TRUE(reached(tunnel, S::retrying, std::chrono::seconds(60)));
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(waitUntil([&] { return runsOf(tunnel) == 2 && tunnel.lastState() == S::retrying; }))
        << "the attempt in the silence did not end; log:\n"
        << qPrintable(logOf(tunnel));
    EXPECT_TRUE(logOf(tunnel).contains(QStringLiteral("timed out"))) << "ssh gave up at its bound"
        << qPrintable(logOf(tunnel));

    road->setSilent(false);
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(reached(tunnel, S::connected));
    EXPECT_EQ(runsOf(tunnel), 3);
    EXPECT_EQ(echoThrough(port.port(), "after"), QByteArray("after"));

    tunnel.disconnect();
    ASSERT_TRUE(reached(tunnel, S::disconnected));
}

// The road is silent for 90 s of real time while the tunnel retries; whatever attempt runs when it comes back, the
// tunnel is up again within 10 s of its return, and bytes pass.
TEST_F(NetworkDropRoad, ATunnelIsBackWithinTenSecondsOfARoadSilentForAMinuteAndAHalf)
{
    constexpr auto silence = std::chrono::seconds(90);
    constexpr auto backWithin = std::chrono::seconds(10);
    // Enough retries for every attempt the silence takes.
    TunnelSession *connected = connectedThroughRoad(QStringLiteral("Long drop"), 100);
    ASSERT_TRUE(connected);
    TunnelSession &tunnel = *connected;

    road->setSilent(true);
    QElapsedTimer silent;
    silent.start();
    ASSERT_TRUE(reached(tunnel, S::retrying, std::chrono::seconds(60)));
    // Nothing gets through meanwhile; the attempts end at their bound and the next ones follow.
    bool connectedMeanwhile = false;
    waitUntil(
        [&] {
            connectedMeanwhile = connectedMeanwhile || tunnel.lastState() == S::connected;
            return std::chrono::milliseconds(silent.elapsed()) >= silence;
        },
        silence + std::chrono::seconds(10));
    EXPECT_FALSE(connectedMeanwhile);
    EXPECT_GE(runsOf(tunnel), 5) << "the attempts in the silence did not end at their bound; log:\n"
                                  << qPrintable(logOf(tunnel));
    EXPECT_TRUE(tunnel.isDownAndRetrying());

    road->setSilent(false);
    ASSERT_TRUE(reached(tunnel, S::connected, backWithin));
    EXPECT_EQ(echoThrough(port.port(), "after"), QByteArray("after"));
    EXPECT_GT(tunnel.retryRemains(), 0);

    tunnel.disconnect();
    ASSERT_TRUE(reached(tunnel, S::disconnected));
}

} // namespace
