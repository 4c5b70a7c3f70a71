// What scripts reach over the bus, on a private session bus: the service on one connection, the script on a second
// one (a call on the service's own connection would never cross the bus), over a real profile store whose sessions
// run against launchers that only record.
#include "TarnTunnel/shell/ScriptingService.h"

#include "SessionBus.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/TarnTunnel/session/ScriptedConfirmation.h"
#include "tests/TarnTunnel/shell/BusDescription.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <memory>

using namespace tarn;
using tarn::test::waitUntil;
using S = SessionState;

namespace {

// The service's fixed names held as QString, for building messages and comparing replies.
const QString root = QLatin1String(ScriptingService::objectPath);
const QString rootInterface = QLatin1String(ScriptingService::interfaceName);
const QString tunnelInterface = QLatin1String(ScriptingService::tunnelInterfaceName);
// The standard interface for Get, GetAll and Set and for the PropertiesChanged signal.
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

// A session whose state a case can set outright, for the states that a run reaches only on a real server.
class SettableSession : public TunnelSession
{
public:
    using TunnelSession::TunnelSession;
    // Makes setLastState reachable from the cases, so the state case can show every state without
    // a real ssh run.
    void force(S state) { setLastState(state); }
};

// Records the PropertiesChanged signals of the tunnels as the script sees them.
class ChangeRecorder : public QObject
{
    Q_OBJECT

public:
    // One PropertiesChanged signal: the sender's object path, the interface it names, the
    // properties with their new values, and the names invalidated.
    struct Change
    {
        QString path;
        QString interface;
        QVariantMap changed;
        QStringList invalidated;
    };
    QList<Change> changes;

public Q_SLOTS:
    // PropertiesChanged carries (interface, a{sv}, as); the map arrives as a QDBusArgument, so
    // qdbus_cast unpacks it, and value() gives an empty variant for an argument that is missing.
    void record(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        changes.append({message.path(), arguments.value(0).toString(),
                        qdbus_cast<QVariantMap>(arguments.value(1)), arguments.value(2).toStringList()});
    }
};

class ScriptingServiceTest : public tarn::testing::ProfileStoreTest
{
protected:
    // Every case needs the private bus, so a bus that failed to start stops the case at once.
    void SetUp() override { ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString()); }

    // Builds the session container with a factory that gives each profile a SettableSession over a
    // FakeLauncher, keeping that launcher's record under the profile's uuid in records. It then
    // registers the service on the "service" connection. Cases call it after saving their
    // profiles.
    void start()
    {
        const auto factory = [this](Profile &profile) {
            auto record = std::make_shared<test::LauncherRecord>();
            records.insert(profile.uuid(), record);
            // The reporting callbacks do nothing; these cases do not check what the sessions
            // report.
            auto session = dispatch::MainQueue::makeShared<SettableSession>(
                profile, std::make_unique<test::FakeLauncher>(record),
                [](const QString &, const QUuid &, const QUuid &, const QString &) {});
            return std::shared_ptr<TunnelSession>(session);
        };
        sessions = std::make_unique<SessionContainer>(view(), factory, nullptr,
                                                      [](const QString &, const QUuid &, const QUuid &, const QString &) {});
        service = std::make_unique<ScriptingService>(view(), *sessions);
        QString error;
        ASSERT_TRUE(service->registerOn(bus.connection(QStringLiteral("service")), &error)) << qPrintable(error);
    }

    Profile *tunnel(const QString &name, qint16 priority = 0)
    {
        Profile *profile = addProfile(name, QStringLiteral("host.example.org"));
        profile->setPriority(priority);
        return profile;
    }
    // The static_cast holds because the factory makes only SettableSession; EXPECT is used instead
    // of ASSERT because the function returns a reference.
    SettableSession &sessionOf(const Profile *profile)
    {
        const auto session = sessions->session(*profile);
        EXPECT_TRUE(session) << profile->name().toStdString();
        return static_cast<SettableSession &>(*session);
    }
    // The record is shared with the profile's FakeLauncher, so its launch and termination counts
    // show what the session asked for.
    test::LauncherRecord &recordOf(const Profile *profile) { return *records.value(profile->uuid()); }

    // A call from the script's connection, answered while the event loop runs.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        // The message is addressed to the service connection's unique name, because the service
        // has no well-known name on this bus.
        QDBusMessage message = QDBusMessage::createMethodCall(serviceName(), path, interface, method);
        message.setArguments(arguments);
        // The service answers from this thread's event loop, so the call is sent asynchronously
        // and waitUntil keeps the loop running until the reply arrives.
        QDBusPendingCallWatcher watcher(client().asyncCall(message));
        EXPECT_TRUE(waitUntil([&] { return watcher.isFinished(); })) << method.toStdString();
        return watcher.reply();
    }
    QDBusMessage callRoot(const QString &method, const QVariantList &arguments = {})
    {
        return call(root, rootInterface, method, arguments);
    }
    QString state(const Profile *profile)
    {
        const QDBusMessage reply = call(ScriptingService::pathOf(profile->uuid()), properties, QStringLiteral("Get"),
                                        {tunnelInterface, QStringLiteral("State")});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        // Get wraps the value in a QDBusVariant, which has to be unwrapped to reach the string.
        return qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant().toString();
    }
    QString introspect(const QString &path)
    {
        const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                        QStringLiteral("Introspect"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        return reply.arguments().value(0).toString();
    }
    QList<ScriptTunnel> listTunnels()
    {
        const QDBusMessage reply = callRoot(QStringLiteral("ListTunnels"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        // a(os) is a list of (object path, uuid string) pairs, which qdbus_cast turns into
        // ScriptTunnel entries.
        EXPECT_EQ(reply.signature(), QStringLiteral("a(os)"));
        return qdbus_cast<ScriptTunnelList>(reply.arguments().value(0));
    }

    // baseService is the connection's unique bus name, which call uses as the destination.
    QString serviceName() { return bus.connection(QStringLiteral("service")).baseService(); }
    QDBusConnection client() { return bus.connection(QStringLiteral("client")); }

    test::SessionBus bus;
    QHash<QUuid, std::shared_ptr<test::LauncherRecord>> records;
    std::unique_ptr<SessionContainer> sessions;
    std::unique_ptr<ScriptingService> service;
};

// The error name is always compared, and the text only when one is given, so cases that care only
// about the kind of error pass none.
void expectError(const QDBusMessage &reply, const char *name, const QString &message = {})
{
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), QLatin1String(name)) << qPrintable(reply.errorMessage());
    if (!message.isEmpty()) {
        EXPECT_EQ(reply.errorMessage(), message);
    }
}

// The ssh process of the session's run ends normally.
void endRun(SecureSession &session)
{
    // Reports a normal exit and then ends the run, which leaves the session disconnected, as the
    // first case checks.
    session.reportExit(0);
    session.runDidEnd();
}

void expectSuccess(const QDBusMessage &reply)
{
    // On failure this prints the error name and text, which usually tell why the call was refused.
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorName() + u' ' + reply.errorMessage());
}

TEST_F(ScriptingServiceTest, ProfileCommandsTakeTheExactNameOfATunnel)
{
    Profile *prod = tunnel(QStringLiteral("db prod"));
    Profile *dupLow = tunnel(QStringLiteral("dup"), 1);
    Profile *dupHigh = tunnel(QStringLiteral("dup"), 5);
    addProfile(QStringLiteral("local"), QLatin1String(Profile::localShellAddress));
    view().save();
    start();

    expectSuccess(callRoot(QStringLiteral("Connect"), {QStringLiteral("db prod")}));
    // The state is already connecting when the reply comes back.
    EXPECT_EQ(sessionOf(prod).lastState(), S::connecting);
    // Connecting again while it connects changes nothing and is no failure.
    expectSuccess(callRoot(QStringLiteral("Connect"), {QStringLiteral("db prod")}));
    // One launch shows that the second Connect did not start another run.
    EXPECT_EQ(recordOf(prod).launches, 1);

    // The error quotes the name as sent, trailing space included.
    expectError(callRoot(QStringLiteral("Connect"), {QStringLiteral("db prod ")}), ScriptingService::notFoundError,
                QStringLiteral("No tunnel named \u201cdb prod \u201d"));
    expectError(callRoot(QStringLiteral("Disconnect"), {QStringLiteral("DB PROD")}), ScriptingService::notFoundError);
    // The local shell is no tunnel.
    expectError(callRoot(QStringLiteral("Connect"), {QStringLiteral("local")}), ScriptingService::notFoundError);

    // Of two of one name, the first in the list order: the higher priority.
    expectSuccess(callRoot(QStringLiteral("Connect"), {QStringLiteral("dup")}));
    // Priority 5 beats priority 1, so only dupHigh launched.
    EXPECT_EQ(recordOf(dupHigh).launches, 1);
    EXPECT_EQ(recordOf(dupLow).launches, 0);

    expectSuccess(callRoot(QStringLiteral("Disconnect"), {QStringLiteral("db prod")}));
    EXPECT_EQ(recordOf(prod).terminations, 1);
    // Once the run has ended there is nothing to stop, so the next Disconnect adds no termination.
    endRun(sessionOf(prod));
    // A disconnected tunnel disconnects silently.
    expectSuccess(callRoot(QStringLiteral("Disconnect"), {QStringLiteral("db prod")}));
    EXPECT_EQ(recordOf(prod).terminations, 1);
    EXPECT_EQ(sessionOf(prod).lastState(), S::disconnected);
}

TEST_F(ScriptingServiceTest, TagCommandsTrimTheNameAndAllCommandsTakeEveryTunnel)
{
    Profile *web = tunnel(QStringLiteral("web"), 9);
    Profile *db = tunnel(QStringLiteral("db"), 1);
    Profile *other = tunnel(QStringLiteral("other"));
    web->setTags({QStringLiteral("work")});
    db->setTags({QStringLiteral("work")});
    view().save();
    start();

    // The spaces and tabs around "work" are trimmed, while "wo rk" below fails because the space
    // inside stays.
    expectSuccess(callRoot(QStringLiteral("ConnectTag"), {QStringLiteral(" \twork \t")}));
    EXPECT_EQ(sessionOf(web).lastState(), S::connecting);
    EXPECT_EQ(sessionOf(db).lastState(), S::connecting);
    EXPECT_EQ(sessionOf(other).lastState(), S::notConnected);

    expectError(callRoot(QStringLiteral("DisconnectTag"), {QStringLiteral("nope")}), ScriptingService::notFoundError,
                QStringLiteral("No tag named \u201cnope\u201d"));
    expectError(callRoot(QStringLiteral("ConnectTag"), {QStringLiteral("wo rk")}), ScriptingService::notFoundError);
    expectSuccess(callRoot(QStringLiteral("DisconnectTag"), {QStringLiteral("work")}));
    EXPECT_EQ(recordOf(web).terminations, 1);
    EXPECT_EQ(recordOf(db).terminations, 1);
    // Ending both runs lets ConnectAll start them again.
    for (Profile *profile : {web, db})
        endRun(sessionOf(profile));

    expectSuccess(callRoot(QStringLiteral("ConnectAll")));
    for (const Profile *profile : {web, db, other})
        EXPECT_EQ(sessionOf(profile).lastState(), S::connecting) << profile->name().toStdString();
    expectSuccess(callRoot(QStringLiteral("DisconnectAll")));
    for (const Profile *profile : {web, db, other})
        EXPECT_EQ(recordOf(profile).terminations, profile == other ? 1 : 2) << profile->name().toStdString();
}

// Values that make ssh run a program here and that came from outside are never run on a script's word, and no
// question comes up: the call fails and names the profile and the option, never the value.
TEST_F(ScriptingServiceTest, UnconfirmedProgramsFailTheConnectWithoutAQuestion)
{
    const auto withProxy = [this](const QString &name) {
        Profile *profile = tunnel(name);
        TextDictionary options = profile->safeOptions();
        // A random uuid in the value means the expected text, which holds none of it, shows that
        // the value never appears in the error.
        options.insert(QStringLiteral("ProxyCommand"), QStringLiteral("nc secret-%1 22").arg(QUuid::createUuid().toString()));
        profile->setSafeOptions(options);
        profile->setTags({QStringLiteral("imported")});
        return profile;
    };
    Profile *imported = withProxy(QStringLiteral("imported"));
    Profile *plain = tunnel(QStringLiteral("plain"));
    plain->setTags({QStringLiteral("imported")});
    view().save();
    // The scope records any question asked during the case; the case later requires that there
    // were none.
    test::ScriptedConfirmation::Scope scope;
    start();

    const QString expected =
        QStringLiteral("Not connected: \u201cimported\u201d (ProxyCommand): these options would make ssh run a program "
                       "on this computer and are not confirmed on it; connect from the window once to confirm them.");
    expectError(callRoot(QStringLiteral("Connect"), {QStringLiteral("imported")}), ScriptingService::notConfirmedError,
                expected);
    // The tunnel object's own Connect fails with the same name and text as the root's Connect.
    expectError(call(ScriptingService::pathOf(imported->uuid()), tunnelInterface, QStringLiteral("Connect")),
                ScriptingService::notConfirmedError, expected);
    // The tag's other tunnel connects all the same.
    expectError(callRoot(QStringLiteral("ConnectTag"), {QStringLiteral("imported")}),
                ScriptingService::notConfirmedError, expected);
    EXPECT_EQ(sessionOf(plain).lastState(), S::connecting);
    // ConnectAll still fails, and plain keeps its single launch.
    expectError(callRoot(QStringLiteral("ConnectAll")), ScriptingService::notConfirmedError, expected);
    EXPECT_EQ(recordOf(imported).launches, 0);
    EXPECT_EQ(recordOf(plain).launches, 1);
    EXPECT_TRUE(scope.confirmation->requests.isEmpty());

    // Once the options are confirmed, the same call launches.
    ASSERT_TRUE(LocalCommandApprovals::shared().confirm(*imported));
    expectSuccess(callRoot(QStringLiteral("Connect"), {QStringLiteral("imported")}));
    EXPECT_EQ(recordOf(imported).launches, 1);
}

// A tunnel whose private key has gone from the identities starts nothing: the call fails and says so, and a group's
// call names it beside the tunnels left out for unconfirmed programs.
TEST_F(ScriptingServiceTest, AMissingPrivateKeyFailsTheConnectAndTheGroupCallsNameIt)
{
    Profile *keyless = tunnel(QStringLiteral("keyless"));
    keyless->setPrivateKeyName(QStringLiteral("id_gone"));
    Profile *imported = tunnel(QStringLiteral("imported"));
    TextDictionary options = imported->safeOptions();
    options.insert(QStringLiteral("ProxyCommand"), QStringLiteral("nc example 22"));
    imported->setSafeOptions(options);
    Profile *plain = tunnel(QStringLiteral("plain"));
    for (Profile *profile : {keyless, imported, plain})
        profile->setTags({QStringLiteral("group")});
    Profile *keylessToo = tunnel(QStringLiteral("keyless too"));
    keylessToo->setPrivateKeyName(QStringLiteral("id_gone"));
    keylessToo->setTags({QStringLiteral("keys")});
    view().save();
    test::ScriptedConfirmation::Scope scope;
    start();

    // Each tunnel named with the words its own log and window give.
    const auto noKey = [](const char *name) {
        return QStringLiteral("\u201c%1\u201d: Not connected: the private key \u201cid_gone\u201d is no longer among the "
                              "identities. Choose a key in the profile's editor.")
            .arg(QLatin1String(name));
    };
    const QString unconfirmed = QStringLiteral(
        "Not connected: \u201cimported\u201d (ProxyCommand): these options would make ssh run a program on this computer and "
        "are not confirmed on it; connect from the window once to confirm them.");
    struct Row
    {
        const char *call;
        QDBusMessage reply;
        const char *error;
        QString message;
    };
    // The replies are taken while the array is built, in row order, before the loop checks any of
    // them. A group's text puts the unconfirmed part first and then each missing key, separated by
    // spaces; the error is notConfirmed when any tunnel is unconfirmed and keyMissing when only
    // keys are missing.
    const Row rows[] = {
        {"Connect", callRoot(QStringLiteral("Connect"), {QStringLiteral("keyless")}), ScriptingService::keyMissingError,
         noKey("keyless")},
        {"the tunnel's Connect", call(ScriptingService::pathOf(keyless->uuid()), tunnelInterface, QStringLiteral("Connect")),
         ScriptingService::keyMissingError, noKey("keyless")},
        {"ConnectTag of missing keys only", callRoot(QStringLiteral("ConnectTag"), {QStringLiteral("keys")}),
         ScriptingService::keyMissingError, noKey("keyless too")},
        {"ConnectTag of both kinds", callRoot(QStringLiteral("ConnectTag"), {QStringLiteral("group")}),
         ScriptingService::notConfirmedError, unconfirmed + u' ' + noKey("keyless")},
        {"ConnectAll", callRoot(QStringLiteral("ConnectAll")), ScriptingService::notConfirmedError,
         unconfirmed + u' ' + noKey("keyless") + u' ' + noKey("keyless too")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.call);
        expectError(row.reply, row.error, row.message);
    }
    EXPECT_EQ(recordOf(keyless).launches, 0);
    EXPECT_EQ(recordOf(keylessToo).launches, 0);
    EXPECT_EQ(recordOf(imported).launches, 0);
    // plain launched once, from the "group" ConnectTag; ConnectAll found it already connecting and
    // launched nothing more.
    EXPECT_EQ(recordOf(plain).launches, 1) << "the group's others connect all the same";
    EXPECT_TRUE(scope.confirmation->requests.isEmpty());
}

TEST_F(ScriptingServiceTest, EveryTunnelWithAUuidIsAnObjectFollowingTheStore)
{
    Profile *beta = tunnel(QStringLiteral("beta"));
    Profile *alpha = tunnel(QStringLiteral("alpha"));
    Profile *pinned = tunnel(QStringLiteral("zulu"), 3);
    Profile *noUuid = tunnel(QStringLiteral("no uuid"));
    noUuid->setUuid(QUuid());
    addProfile(QStringLiteral("local"), QLatin1String(Profile::localShellAddress));
    view().save();
    start();

    // The listing is ordered by priority first and then by name: zulu (3), alpha, beta; the tunnel
    // without a uuid and the local shell are left out.
    const QList<ScriptTunnel> listed = listTunnels();
    QStringList uuids;
    for (const ScriptTunnel &entry : listed) {
        uuids.append(entry.uuid);
        EXPECT_EQ(entry.path.path(), ScriptingService::pathOf(QUuid::fromString(entry.uuid)));
    }
    EXPECT_EQ(uuids, (QStringList{pinned->globalIdentifier(), alpha->globalIdentifier(), beta->globalIdentifier()}));
    // The node name is the uuid with each '-' turned into '_', which makes it a valid path
    // element.
    const QString alphaNode = alpha->globalIdentifier().replace(u'-', u'_');
    EXPECT_EQ(listed.value(1).path.path(), QStringLiteral("/io/tarnssh/TarnTunnel/tunnel/") + alphaNode);

    const auto nodes = [this] {
        // The tunnel path's child nodes sit under the empty key; they are sorted so that the
        // comparison ignores their order.
        QStringList names = test::interfaceShapes(introspect(QLatin1String(ScriptingService::tunnelPath))).value({});
        names.sort();
        return names;
    };
    QStringList expected;
    for (const Profile *profile : {pinned, alpha, beta})
        expected.append(QStringLiteral("node ") + profile->globalIdentifier().replace(u'-', u'_'));
    expected.sort();
    EXPECT_EQ(nodes(), expected);

    const QDBusMessage all = call(ScriptingService::pathOf(alpha->uuid()), properties, QStringLiteral("GetAll"),
                                  {tunnelInterface});
    expectSuccess(all);
    const QVariantMap values = qdbus_cast<QVariantMap>(all.arguments().value(0));
    EXPECT_EQ(values.value(QStringLiteral("UUID")).toString(), alpha->globalIdentifier());
    EXPECT_EQ(values.value(QStringLiteral("State")).toString(), QStringLiteral("Not Connected"));

    // A new tunnel is an object at once; a deleted one is no object any more.
    Profile *gamma = tunnel(QStringLiteral("gamma"));
    // gamma was never saved, yet it becomes an object once events run, so the service follows the
    // view context itself.
    test::processEvents();
    EXPECT_TRUE(nodes().contains(QStringLiteral("node ") + gamma->globalIdentifier().replace(u'-', u'_')));
    expectSuccess(call(ScriptingService::pathOf(gamma->uuid()), tunnelInterface, QStringLiteral("Connect")));
    EXPECT_EQ(recordOf(gamma).launches, 1);

    const QString alphaPath = ScriptingService::pathOf(alpha->uuid());
    // After deletion, Get, Connect and Introspect on the old path all answer UnknownObject.
    view().deleteObject(alpha);
    test::processEvents();
    EXPECT_FALSE(nodes().contains(QStringLiteral("node ") + alphaNode));
    expectError(call(alphaPath, properties, QStringLiteral("Get"), {tunnelInterface, QStringLiteral("State")}),
                "org.freedesktop.DBus.Error.UnknownObject");
    expectError(call(alphaPath, tunnelInterface, QStringLiteral("Connect")), "org.freedesktop.DBus.Error.UnknownObject");
    expectError(call(alphaPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")),
                "org.freedesktop.DBus.Error.UnknownObject");
    // Only the upper-case form names a tunnel.
    expectError(call(ScriptingService::pathOf(beta->uuid()).toLower().replace(QStringLiteral("/io/tarnssh/tarntunnel"),
                                                                              QStringLiteral("/io/tarnssh/TarnTunnel")),
                     properties, QStringLiteral("GetAll"), {tunnelInterface}),
                "org.freedesktop.DBus.Error.UnknownObject");
    // The properties are read-only and there are no others.
    expectError(call(ScriptingService::pathOf(beta->uuid()), properties, QStringLiteral("Set"),
                     {tunnelInterface, QStringLiteral("State"), QVariant::fromValue(QDBusVariant(QStringLiteral("x")))}),
                "org.freedesktop.DBus.Error.PropertyReadOnly");
    // Address is no property of the tunnel interface, so Get reports UnknownProperty.
    expectError(call(ScriptingService::pathOf(beta->uuid()), properties, QStringLiteral("Get"),
                     {tunnelInterface, QStringLiteral("Address")}),
                "org.freedesktop.DBus.Error.UnknownProperty");
}

// What the bus shows of the objects is the interface description of the repository.
TEST_F(ScriptingServiceTest, IntrospectionShowsTheInterfacesOfTheDescription)
{
    Profile *alpha = tunnel(QStringLiteral("alpha"));
    view().save();
    start();
    // Only the parsed shapes of the interfaces are compared, not the XML text.
    const test::InterfaceShapes described = test::interfaceShapes(test::repositoryInterfaceXml());
    ASSERT_TRUE(described.contains(rootInterface));
    ASSERT_TRUE(described.contains(tunnelInterface));

    const test::InterfaceShapes rootShown = test::interfaceShapes(introspect(root));
    EXPECT_EQ(rootShown.value(rootInterface), described.value(rootInterface));
    EXPECT_FALSE(rootShown.contains(tunnelInterface));
    // The root shows the tunnel objects only as its child node "tunnel".
    EXPECT_TRUE(rootShown.value({}).contains(QStringLiteral("node tunnel")));

    const test::InterfaceShapes tunnelShown = test::interfaceShapes(introspect(ScriptingService::pathOf(alpha->uuid())));
    EXPECT_EQ(tunnelShown.value(tunnelInterface), described.value(tunnelInterface));
    EXPECT_TRUE(tunnelShown.contains(properties));
    EXPECT_FALSE(tunnelShown.contains(rootInterface));
}

TEST_F(ScriptingServiceTest, TheStateIsOneOfNineEnglishWords)
{
    Profile *alpha = tunnel(QStringLiteral("alpha"));
    view().save();
    start();
    const struct
    {
        S state;
        const char *word;
    } rows[] = {
        {S::retrying, "Retrying"},         {S::connecting, "Connecting"},     {S::jumping, "Jumping"},
        {S::authenticating, "Authenticating"}, {S::connected, "Connected"}, {S::disconnecting, "Disconnecting"},
        {S::disconnected, "Disconnected"}, {S::abnormalDisconnect, "Abnormal Disconnect"},
        {S::notConnected, "Not Connected"},
    };
    // A session that never ran reads Not Connected.
    EXPECT_EQ(state(alpha), QStringLiteral("Not Connected"));
    for (const auto &row : rows) {
        // Each forced state is read back over the bus through Get, so the word comes from the
        // session's current state.
        sessionOf(alpha).force(row.state);
        EXPECT_EQ(state(alpha), QLatin1String(row.word));
    }
    // No state at all maps to an empty word.
    EXPECT_EQ(ScriptingService::stateWord(std::nullopt), QString());
}

// A profile that this registry has no session for yet (here: one only in another context, which the store has not
// told the registry about) is an object with an empty state, and commands on it fail.
TEST_F(ScriptingServiceTest, AProfileWithoutASessionHasNoStateAndTakesNoCommand)
{
    view().save();
    start();
    const auto other = stack().newContext();
    Profile *unsaved = addProfile(QStringLiteral("unsaved"), QStringLiteral("example.org"), other.get());
    // The second service shares the container but reads the other context, and it gets its own
    // connection and so its own unique name as destination.
    ScriptingService otherService(*other, *sessions);
    ASSERT_TRUE(otherService.registerOn(bus.connection(QStringLiteral("other service"))));
    const QString destination = bus.connection(QStringLiteral("other service")).baseService();
    const auto callOther = [&](const QString &path, const QString &interface, const QString &method,
                               const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(destination, path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCallWatcher watcher(client().asyncCall(message));
        EXPECT_TRUE(waitUntil([&] { return watcher.isFinished(); }));
        return watcher.reply();
    };

    const QDBusMessage reply = callOther(ScriptingService::pathOf(unsaved->uuid()), properties, QStringLiteral("Get"),
                                         {tunnelInterface, QStringLiteral("State")});
    expectSuccess(reply);
    // A profile without a session answers Get with an empty string, not an error.
    EXPECT_EQ(qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant().toString(), QString());
    expectError(callOther(root, rootInterface, QStringLiteral("Connect"), {QStringLiteral("unsaved")}),
                ScriptingService::noSessionError, QStringLiteral("The tunnel \u201cunsaved\u201d has no session"));
    expectError(callOther(ScriptingService::pathOf(unsaved->uuid()), tunnelInterface, QStringLiteral("Disconnect"), {}),
                ScriptingService::noSessionError);
}

TEST_F(ScriptingServiceTest, AStateChangeIsAnnouncedAsAPropertyChange)
{
    Profile *alpha = tunnel(QStringLiteral("alpha"));
    Profile *beta = tunnel(QStringLiteral("beta"));
    view().save();
    start();
    ChangeRecorder recorder;
    ASSERT_TRUE(client().connect(serviceName(), QString(), properties, QStringLiteral("PropertiesChanged"), &recorder,
                                 SLOT(record(QDBusMessage))));
    // The match rule reaches the bus daemon before anything changes.
    ASSERT_TRUE(waitUntil([&] {
        // The Ping goes over the same client connection that sent the match rule, so its reply
        // arrives only after the bus has handled that rule.
        return call(root, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")).type()
               == QDBusMessage::ReplyMessage;
    }));

    const QString path = ScriptingService::pathOf(alpha->uuid());
    expectSuccess(call(path, tunnelInterface, QStringLiteral("Connect")));
    EXPECT_EQ(state(alpha), QStringLiteral("Connecting"));
    // Connect and then reportConnected are two state changes, and each should send one signal.
    sessionOf(alpha).reportConnected();
    EXPECT_EQ(state(alpha), QStringLiteral("Connected"));
    ASSERT_TRUE(waitUntil([&] { return recorder.changes.size() >= 2; }));

    // Exactly two signals, both from alpha, show that no other object announced anything.
    ASSERT_EQ(recorder.changes.size(), 2);
    const char *words[] = {"Connecting", "Connected"};
    for (int i = 0; i < 2; ++i) {
        const ChangeRecorder::Change &change = recorder.changes[i];
        EXPECT_EQ(change.path, path);
        EXPECT_EQ(change.interface, tunnelInterface);
        EXPECT_EQ(change.changed, (QVariantMap{{QStringLiteral("State"), QLatin1String(words[i])}}));
        EXPECT_TRUE(change.invalidated.isEmpty());
    }
    // The other tunnel said nothing.
    EXPECT_EQ(sessionOf(beta).lastState(), S::notConnected);
}

TEST_F(ScriptingServiceTest, ShowMainWindowIsAskedFor)
{
    start();
    int asked = 0;
    // The service only emits the signal; opening the window is left to whoever receives it.
    QObject::connect(service.get(), &ScriptingService::showMainWindowRequested, [&] { ++asked; });
    expectSuccess(callRoot(QStringLiteral("ShowMainWindow")));
    // One call gives exactly one request.
    EXPECT_EQ(asked, 1);
}

} // namespace

#include "ScriptingServiceTest.moc"
