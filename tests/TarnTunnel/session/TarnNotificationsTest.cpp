// The tunnels' notifications against a fake notification server on a private session bus.
#include "TarnTunnel/session/TarnNotifications.h"

#include "SessionBus.h"
#include "TestSupport.h"
#include "tests/Platform/Notifications/FakeNotificationServer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace tarn;
using tarn::notifications::test::FakeNotificationServer;
using tarn::test::waitUntil;

namespace {

// Two fixed, distinct identifiers, so each test can tell one tunnel's notifications from the
// other's.
const QUuid web = QUuid::fromString(QStringLiteral("6f1c0d0e-1111-4222-8333-944445555666"));
const QUuid db = QUuid::fromString(QStringLiteral("0a0b0c0d-aaaa-4bbb-8ccc-dddddddddddd"));

// A private session bus carries two connections: one for the fake server and one for the client
// under test.
class TarnNotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a running private bus nothing below can work; the bus's error text is printed
        // with the failure.
        ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
        // The server is created but not started here; each test starts it, so the first test can
        // post while nothing answers.
        server = std::make_unique<FakeNotificationServer>(bus.connection(QStringLiteral("server")));
        notifications = std::make_unique<TarnNotifications>(bus.connection(QStringLiteral("client")));
        // The callback reads the member on each call, so a test can flip frontmost between posts.
        notifications->setFrontmostTest([this] { return frontmost; });
    }

    // Posts as the session engine does and waits for the verdict.
    bool post(const QUuid &uuid, const QString &name, const QString &title = QStringLiteral("Connected"))
    {
        std::optional<bool> posted;
        // The same uuid is passed as both the notification's identifier and the session. The
        // callback receives whether the notification was shown.
        notifications->post(name, uuid, uuid, title, std::nullopt, [&](bool shown) { posted = shown; });
        // EXPECT rather than ASSERT because the helper returns a value; value_or(false) turns a
        // timeout into "not shown".
        EXPECT_TRUE(waitUntil([&] { return posted.has_value(); }));
        return posted.value_or(false);
    }

    void waitForNotifyCalls(qsizetype count)
    {
        // Waits until at least count calls have arrived, then requires exactly count, so a surplus
        // Notify call fails the test.
        ASSERT_TRUE(waitUntil([&] { return server->notifyCalls.size() >= count; }));
        ASSERT_EQ(server->notifyCalls.size(), count);
    }

    tarn::test::SessionBus bus;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<TarnNotifications> notifications;
    bool frontmost = false;
};

TEST_F(TarnNotificationsTest, DroppedWithoutAServerPostedOnceOneAnswers)
{
    // With no server registered yet, the post reports that it was not shown.
    EXPECT_FALSE(post(web, QStringLiteral("web")));

    ASSERT_TRUE(server->start());
    EXPECT_TRUE(post(web, QStringLiteral("web"), QStringLiteral("Disconnected")));
    waitForNotifyCalls(1);
    const FakeNotificationServer::NotifyCall &call = server->notifyCalls[0];
    EXPECT_EQ(call.summary, QStringLiteral("Disconnected"));
    EXPECT_EQ(call.body, QStringLiteral("web"));
    // Under the freedesktop notification spec, a replaces_id of 0 asks for a new notification.
    EXPECT_EQ(call.replacesId, 0u);
    // The first action is "default", the key the spec uses for activating the notification itself.
    EXPECT_EQ(call.actions.value(0), QStringLiteral("default"));
}

TEST_F(TarnNotificationsTest, OneNotificationPerIdentifier)
{
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(post(web, QStringLiteral("web")));
    waitForNotifyCalls(1);
    const uint first = server->notifyCalls[0].returnedId;
    // The server's reply arrives asynchronously. Waiting until the client has recorded web's
    // server id ensures the later post for web can name the notification it replaces.
    ASSERT_TRUE(waitUntil([&] { return notifications->notificationCenter().serverId(TarnNotifications::uuidText(web)) == first; }));

    ASSERT_TRUE(post(db, QStringLiteral("db")));
    ASSERT_TRUE(post(web, QStringLiteral("web"), QStringLiteral("Disconnected")));
    waitForNotifyCalls(3);
    EXPECT_EQ(server->notifyCalls[1].replacesId, 0u) << "another tunnel gets a notification of its own";
    EXPECT_EQ(server->notifyCalls[2].replacesId, first) << "the same tunnel's earlier one is replaced";
}

TEST_F(TarnNotificationsTest, KeptOffTheScreenWhileFrontmostUnlessTheirIdentifierIsShownThen)
{
    ASSERT_TRUE(server->start());
    frontmost = true;
    // While frontmost, the post reports false. The exact count of one Notify call below shows that
    // nothing was sent for it.
    EXPECT_FALSE(post(web, QStringLiteral("web")));
    frontmost = false;
    EXPECT_TRUE(post(db, QStringLiteral("db")));
    waitForNotifyCalls(1);
    EXPECT_EQ(server->notifyCalls[0].body, QStringLiteral("db"));

    // What the window does not show goes out also while it is frontmost; the others stay off the screen.
    notifications->showWhileFrontmost(web);
    // From here web's identifier is marked to be shown while frontmost, and db's is not.
    frontmost = true;
    EXPECT_TRUE(post(web, QStringLiteral("web")));
    EXPECT_FALSE(post(db, QStringLiteral("db")));
    // Two calls in total: db's earlier one and web's. The db post made while frontmost sent
    // nothing.
    waitForNotifyCalls(2);
    EXPECT_EQ(server->notifyCalls[1].body, QStringLiteral("web"));
}

TEST_F(TarnNotificationsTest, AClickReportsTheSessionOfTheNotification)
{
    ASSERT_TRUE(server->start());
    // The session's uuid differs from the notification's identifier: the click names the session.
    std::optional<bool> posted;
    // The identifier is web while the session is db, so the click below must report db, not the
    // identifier.
    notifications->post(QStringLiteral("web"), web, db, QStringLiteral("Connected"), std::nullopt,
                        [&](bool shown) { posted = shown; });
    ASSERT_TRUE(waitUntil([&] { return posted.has_value(); }));
    waitForNotifyCalls(1);
    const uint id = server->notifyCalls[0].returnedId;
    // Until the returned server id is recorded, an ActionInvoked for it could not be matched to
    // web.
    ASSERT_TRUE(waitUntil([&] { return notifications->notificationCenter().serverId(TarnNotifications::uuidText(web)) == id; }));

    QSignalSpy clicks(notifications.get(), &TarnNotifications::sessionClicked);
    // Spies on both levels: the NotificationCenter's raw actions and the higher-level session
    // clicks.
    QSignalSpy actions(&notifications->notificationCenter(), &notifications::NotificationCenter::actionInvoked);
    // Not a click on the notification itself, then a server id that is not ours, then the click.
    server->emitActionInvoked(id, QStringLiteral("dismiss"));
    server->emitActionInvoked(id + 100, QStringLiteral("default"));
    server->emitActionInvoked(id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return clicks.size() >= 1; }));
    EXPECT_EQ(actions.size(), 2) << "the foreign id never reaches us";
    // Of the two actions that reach us, only "default" becomes a sessionClicked.
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0][0].value<QUuid>(), db);
}

// The server shows the body as markup only when it says so: then a profile's name is escaped so that it shows as
// typed; the server is asked about that once. Every notification names the application's desktop entry.
TEST_F(TarnNotificationsTest, TheBodyIsEscapedOnlyForServersThatReadMarkup)
{
    // The name holds <, & and double quotes, the characters that markup escaping changes.
    const QString name = QStringLiteral("a<b&c \"x\"");
    const struct
    {
        QStringList capabilities;
        QString body;
    } rows[] = {
        {{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("a&lt;b&amp;c &quot;x&quot;")},
        {{QStringLiteral("actions"), QStringLiteral("body")}, name},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.capabilities.join(u' ').toStdString());
        // Each row gets a fresh server whose capabilities are set before it starts answering.
        server = std::make_unique<FakeNotificationServer>(bus.connection(QStringLiteral("server")));
        server->capabilities = row.capabilities;
        ASSERT_TRUE(server->start());
        // A fresh client per row, so the single capability query is counted per client rather than
        // remembered from the previous row.
        notifications = std::make_unique<TarnNotifications>(bus.connection(QStringLiteral("client")));
        // The new client needs its own frontmost callback; false lets both posts through.
        notifications->setFrontmostTest([] { return false; });

        ASSERT_TRUE(post(web, name));
        // Two posts but, as checked below, one capability query: the answer is kept after the
        // first post.
        ASSERT_TRUE(post(db, name));
        waitForNotifyCalls(2);
        for (const FakeNotificationServer::NotifyCall &call : server->notifyCalls) {
            EXPECT_EQ(call.body, row.body);
            EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("io.tarnssh.tunnel"));
        }
        EXPECT_EQ(server->capabilityCalls, 1);
        // Releases this row's server before the next row builds its own on the same bus.
        server.reset();
    }
}

} // namespace
