// The notification client against a fake notification server of ours on a private session bus.
#include "Platform/Notifications/NotificationCenter.h"

#include "SessionBus.h"
#include "TestSupport.h"
#include "tests/Platform/Notifications/FakeNotificationServer.h"

#include <QDBusMessage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace tarn::notifications;
using tarn::notifications::test::FakeNotificationServer;
using tarn::test::waitUntil;

namespace {

// Builds a request with the default action key and a "Show" action. The identifier is what the
// center maps to the server's id, and the summary lets tests tell calls apart in notifyCalls.
NotificationRequest request(const QString &identifier, const QString &summary = QStringLiteral("Connected"))
{
    NotificationRequest r;
    r.identifier = identifier;
    r.summary = summary;
    r.actions = {QLatin1String(defaultActionKey), QStringLiteral("Show")};
    return r;
}

class NotificationCenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test needs the private bus. The server and the client get separate named
        // connections on it, so the center reaches the fake across the bus. The server is created
        // but not started; tests that need it call start.
        ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
        server = std::make_unique<FakeNotificationServer>(bus.connection(QStringLiteral("server")));
        center = std::make_unique<NotificationCenter>(bus.connection(QStringLiteral("client")),
                                                      QStringLiteral("Tarn Tunnel"));
    }

    // Runs checkAuthorization and spins the loop until the callback fires. The result stays
    // nullopt only if waitUntil gives up, and then EXPECT_TRUE also fails the test.
    std::optional<bool> authorization()
    {
        std::optional<bool> result;
        center->checkAuthorization([&](bool authorized) { result = authorized; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result;
    }

    // Posts and waits until the server has answered.
    void postAndWait(const NotificationRequest &r)
    {
        // Waiting for both a nonzero serverId and one more recorded call makes sure the reply has
        // reached the center, not just that the call reached the server.
        const qsizetype before = server->notifyCalls.size();
        center->post(r);
        ASSERT_TRUE(waitUntil([&] { return center->serverId(r.identifier) != 0 && server->notifyCalls.size() > before; }));
    }

    tarn::test::SessionBus bus;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<NotificationCenter> center;
};

TEST_F(NotificationCenterTest, AuthorizedOnlyWhileAServerAnswers)
{
    // Before start nobody owns the service name, so the check answers false. After stopServing the
    // name is free again and the answer goes back to false.
    EXPECT_EQ(authorization(), false);

    ASSERT_TRUE(server->start());
    EXPECT_EQ(authorization(), true);

    server->stopServing();
    EXPECT_EQ(authorization(), false);
}

TEST(NotificationCenterWithoutBusTest, AnswersNotAuthorizedAndDropsPosts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QStringLiteral("tarn-test-no-bus");
    // The address points at a socket path in an empty temporary directory, so the connection
    // fails. The center must still answer both callbacks rather than leave them pending, and it
    // must drop the post.
    QDBusConnection noBus =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")), name);
    ASSERT_FALSE(noBus.isConnected());
    {
        NotificationCenter center(noBus, QStringLiteral("Tarn Tunnel"));
        std::optional<bool> authorized;
        center.checkAuthorization([&](bool answer) { authorized = answer; });
        std::optional<std::optional<QStringList>> capabilities;
        center.fetchCapabilities([&](std::optional<QStringList> answer) { capabilities = answer; });
        center.post(request(QStringLiteral("a")));
        EXPECT_TRUE(waitUntil([&] { return authorized.has_value() && capabilities.has_value(); }));
        EXPECT_EQ(authorized, false);
        ASSERT_TRUE(capabilities.has_value());
        EXPECT_EQ(*capabilities, std::nullopt);
        EXPECT_EQ(center.serverId(QStringLiteral("a")), 0u);
    }
    // The named connection stays registered with Qt until disconnectFromBus, which runs after the
    // center that used it is destroyed.
    QDBusConnection::disconnectFromBus(name);
}

TEST_F(NotificationCenterTest, CapabilitiesComeFromTheServer)
{
    std::optional<std::optional<QStringList>> result;
    center->fetchCapabilities([&](std::optional<QStringList> capabilities) { result = capabilities; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // With no server, capabilities come back as nullopt rather than as an empty list.
    EXPECT_EQ(*result, std::nullopt);

    ASSERT_TRUE(server->start());
    result.reset();
    center->fetchCapabilities([&](std::optional<QStringList> capabilities) { result = capabilities; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // These are the fake's default capabilities, so the answer really came from the server.
    EXPECT_EQ(*result, (QStringList{QStringLiteral("actions"), QStringLiteral("body")}));
}

TEST_F(NotificationCenterTest, NotifyCarriesTheWholeRequest)
{
    ASSERT_TRUE(server->start());
    NotificationRequest r = request(QStringLiteral("6f1c0d0e-1111-4222-8333-944445555666"), QStringLiteral("web"));
    r.body = QStringLiteral("Tunnel <b>up</b> & running");
    r.appIcon = QStringLiteral("io.tarnssh.tunnel");
    r.hints = {{QStringLiteral("desktop-entry"), QStringLiteral("io.tarnssh.tunnel")},
               {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
               {QStringLiteral("transient"), true}};
    r.expireTimeout = 0;
    postAndWait(r);

    ASSERT_EQ(server->notifyCalls.size(), 1);
    const FakeNotificationServer::NotifyCall &call = server->notifyCalls[0];
    EXPECT_EQ(call.appName, QStringLiteral("Tarn Tunnel"));
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.appIcon, r.appIcon);
    EXPECT_EQ(call.summary, r.summary);
    EXPECT_EQ(call.body, r.body);
    // The default action key goes out on the wire as "default", ahead of the request's own action.
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Show")}));
    EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("io.tarnssh.tunnel"));
    EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(1));
    EXPECT_EQ(call.hints.value(QStringLiteral("transient")).toBool(), true);
    EXPECT_EQ(call.expireTimeout, 0);
    // The center keeps the id the server returned, under the request's identifier.
    EXPECT_EQ(center->serverId(r.identifier), call.returnedId);
}

TEST_F(NotificationCenterTest, ALaterRequestWithTheSameIdentifierReplacesTheEarlierOne)
{
    ASSERT_TRUE(server->start());
    // Posting a, then b, then a again: the third Notify carries a's first id as replacesId, while
    // b gets a fresh id of its own.
    postAndWait(request(QStringLiteral("a"), QStringLiteral("a 1")));
    postAndWait(request(QStringLiteral("b"), QStringLiteral("b 1")));
    postAndWait(request(QStringLiteral("a"), QStringLiteral("a 2")));

    ASSERT_EQ(server->notifyCalls.size(), 3);
    const uint idA = server->notifyCalls[0].returnedId;
    EXPECT_EQ(server->notifyCalls[1].replacesId, 0u);
    EXPECT_EQ(server->notifyCalls[2].replacesId, idA);
    EXPECT_EQ(server->notifyCalls[2].summary, QStringLiteral("a 2"));
    EXPECT_NE(server->notifyCalls[1].returnedId, idA);
}

TEST_F(NotificationCenterTest, RequestsMadeBeforeTheServerAnsweredStillReplace)
{
    ASSERT_TRUE(server->start());
    // Three posts in one go: the first is on its way, the later two wait for its id; only the newest is sent on.
    center->post(request(QStringLiteral("a"), QStringLiteral("a 1")));
    center->post(request(QStringLiteral("a"), QStringLiteral("a 2")));
    center->post(request(QStringLiteral("a"), QStringLiteral("a 3")));
    // serverId can turn nonzero as soon as the first reply arrives, before the second Notify is
    // recorded; the size check waits for both.
    ASSERT_TRUE(waitUntil([&] { return server->notifyCalls.size() == 2 && center->serverId(QStringLiteral("a")) != 0; }));
    // Once a later call of ours is answered, the server has seen every Notify sent before it.
    bool answered = false;
    center->fetchCapabilities([&](const std::optional<QStringList> &) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));

    // After that round trip any third Notify would already be recorded, so a size of 2 shows "a 2"
    // was never sent.
    ASSERT_EQ(server->notifyCalls.size(), 2);
    EXPECT_EQ(server->notifyCalls[0].replacesId, 0u);
    EXPECT_EQ(server->notifyCalls[1].replacesId, server->notifyCalls[0].returnedId);
    EXPECT_EQ(server->notifyCalls[1].summary, QStringLiteral("a 3"));
}

TEST_F(NotificationCenterTest, ClicksComeBackWithTheIdentifierFromTheServerOnly)
{
    ASSERT_TRUE(server->start());
    postAndWait(request(QStringLiteral("tunnel-1")));
    const uint id = center->serverId(QStringLiteral("tunnel-1"));
    // The spy records every actionInvoked emission from here on, with its identifier and action
    // key as arguments.
    QSignalSpy clicks(center.get(), &NotificationCenter::actionInvoked);

    // The same signal from another program on the bus, and one for a notification that is not ours.
    QDBusConnection other = bus.connection(QStringLiteral("other"));
    // This has the same path, interface and member as the server's signal but comes from another
    // connection, so only a sender check can reject it.
    QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    forged << id << QStringLiteral("default");
    ASSERT_TRUE(other.send(forged));
    // A round trip to the bus after it: the bus has passed the forged signal on before the server's signals below,
    // and our connection delivers what it gets in order.
    other.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    // id + 100 is an id the center never got, so it must be ignored even though it comes from the
    // real server. Only the last signal may produce a click.
    server->emitActionInvoked(id + 100, QStringLiteral("default"));
    server->emitActionInvoked(id, QStringLiteral("default"));

    ASSERT_TRUE(waitUntil([&] { return !clicks.isEmpty(); }));
    // Exactly one click: the forged signal and the unknown id both produced nothing.
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0][0].toString(), QStringLiteral("tunnel-1"));
    EXPECT_EQ(clicks[0][1].toString(), QStringLiteral("default"));
}

TEST_F(NotificationCenterTest, AClosedNotificationIsReportedAndNotReplacedLater)
{
    ASSERT_TRUE(server->start());
    postAndWait(request(QStringLiteral("tunnel-1")));
    QSignalSpy closings(center.get(), &NotificationCenter::closed);

    // Reason 2 must reach the closed signal unchanged.
    server->emitNotificationClosed(center->serverId(QStringLiteral("tunnel-1")), 2);
    ASSERT_TRUE(waitUntil([&] { return !closings.isEmpty(); }));
    EXPECT_EQ(closings[0][0].toString(), QStringLiteral("tunnel-1"));
    EXPECT_EQ(closings[0][1].toUInt(), 2u);
    // The close drops the mapping, so the next post with the same identifier starts fresh, with
    // replacesId 0.
    EXPECT_EQ(center->serverId(QStringLiteral("tunnel-1")), 0u);

    postAndWait(request(QStringLiteral("tunnel-1")));
    EXPECT_EQ(server->notifyCalls.last().replacesId, 0u);
}

TEST_F(NotificationCenterTest, WithdrawTakesTheNotificationOffTheScreen)
{
    ASSERT_TRUE(server->start());
    postAndWait(request(QStringLiteral("shown")));
    const uint shownId = center->serverId(QStringLiteral("shown"));
    // "shown" already has an id, so withdraw can ask the server to close it at once.
    center->withdraw(QStringLiteral("shown"));

    // Withdrawn while its request is on the way: closed as soon as the server has given it an id.
    center->post(request(QStringLiteral("on-the-way")));
    // "on-the-way" has no id yet, so its CloseNotification can only follow the Notify reply; that
    // is why it comes second in closeCalls.
    center->withdraw(QStringLiteral("on-the-way"));

    // The fake's CloseNotification also records each id, so two entries mean both withdrawals
    // reached the server.
    ASSERT_TRUE(waitUntil([&] { return server->closeCalls.size() == 2; }));
    EXPECT_EQ(server->closeCalls[0], shownId);
    EXPECT_EQ(server->closeCalls[1], server->notifyCalls.last().returnedId);
    EXPECT_EQ(center->serverId(QStringLiteral("shown")), 0u);
    EXPECT_EQ(center->serverId(QStringLiteral("on-the-way")), 0u);
}

TEST_F(NotificationCenterTest, ARefusedRequestLeavesTheNextOneWorking)
{
    ASSERT_TRUE(server->start());
    // The first Notify is answered with an error. The second, queued behind it, must still go out,
    // and with replacesId 0 because the refused one never got an id.
    server->failingSummary = QStringLiteral("refused");
    center->post(request(QStringLiteral("a"), QStringLiteral("refused")));
    center->post(request(QStringLiteral("a"), QStringLiteral("accepted")));
    ASSERT_TRUE(waitUntil([&] { return center->serverId(QStringLiteral("a")) != 0; }));

    ASSERT_EQ(server->notifyCalls.size(), 2);
    EXPECT_EQ(server->notifyCalls[1].replacesId, 0u);
    EXPECT_EQ(center->serverId(QStringLiteral("a")), server->notifyCalls[1].returnedId);
}

} // namespace
