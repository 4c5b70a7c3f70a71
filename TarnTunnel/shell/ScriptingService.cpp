/*
 * Offers the tunnels to scripts over D-Bus: one fixed object whose adaptor connects and
 * disconnects by name, by tag or all and lists the tunnels, and a virtual subtree with one node
 * per tunnel profile that has a uuid, carrying read-only UUID and State properties and Connect and
 * Disconnect. Both routes find profiles through index(), a cache built from a results controller
 * over the store and dropped whenever that controller reports a change; the subtree's
 * introspection text is dropped at the same moment. Commands go to the profile's session without
 * asking for confirmation, and refusals become D-Bus error replies. Once registered on a bus,
 * session state changes are sent as PropertiesChanged signals.
 */
#include "TarnTunnel/shell/ScriptingService.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "scriptingadaptor.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QFile>
#include <QRegularExpression>

namespace tarn {

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString peerInterface = QStringLiteral("org.freedesktop.DBus.Peer");
const QString uuidProperty = QStringLiteral("UUID");
const QString stateProperty = QStringLiteral("State");

// Typographic double quotes around a tag or tunnel name in error messages.
QString quoted(const QString &text)
{
    return u'\u201c' + text + u'\u201d';
}

// Names the profiles and the options that kept them from connecting; the options' values stay off the bus.
} // namespace

// Written as one structure of the object path then the uuid text; operator>> must read the same
// members in the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const ScriptTunnel &tunnel)
{
    argument.beginStructure();
    argument << tunnel.path << tunnel.uuid;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ScriptTunnel &tunnel)
{
    argument.beginStructure();
    argument >> tunnel.path >> tunnel.uuid;
    argument.endStructure();
    return argument;
}

// The objects of the tunnel subtree, answered from the store and the sessions at each call.
class ScriptingService::TunnelTree : public QDBusVirtualObject
{
public:
    // Owned by the service through m_tree; holds only a reference back to it.
    explicit TunnelTree(ScriptingService &service) : m_service(service) {}

    // The subtree's own node lists the tunnels; any other path gets the tunnel interface, even one
    // naming no tunnel, because handleMessage() answers calls to those.
    QString introspect(const QString &path) const override
    {
        if (path == QLatin1String(tunnelPath))
            return children();
        return tunnelInterfaceXml();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        dispatch::MainQueue::assertCurrent("ScriptingService tunnel call");
        const QString interface = message.interface();
        const QString member = message.member();
        // Returning false lets Qt answer introspection and ping from introspect(); for a path
        // naming no tunnel the call falls through and, as a method call, gets UnknownObject below.
        if (interface == introspectableInterface || interface == peerInterface) {
            // Qt answers these from introspect(); a gone tunnel is answered here.
            if (message.path() == QLatin1String(tunnelPath) || profileOf(message))
                return false;
        }
        // Signals and replies addressed to the subtree are left unhandled.
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        // The subtree's own node has no methods beyond introspection and ping, which returned
        // above.
        if (message.path() == QLatin1String(tunnelPath)) {
            send(connection, message.createErrorReply(QDBusError::UnknownMethod,
                                                      QStringLiteral("The tunnel list has no method %1").arg(member)));
            return true;
        }
        Profile *profile = profileOf(message);
        if (!profile) {
            send(connection, message.createErrorReply(QDBusError::UnknownObject,
                                                      QStringLiteral("No tunnel at %1").arg(message.path())));
            return true;
        }
        if (interface == propertiesInterface) {
            send(connection, properties(message, *profile));
            return true;
        }
        // An empty interface is accepted as well as the tunnel's own; name and an empty signature
        // must both match, so Connect called with arguments gets UnknownMethod.
        if (interface.isEmpty() || interface == QLatin1String(tunnelInterfaceName)) {
            const QString name = profile->name();
            if (member == QLatin1String("Connect") && message.signature().isEmpty()) {
                send(connection, answer(message, m_service.command(Command::connect, profile, name)));
                return true;
            }
            if (member == QLatin1String("Disconnect") && message.signature().isEmpty()) {
                send(connection, answer(message, m_service.command(Command::disconnect, profile, name)));
                return true;
            }
        }
        send(connection, message.createErrorReply(
                             QDBusError::UnknownMethod,
                             QStringLiteral("No method %1.%2(%3)").arg(interface, member, message.signature())));
        return true;
    }

    // The introspection of the subtree's own node: one child per tunnel profile with a uuid.
    QString children() const
    {
        // Built on first use and kept in the mutable m_children until forgetChildren(); `prefix`
        // strips tunnelPath and the slash, leaving only the node name.
        if (!m_children) {
            const ScriptTunnelList &tunnels = m_service.index().tunnels;
            const qsizetype prefix = QLatin1String(tunnelPath).size() + 1; // and the slash
            QString xml;
            xml.reserve(tunnels.size() * 60);
            for (const ScriptTunnel &tunnel : tunnels)
                xml += QStringLiteral("  <node name=\"") + QStringView(tunnel.path.path()).mid(prefix)
                       + QStringLiteral("\"/>\n");
            m_children = xml;
        }
        return *m_children;
    }
    void forgetChildren() { m_children.reset(); }

    // D-Bus path elements allow only letters, digits and underscores, so
    // "1b4e28ba-2fa1-11d2-883f-0016d3cca427" becomes "1B4E28BA_2FA1_11D2_883F_0016D3CCA427".
    static QString nodeName(const QUuid &uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper().replace(u'-', u'_'); }

private:
    Profile *profileOf(const QDBusMessage &message) const
    {
        const auto uuid = uuidOfPath(message.path());
        return uuid ? m_service.profileWithUUID(*uuid) : nullptr;
    }

    // Get needs signature "ss" and knows only UUID and State of the tunnel interface; GetAll needs
    // "s" and takes the tunnel interface or an empty name, returning both; Set is refused whatever
    // its arguments; anything else is UnknownMethod.
    QDBusMessage properties(const QDBusMessage &message, const Profile &profile) const
    {
        const QVariantList arguments = message.arguments();
        const QString member = message.member();
        const QString interface = arguments.value(0).toString();
        const bool ours = interface == QLatin1String(tunnelInterfaceName);
        if (member == QLatin1String("Get") && message.signature() == QLatin1String("ss")) {
            const QString property = arguments.value(1).toString();
            if (!ours || (property != uuidProperty && property != stateProperty))
                return message.createErrorReply(QDBusError::UnknownProperty,
                                                QStringLiteral("No property %1.%2").arg(interface, property));
            return message.createReply(QVariant::fromValue(QDBusVariant(value(profile, property))));
        }
        if (member == QLatin1String("GetAll") && message.signature() == QLatin1String("s")) {
            if (!ours && !interface.isEmpty())
                return message.createErrorReply(QDBusError::UnknownInterface,
                                                QStringLiteral("No interface %1").arg(interface));
            const QVariantMap all{{uuidProperty, value(profile, uuidProperty)},
                                  {stateProperty, value(profile, stateProperty)}};
            return message.createReply(QVariant::fromValue(all));
        }
        if (member == QLatin1String("Set"))
            return message.createErrorReply(QDBusError::PropertyReadOnly,
                                            QStringLiteral("The properties of a tunnel are read-only"));
        return message.createErrorReply(QDBusError::UnknownMethod,
                                        QStringLiteral("No method %1.%2(%3)")
                                            .arg(propertiesInterface, member, message.signature()));
    }

    // Any property other than UUID is answered as State; callers pass only those two. A profile
    // without a session gives an empty State.
    QString value(const Profile &profile, const QString &property) const
    {
        if (property == uuidProperty)
            return profile.globalIdentifier();
        const auto session = m_service.m_sessions.session(profile);
        return stateWord(session ? std::optional(session->lastState()) : std::nullopt);
    }

    static QDBusMessage answer(const QDBusMessage &message, const Outcome &outcome)
    {
        return outcome.errorName.isEmpty() ? message.createReply()
                                           : message.createErrorReply(outcome.errorName, outcome.message);
    }

    static void send(const QDBusConnection &connection, const QDBusMessage &reply)
    {
        QDBusConnection(connection).send(reply);
    }

    ScriptingService &m_service;
    mutable std::optional<QString> m_children;
};

// The marshalling of ScriptTunnel and its list is registered before any call can use it; the
// adaptor, a child of this object, is exported by registerOn().
ScriptingService::ScriptingService(ostore::Context &context, SessionContainer &sessions, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_sessions(sessions)
    , m_tree(std::make_unique<TunnelTree>(*this))
{
    qDBusRegisterMetaType<ScriptTunnel>();
    qDBusRegisterMetaType<ScriptTunnelList>();
    new ScriptingAdaptor(this);
    connect(&SessionEvents::shared(), &SessionEvents::sessionStateDidChange, this,
            &ScriptingService::onSessionStateChanged);
}

ScriptingService::~ScriptingService()
{
    // m_bus is set only after a full registration, so nothing is unregistered when registering
    // failed.
    if (m_bus) {
        m_bus->unregisterObject(QLatin1String(tunnelPath), QDBusConnection::UnregisterTree);
        m_bus->unregisterObject(QLatin1String(objectPath));
    }
}

// On failure the reason goes to `error` when given and false is returned; if the subtree cannot be
// registered the fixed object is unregistered again, so nothing stays half registered.
bool ScriptingService::registerOn(QDBusConnection bus, QString *error)
{
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!bus.isConnected())
        return fail(bus.lastError().message());
    if (!bus.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportAdaptors))
        return fail(QStringLiteral("the object %1 is taken").arg(QLatin1String(objectPath)));
    if (!bus.registerVirtualObject(QLatin1String(tunnelPath), m_tree.get(), QDBusConnection::SubPath)) {
        bus.unregisterObject(QLatin1String(objectPath));
        return fail(QStringLiteral("the object %1 is taken").arg(QLatin1String(tunnelPath)));
    }
    // Setting m_bus also turns on the state signals in onSessionStateChanged().
    m_bus = bus;
    return true;
}

QString ScriptingService::stateWord(std::optional<SessionState> state)
{
    // No session gives an empty word; so does a value outside the enum, through the last return.
    if (!state)
        return {};
    switch (*state) {
    case SessionState::notConnected: return QStringLiteral("Not Connected");
    case SessionState::retrying: return QStringLiteral("Retrying");
    case SessionState::connecting: return QStringLiteral("Connecting");
    case SessionState::jumping: return QStringLiteral("Jumping");
    case SessionState::authenticating: return QStringLiteral("Authenticating");
    case SessionState::connected: return QStringLiteral("Connected");
    case SessionState::disconnecting: return QStringLiteral("Disconnecting");
    case SessionState::disconnected: return QStringLiteral("Disconnected");
    case SessionState::abnormalDisconnect: return QStringLiteral("Abnormal Disconnect");
    }
    return {};
}

QString ScriptingService::pathOf(const QUuid &uuid)
{
    return QLatin1String(tunnelPath) + u'/' + TunnelTree::nodeName(uuid);
}

std::optional<QUuid> ScriptingService::uuidOfPath(const QString &path)
{
    const QString prefix = QLatin1String(tunnelPath) + u'/';
    if (!path.startsWith(prefix))
        return std::nullopt;
    const QString node = path.mid(prefix.size());
    // Underscores go back to dashes so QUuid can parse the node name.
    const QUuid uuid = QUuid::fromString(QString(node).replace(u'_', u'-'));
    // Only the form that pathOf() gives names a tunnel.
    if (uuid.isNull() || TunnelTree::nodeName(uuid) != node)
        return std::nullopt;
    return uuid;
}

const QString &ScriptingService::tunnelInterfaceXml()
{
    static const QString xml = []() -> QString {
        QFile file(QStringLiteral(":/dbus/io.tarnssh.TarnTunnel1.xml"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("The interface description is missing from the resources");
        QString text = QString::fromUtf8(file.readAll());
        // Each comment is removed on its own because the match is non-greedy.
        text.remove(QRegularExpression(QStringLiteral("<!--.*?-->"), QRegularExpression::DotMatchesEverythingOption));
        // Matches the whole tunnel interface element with its leading white space and the line end
        // after its closing tag.
        const QRegularExpression interface(QStringLiteral("\\s*<interface name=\"%1\">.*?</interface>\\n")
                                               .arg(QRegularExpression::escape(QLatin1String(tunnelInterfaceName))),
                                           QRegularExpression::DotMatchesEverythingOption);
        const QString found = interface.match(text).captured(0);
        if (found.isEmpty())
            qFatal("The interface description has no %s", tunnelInterfaceName);
        // Blank lines left by the comments go.
        return found.split(u'\n', Qt::SkipEmptyParts)
                   .filter(QRegularExpression(QStringLiteral("\\S")))
                   .join(u'\n')
               + u'\n';
    }();
    return xml;
}

void ScriptingService::ShowMainWindow()
{
    Q_EMIT showMainWindowRequested();
}

void ScriptingService::Connect(const QString &name)
{
    // Success needs nothing sent, as the adaptor's empty reply follows; reply() adds an error only
    // for a failed outcome.
    reply(command(Command::connect, profileNamed(name), name));
}

void ScriptingService::Disconnect(const QString &name)
{
    reply(command(Command::disconnect, profileNamed(name), name));
}

void ScriptingService::ConnectTag(const QString &tag)
{
    const Tag *found = Tag::named(tag, &m_context);
    if (!found) {
        reply({QLatin1String(notFoundError), QStringLiteral("No tag named ") + quoted(tag)});
        return;
    }
    // Sessions not refused go on connecting; only the refused ones are reported, as one error.
    const auto refused = m_sessions.connectTag(*found, TunnelSession::Confirmation::refuse);
    if (!refused.empty())
        reply(refusalOutcome(refused));
}

void ScriptingService::DisconnectTag(const QString &tag)
{
    const Tag *found = Tag::named(tag, &m_context);
    if (!found) {
        reply({QLatin1String(notFoundError), QStringLiteral("No tag named ") + quoted(tag)});
        return;
    }
    m_sessions.disconnectTag(*found);
}

void ScriptingService::ConnectAll()
{
    const auto refused = m_sessions.connectAll(TunnelSession::Confirmation::refuse);
    if (!refused.empty())
        reply(refusalOutcome(refused));
}

void ScriptingService::DisconnectAll()
{
    m_sessions.disconnectAll();
}

ScriptTunnelList ScriptingService::ListTunnels()
{
    return index().tunnels;
}

const ScriptingService::Index &ScriptingService::index()
{
    dispatch::MainQueue::assertCurrent("ScriptingService index");
    // The controller is created on first use; the delegate is set only after a fetch succeeds.
    if (!m_order) {
        m_order = std::make_unique<ostore::ResultsController>(m_context, Profile::tunnelQuery());
        try {
            m_order->performFetch();
            m_order->setDelegate(this);
        } catch (const ostore::StoreError &) {
            // Tried again at the next call; meanwhile the store is asked each time.
            m_order.reset();
            static const Index none;
            return none;
        }
    }
    // Rebuilt after every change the controller reports, from its fetched objects in their order.
    if (!m_index) {
        const auto objects = m_order->fetchedObjects();
        Index index;
        index.tunnels.reserve(qsizetype(objects.size()));
        index.byName.reserve(qsizetype(objects.size()));
        index.byUUID.reserve(qsizetype(objects.size()));
        const QString prefix = QLatin1String(tunnelPath) + u'/';
        for (ostore::ManagedObject *object : objects) {
            auto *profile = static_cast<Profile *>(object);
            const QString name = profile->name();
            // For a duplicate name the first profile in fetch order wins.
            if (!index.byName.contains(name))
                index.byName.insert(name, profile);
            const QUuid uuid = profile->uuid();
            // A profile without a uuid can be found by name but has no node and is not listed.
            if (uuid.isNull())
                continue;
            index.byUUID.insert(uuid, profile);
            QString text = uuid.toString(QUuid::WithoutBraces).toUpper();
            // Built as pathOf() builds paths, so listed paths and the nodes handleMessage()
            // accepts agree.
            index.tunnels.append({QDBusObjectPath(prefix + QString(text).replace(u'-', u'_')), std::move(text)});
        }
        m_index = std::move(index);
    }
    return *m_index;
}

Profile *ScriptingService::profileNamed(const QString &name)
{
    const Profile *found = index().byName.value(name);
    // The cached profile is used only while it is not deleted and still has that name; otherwise
    // the store is asked directly.
    if (found && !found->isDeleted() && found->name() == name)
        return const_cast<Profile *>(found);
    return Profile::named(name, &m_context);
}

Profile *ScriptingService::profileWithUUID(const QUuid &uuid)
{
    const Profile *found = index().byUUID.value(uuid);
    if (found && !found->isDeleted() && found->uuid() == uuid)
        return const_cast<Profile *>(found);
    return Profile::withUUID(uuid, &m_context);
}

void ScriptingService::didChangeContent()
{
    // Both caches are dropped together and rebuilt at their next use.
    m_index.reset();
    m_tree->forgetChildren();
}

ScriptingService::Outcome ScriptingService::command(Command command, Profile *profile, const QString &name)
{
    dispatch::MainQueue::assertCurrent("ScriptingService command");
    // Outcomes in order: no profile gives notFoundError, no session gives noSessionError, a
    // refused connect gives refusalOutcome(); an empty Outcome means success.
    if (!profile)
        return {QLatin1String(notFoundError), QStringLiteral("No tunnel named ") + quoted(name)};
    const auto session = m_sessions.session(*profile);
    if (!session)
        return {QLatin1String(noSessionError), QStringLiteral("The tunnel %1 has no session").arg(quoted(name))};
    // Disconnect is never refused.
    if (command == Command::disconnect)
        session->disconnect();
    else if (const auto outcome = session->connect(TunnelSession::Confirmation::refuse);
             TunnelSession::isRefusal(outcome))
        return refusalOutcome({{session.get(), outcome}});
    return {};
}

ScriptingService::Outcome ScriptingService::refusalOutcome(const SessionContainer::RefusedSessions &refused)
{
    QStringList unconfirmed;
    QStringList keyless;
    // Key refusals and the others are gathered apart; for the others each option name is listed
    // once per tunnel.
    for (const auto &[session, outcome] : refused) {
        if (outcome == TunnelSession::ConnectOutcome::keyMissing) {
            // In the words the session's log and window use, after the tunnel's name.
            keyless.append(quoted(session->config().name) + QStringLiteral(": ")
                           + session->missingKey().value_or(QString()));
            continue;
        }
        QStringList options;
        for (const LocalCommandOption &option : session->unconfirmedLocalCommands()) {
            if (!options.contains(option.name))
                options.append(option.name);
        }
        unconfirmed.append(quoted(session->config().name) + QStringLiteral(" (") + options.join(QStringLiteral(", "))
                           + u')');
    }
    QStringList sentences;
    if (!unconfirmed.isEmpty()) {
        sentences.append(QStringLiteral("Not connected: ") + unconfirmed.join(QStringLiteral(", "))
                         + QStringLiteral(": these options would make ssh run a program on this computer and are not "
                                          "confirmed on it; connect from the window once to confirm them."));
    }
    sentences.append(keyless);
    // Any unconfirmed tunnel makes the error notConfirmedError, with the key messages after its
    // sentence; with only key refusals it is keyMissingError.
    return {QLatin1String(unconfirmed.isEmpty() ? keyMissingError : notConfirmedError), sentences.join(u' ')};
}

void ScriptingService::reply(const Outcome &outcome)
{
    // Outside a D-Bus call, as when called directly, a failed outcome is dropped.
    if (!outcome.errorName.isEmpty() && calledFromDBus())
        sendErrorReply(outcome.errorName, outcome.message);
}

void ScriptingService::onSessionStateChanged(QObject *object, SessionState state)
{
    const auto *session = qobject_cast<TunnelSession *>(object);
    // Nothing is sent before registerOn() succeeded or for a sender that is not a TunnelSession.
    if (!m_bus || !session)
        return;
    // Only the sessions of this registry are ours to announce.
    const QUuid uuid = session->config().uuid;
    // A session of the same uuid that is not the one this registry holds is not announced.
    if (m_sessions.sessions().value(uuid).get() != session)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(pathOf(uuid), propertiesInterface,
                                                     QStringLiteral("PropertiesChanged"));
    // Only State changes here, and no property is listed as invalidated.
    signal << QLatin1String(tunnelInterfaceName) << QVariantMap{{stateProperty, stateWord(state)}} << QStringList();
    m_bus->send(signal);
}

} // namespace tarn
