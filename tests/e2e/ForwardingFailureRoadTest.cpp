// Forwardings that cannot be set up, over the whole road: Debian's ssh meets a port that a program of this machine
// already listens on, or a server that refuses a remote forwarding, and the session has to say which and why.
#include "Road.h"

#include "Misc/Dispatch/MainQueue.h"

#include <chrono>

using namespace tarn;
using namespace tarn::test;
using S = SessionState;
using Key = SshServer::ClientKey;

namespace {

using ForwardingFailureRoad = Road;

// The status names the forwarding and ssh's reason, and the run is not retried: a retry would only meet the same
// taken port.
TEST_F(ForwardingFailureRoad, ATakenPortEndsTheRunOnceWithTheForwardingAndTheReason)
{
    dispatch::ScopedVirtualClock clock;
    EchoServer target;
    // Another program's listener on the port the forwarding asks for. The server runs on this machine, so the
    // same listener makes it refuse a remote forwarding on that port.
    EchoServer taken;
    ASSERT_NE(taken.port(), 0);
    const QString forwarding = QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(taken.port()).arg(target.port());
    struct Row
    {
        const char *name;
        QString option;
        QString status;
    };
    const Row rows[] = {
        {"local", QStringLiteral("-L"),
         QStringLiteral("Could not listen on 127.0.0.1:%1: Address already in use").arg(taken.port())},
        {"remote", QStringLiteral("-R"),
         QStringLiteral("The server refused the remote forwarding from 127.0.0.1:%1 to 127.0.0.1:%2.")
             .arg(taken.port())
             .arg(target.port())},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        session.reset();
        log.clear();
        states.clear();
        notifications.clear();
        // As a profile runs it: ssh ends when a forwarding cannot be set up.
        makeSession(arguments(Key::Plain, {QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                                           row.option, forwarding}),
                    2);
        session->connect();
        ASSERT_TRUE(reach(S::abnormalDisconnect));
        EXPECT_EQ(session->statusSummary(), row.status) << qPrintable(logText());
        EXPECT_TRUE(logText().contains(row.status));

        settle();
        clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
        settle();
        EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
        EXPECT_EQ(states, (QList<S>{S::connecting, S::authenticating, S::abnormalDisconnect}));
        EXPECT_EQ(runs(), 1);
        EXPECT_EQ(notifications, QStringList{QStringLiteral("Connect Failed")});
    }
}

} // namespace
