// A tunnel whose road to the server falls silent for a while, as a dropped network does, over the whole road: a
// profile's run through a loopback proxy that stops passing anything, then passes again. The retry delay runs on the
// virtual clock.
#include "TunnelRoad.h"

#include "LoopbackProxy.h"
#include "Misc/Dispatch/MainQueue.h"

#include <chrono>

using namespace tarn;
using namespace tarn::test;
using S = SessionState;

namespace {

using NetworkDropRoad = TunnelRoad;

int runsOf(const TunnelSession &tunnel)
{
    return int(tunnel.connectionLog()->toPlainText().count(SecureSession::separatorLine()));
}

// An attempt made while nothing answers ends at the bound of its connect, not when ssh's wait for the server's
// banner would (never, as long as the road stays silent), so the first attempt after the road is back connects.
TEST_F(NetworkDropRoad, AnAttemptWhileNothingAnswersEndsAtItsBoundAndTheNextOneConnects)
{
    dispatch::ScopedVirtualClock clock;
    LoopbackProxy road(server->port());
    ASSERT_NE(road.port(), 0);
    EchoServer echo;
    const ReservedPort port;
    ASSERT_NE(port.port(), 0);
    Profile *profile = addProfile(QStringLiteral("Dropped"));
    profile->setPort(road.port());
    TextDictionary options = profile->safeOptions();
    // Behind the proxy the server is known by its own port.
    options.insert(QStringLiteral("HostKeyAlias"), QStringLiteral("[%1]:%2").arg(server->host()).arg(server->port()));
    // The drop is noticed within seconds. ssh bounds its key exchange and login by the same span, so it leaves a
    // busy machine room.
    options.insert(QStringLiteral("ServerAliveInterval"), QStringLiteral("3"));
    options.insert(QStringLiteral("ServerAliveCountMax"), QStringLiteral("3"));
    profile->setSafeOptions(options);
    addForwarding(*profile, ForwardingType::local, port.port(), echo.port());
    view().save();
    TunnelSession &tunnel = makeTunnel(*profile);
    tunnel.connect();
    ASSERT_TRUE(reached(tunnel, S::connected));
    ASSERT_EQ(echoThrough(port.port(), "before"), QByteArray("before"));

    road.setSilent(true);
    ASSERT_TRUE(reached(tunnel, S::retrying, std::chrono::seconds(60)));
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(waitUntil([&] { return runsOf(tunnel) == 2 && tunnel.lastState() == S::retrying; }))
        << "the attempt in the silence did not end; log:\n"
        << qPrintable(logOf(tunnel));
    EXPECT_TRUE(logOf(tunnel).contains(QStringLiteral("timed out"))) << "ssh gave up at its bound"
        << qPrintable(logOf(tunnel));

    road.setSilent(false);
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    ASSERT_TRUE(reached(tunnel, S::connected));
    EXPECT_EQ(runsOf(tunnel), 3);
    EXPECT_EQ(echoThrough(port.port(), "after"), QByteArray("after"));

    tunnel.disconnect();
    ASSERT_TRUE(reached(tunnel, S::disconnected));
}

} // namespace
