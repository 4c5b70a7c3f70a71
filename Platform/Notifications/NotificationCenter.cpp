/*
 * Keeps one entry per caller identifier that maps it to the server's notification id and lets only
 * one Notify call per identifier be in flight. post sends at once or parks the newest request
 * while a call is pending; onNotifyAnswered records the returned id, then sends the parked request
 * (which carries that id as its replaces id), or closes and drops the entry when a withdraw came
 * meanwhile, or drops it when the server gave no id. Server signals are mapped back to identifiers
 * by searching entries for the id. Every reply goes through whenFinished with this object as
 * context, so none runs after it is destroyed.
 */
#include "Platform/Notifications/NotificationCenter.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace tarn::notifications {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

// A desktop without a notification server answers at once (no owner); one that hangs must not hold back the
// authorization for the whole D-Bus default of 25 seconds.
constexpr int queryTimeoutMs = 5000;

// Runs `done` with the finished call once the reply (or an error) is in; nothing runs once `context` is gone.
void whenFinished(const QDBusPendingCall &call, QObject *context,
                  std::function<void(const QDBusPendingCall &)> done)
{
    // A call that failed at once (no bus connection) never makes a watcher emit: answer it on the next turn.
    if (call.isFinished()) {
        // Queued on context, `done` runs on a later event loop turn, never inside the caller, just
        // as a real reply would arrive.
        QMetaObject::invokeMethod(context, [call, done = std::move(done)] { done(call); }, Qt::QueuedConnection);
        return;
    }
    // Parented to context so it goes with it; each watcher deletes itself after its one callback.
    auto *watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher *finished) {
                         done(*finished);
                         finished->deleteLater();
                     });
}

} // namespace

NotificationCenter::NotificationCenter(QDBusConnection bus, QString appName, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_appName(std::move(appName))
{
    // Tied to the server's name: the same signals sent by anyone else never reach us.
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

NotificationCenter::~NotificationCenter()
{
    // Undoes both connections made in the constructor so the bus stops delivering to this object.
    m_bus.disconnect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                     SLOT(onActionInvoked(uint, QString)));
    m_bus.disconnect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                     SLOT(onNotificationClosed(uint, uint)));
}

QDBusMessage NotificationCenter::methodCall(const QString &method) const
{
    return QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
}

void NotificationCenter::checkAuthorization(std::function<void(bool authorized)> done)
{
    whenFinished(m_bus.asyncCall(methodCall(QStringLiteral("GetServerInformation")), queryTimeoutMs), this,
                 [done = std::move(done)](const QDBusPendingCall &call) {
                     // The reply is valid only when the server answers with four strings; an error
                     // or the 5 s timeout gives false.
                     const QDBusPendingReply<QString, QString, QString, QString> reply(call);
                     done(reply.isValid());
                 });
}

void NotificationCenter::fetchCapabilities(std::function<void(std::optional<QStringList>)> done)
{
    whenFinished(m_bus.asyncCall(methodCall(QStringLiteral("GetCapabilities")), queryTimeoutMs), this,
                 [done = std::move(done)](const QDBusPendingCall &call) {
                     const QDBusPendingReply<QStringList> reply(call);
                     if (reply.isValid())
                         done(reply.value());
                     else
                         done(std::nullopt);
                 });
}

void NotificationCenter::post(const NotificationRequest &request)
{
    // Creates the entry if absent. Clearing withdrawAfterReply lets a post revive an identifier
    // withdrawn mid-flight; a later post overwrites any earlier waiting request, so only the
    // newest is sent.
    Entry &entry = m_entries[request.identifier];
    entry.withdrawAfterReply = false;
    if (entry.inFlight) {
        entry.waiting = request;
        return;
    }
    send(request);
}

void NotificationCenter::send(const NotificationRequest &request)
{
    Entry &entry = m_entries[request.identifier];
    entry.inFlight = true;
    entry.waiting.reset();

    QDBusMessage call = methodCall(QStringLiteral("Notify"));
    // entry.serverId is the replaces id: 0 asks for a new notification, any other value replaces
    // the one shown. Arguments follow Notify's order: app name, replaces id, icon, summary, body,
    // actions, hints, timeout.
    call << m_appName << entry.serverId << request.appIcon << request.summary << request.body << request.actions
         << request.hints << request.expireTimeout;
    // The identifier, not the entry, is captured, and the entry is looked up again when the answer
    // comes, since the hash may change meanwhile.
    const QString identifier = request.identifier;
    whenFinished(m_bus.asyncCall(call), this, [this, identifier](const QDBusPendingCall &finished) {
        const QDBusPendingReply<uint> reply(finished);
        // A failed call passes nothing, so the entry keeps its earlier server id.
        onNotifyAnswered(identifier, reply.isValid() ? std::optional<uint>(reply.value()) : std::nullopt);
    });
}

void NotificationCenter::onNotifyAnswered(const QString &identifier, std::optional<uint> serverId)
{
    const auto found = m_entries.find(identifier);
    if (found == m_entries.end())
        return;
    Entry &entry = *found;
    entry.inFlight = false;
    if (serverId)
        entry.serverId = *serverId;
    if (entry.waiting) {
        // Takes the waiting request out before sending it, so its replaces id is the id just
        // recorded.
        const NotificationRequest next = *std::exchange(entry.waiting, std::nullopt);
        send(next);
    } else if (entry.withdrawAfterReply) {
        // With no id (first Notify failed) there is nothing on screen to close.
        if (entry.serverId != 0)
            sendClose(entry.serverId);
        m_entries.erase(found);
    } else if (entry.serverId == 0) {
        m_entries.erase(found); // never shown: nothing to replace later
    }
}

void NotificationCenter::withdraw(const QString &identifier)
{
    const auto found = m_entries.find(identifier);
    if (found == m_entries.end())
        return;
    // No close can go out yet: the id to close arrives with the pending reply, so onNotifyAnswered
    // closes it.
    if (found->inFlight) {
        found->waiting.reset();
        found->withdrawAfterReply = true;
        return;
    }
    sendClose(found->serverId);
    m_entries.erase(found);
}

void NotificationCenter::sendClose(uint serverId)
{
    QDBusMessage call = methodCall(QStringLiteral("CloseNotification"));
    call << serverId;
    // The reply is neither watched nor checked.
    m_bus.asyncCall(call);
}

uint NotificationCenter::serverId(const QString &identifier) const
{
    const auto found = m_entries.constFind(identifier);
    // An unknown identifier and one the server gave no id both yield 0.
    return found == m_entries.constEnd() ? 0 : found->serverId;
}

std::optional<QString> NotificationCenter::identifierOf(uint serverId) const
{
    if (serverId == 0)
        return std::nullopt;
    // Linear search over all entries; id 0 is ruled out above, so entries without a server id
    // never match.
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        if (it->serverId == serverId)
            return it.key();
    }
    return std::nullopt;
}

void NotificationCenter::onActionInvoked(uint serverId, const QString &actionKey)
{
    if (const auto identifier = identifierOf(serverId))
        Q_EMIT actionInvoked(*identifier, actionKey);
}

void NotificationCenter::onNotificationClosed(uint serverId, uint reason)
{
    const auto identifier = identifierOf(serverId);
    if (!identifier)
        return;
    // The entry exists, since identifierOf just found it.
    Entry &entry = m_entries[*identifier];
    // A request on its way keeps the entry; the server treats its replaces id as new.
    entry.serverId = 0;
    if (!entry.inFlight)
        m_entries.remove(*identifier);
    // Emitted even when a pending request keeps the entry alive.
    Q_EMIT closed(*identifier, reason);
}

} // namespace tarn::notifications
