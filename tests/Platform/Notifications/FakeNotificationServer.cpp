/*
 * Stands in for the desktop notification service on a given bus connection during tests. start
 * claims the well-known service name and exports this object's slots at the standard object path,
 * and stopServing releases both; the destructor calls stopServing so a dropped server leaves the
 * bus. Incoming Notify, CloseNotification and GetCapabilities calls land in public lists and
 * counters that tests read after a bus round trip. The emit helpers send ActionInvoked and
 * NotificationClosed from this connection, the way a real server would. Notify hands out
 * increasing ids, and it answers with an error when the summary matches failingSummary.
 */
#include "tests/Platform/Notifications/FakeNotificationServer.h"

#include <QDBusMessage>

namespace tarn::notifications::test {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

FakeNotificationServer::FakeNotificationServer(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

FakeNotificationServer::~FakeNotificationServer()
{
    stopServing();
}

bool FakeNotificationServer::start()
{
    // Both steps must succeed. The && skips registerService when the object can't be exported, so
    // m_serving is true only when clients can reach the slots by name.
    m_serving = m_bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots) &&
                m_bus.registerService(serviceName);
    return m_serving;
}

void FakeNotificationServer::stopServing()
{
    // This guard makes stopServing do nothing before start, after a failed start and on a second
    // call, such as the destructor's after a test has already stopped the server.
    if (!m_serving)
        return;
    m_bus.unregisterService(serviceName);
    m_bus.unregisterObject(objectPath);
    m_serving = false;
}

void FakeNotificationServer::emitActionInvoked(uint id, const QString &actionKey)
{
    // The signal carries the standard path and interface, so a client that matches on them takes
    // it for the server's signal; the sender is this connection.
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, serviceName, QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    m_bus.send(signal);
}

void FakeNotificationServer::emitNotificationClosed(uint id, uint reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, serviceName, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    m_bus.send(signal);
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                    const QString &summary, const QString &body, const QStringList &actions,
                                    const QVariantMap &hints, int expireTimeout)
{
    NotifyCall call{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, 0};
    // An empty failingSummary turns refusal off. A refused call is still recorded, with returnedId
    // 0, so tests can count it. sendErrorReply from QDBusContext makes the reply an error, and the
    // slot's return value is then not sent.
    if (!failingSummary.isEmpty() && summary == failingSummary) {
        notifyCalls.append(call);
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("refused"));
        return 0;
    }
    // A nonzero replacesId is echoed back as the id; otherwise the counter advances. The first
    // fresh notification gets 1 and the next gets 2, while Notify with replacesId 1 returns 1 and
    // leaves m_lastId alone.
    call.returnedId = replacesId != 0 ? replacesId : ++m_lastId;
    notifyCalls.append(call);
    return call.returnedId;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    closeCalls.append(id);
    // A close by request also emits NotificationClosed, with reason 3, so the client sees it the
    // same way as a close the server starts.
    emitNotificationClosed(id, 3);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    // Counted so tests can tell whether the client really asked the server.
    ++capabilityCalls;
    return capabilities;
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    // The reference parameters go back as extra out arguments of the reply, after the returned
    // name.
    vendor = QStringLiteral("Tarn tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notification-server");
}

} // namespace tarn::notifications::test
