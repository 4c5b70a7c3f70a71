// Forwardings that cannot be set up, over the whole road: Debian's ssh meets a port that a program of this machine
// already listens on, or a server that refuses a remote forwarding, and the session has to say which and why.
#include "TunnelRoad.h"

#include "Misc/Dispatch/MainQueue.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/mainwindow/ProfileRowText.h"
#include "TarnTunnel/session/StatusImages.h"
#include "TarnTunnel/shell/StatusMenu.h"

#include <QAction>
#include <QMenu>

#include <array>
#include <chrono>
#include <optional>

using namespace tarn;
using namespace tarn::test;
using S = SessionState;
using Key = SshServer::ClientKey;

namespace {

using ForwardingFailureRoad = Road;
using ForwardingMarkRoad = TunnelRoad;

QString takenLocalPort(quint16 taken)
{
    return QStringLiteral("Could not listen on 127.0.0.1:%1: Address already in use").arg(taken);
}

QString refusedRemotePort(quint16 taken, quint16 target)
{
    return QStringLiteral("The server refused the remote forwarding from 127.0.0.1:%1 to 127.0.0.1:%2.")
        .arg(taken)
        .arg(target);
}

// A local and a remote forwarding of the taken port, each with ssh's reason as the session words it.
struct FailingForwarding
{
    const char *name;
    QString option;
    QString status;
};

std::array<FailingForwarding, 2> failingForwardings(quint16 taken, quint16 target)
{
    return {{{"local", QStringLiteral("-L"), takenLocalPort(taken)},
             {"remote", QStringLiteral("-R"), refusedRemotePort(taken, target)}}};
}

// The status names the forwarding and ssh's reason. (Without retries here: a port taken for a while is retried as
// any broken connection is, which the retry road shows.)
TEST_F(ForwardingFailureRoad, ATakenPortEndsTheRunWithTheForwardingAndTheReason)
{
    dispatch::ScopedVirtualClock clock;
    EchoServer target;
    // Another program's listener on the port the forwarding asks for. The server runs on this machine, so the
    // same listener makes it refuse a remote forwarding on that port.
    EchoServer taken;
    ASSERT_NE(taken.port(), 0);
    const QString forwarding = QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(taken.port()).arg(target.port());
    const auto rows = failingForwardings(taken.port(), target.port());
    for (const FailingForwarding &row : rows) {
        SCOPED_TRACE(row.name);
        session.reset();
        log.clear();
        states.clear();
        notifications.clear();
        // As a profile runs it: ssh ends when a forwarding cannot be set up.
        makeSession(arguments(Key::Plain, {QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                                           row.option, forwarding}),
                    0);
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

// A profile brought in from elsewhere may lack ExitOnForwardFailure: ssh stays up without the forwarding, and the
// session, connected, still says which forwarding is missing and why (the row and the information pane show it).
TEST_F(ForwardingFailureRoad, AForwardingMissingWhileSshStaysUpIsSaid)
{
    EchoServer target;
    EchoServer taken;
    ASSERT_NE(taken.port(), 0);
    const QString forwarding = QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(taken.port()).arg(target.port());
    const auto rows = failingForwardings(taken.port(), target.port());
    for (const FailingForwarding &row : rows) {
        SCOPED_TRACE(row.name);
        session.reset();
        log.clear();
        states.clear();
        makeSession(arguments(Key::Plain, {row.option, forwarding}), 2);
        session->connect();
        ASSERT_TRUE(reach(S::connected));
        // The server answers a remote forwarding after ssh has connected.
        EXPECT_TRUE(waitUntil([&] { return session->lastErrorMessage() == row.status; }))
            << qPrintable(logText());
        EXPECT_EQ(session->lastState(), S::connected);
        EXPECT_EQ(failureText(*session), row.status);

        session->disconnect();
        ASSERT_TRUE(reach(S::disconnected));
        EXPECT_EQ(failureText(*session), QString());
    }
}

// A tunnel that is up without its only forwarding is not shown as plainly connected: its row and its tray item carry
// the mark with ssh's reason, and a run that gets the forwarding clears it.
TEST_F(ForwardingMarkRoad, ATunnelUpWithoutItsForwardingIsMarkedUntilARunSetsItUp)
{
    makeContainer();
    EchoServer target;
    std::optional<EchoServer> taken(std::in_place);
    const quint16 port = taken->port();
    ASSERT_NE(port, 0);
    Profile *profile = addProfile(QStringLiteral("Mark Road"));
    TextDictionary options = profile->safeOptions();
    options.remove(QStringLiteral("ExitOnForwardFailure"));
    profile->setSafeOptions(options);
    addForwarding(*profile, ForwardingType::local, port, target.port());
    view().save();
    ASSERT_TRUE(waitUntil([&] { return container->session(*profile) != nullptr; }));

    AppEvents events;
    ProfileListWidget list(*stack, *container, events);
    StatusMenu tray(view(), *container, {}, true);
    const QUuid uuid = profile->uuid();
    const auto row = [&] { return list.model()->indexOfProfile(uuid); };
    const auto dot = [&] { return qvariant_cast<QIcon>(row().data(Qt::DecorationRole)).cacheKey(); };
    const auto tip = [&] { return row().data(Qt::ToolTipRole).toString(); };
    const auto trayItem = [&]() -> QAction * {
        for (QAction *action : tray.menu()->actions()) {
            if (action->text().startsWith(QStringLiteral("Mark Road")))
                return action;
        }
        return nullptr;
    };
    ASSERT_NE(trayItem(), nullptr);

    TunnelSession &tunnel = connectedInContainer(*profile);
    const QString reason = takenLocalPort(port);
    ASSERT_TRUE(waitUntil([&] { return tunnel.lastErrorMessage() == reason; })) << qPrintable(logOf(tunnel));
    EXPECT_EQ(tunnel.lastState(), S::connected);
    EXPECT_TRUE(waitUntil([&] { return dot() == statusShortfallImage().cacheKey(); }));
    EXPECT_EQ(tip(), reason);
    ASSERT_NE(trayItem(), nullptr);
    EXPECT_EQ(trayItem()->icon().cacheKey(), dot());
    EXPECT_TRUE(trayItem()->text().contains(reason)) << qPrintable(trayItem()->text());

    // ssh does not try a local forwarding again: the next run, with the port free, sets it up.
    taken.reset();
    tunnel.disconnect();
    ASSERT_TRUE(reached(tunnel, S::disconnected));
    tunnel.connect();
    ASSERT_TRUE(reached(tunnel, S::connected));
    EXPECT_EQ(echoThrough(port, "through"), QByteArray("through")) << qPrintable(logOf(tunnel));
    EXPECT_TRUE(waitUntil([&] { return dot() == statusAvailableImage().cacheKey(); }));
    EXPECT_EQ(tip(), QString());
    ASSERT_NE(trayItem(), nullptr);
    EXPECT_EQ(trayItem()->icon().cacheKey(), statusAvailableImage().cacheKey());
    EXPECT_EQ(trayItem()->text(), QStringLiteral("Mark Road"));
}

} // namespace
