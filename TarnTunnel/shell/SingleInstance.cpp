/*
 * Holds the application's bus name, takes the per-user instance lock and lets a second launch
 * reach the first instance. acquireInstanceLock marks the lock ready only when it was acquired.
 * showRunningInstance calls ShowMainWindow on the scripting root object under the service name,
 * and retries while that name has no owner yet.
 */
#include "TarnTunnel/shell/SingleInstance.h"

#include "Misc/BundleConstants.h"
#include "TarnTunnel/shell/ScriptingService.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>

namespace tarn {

ApplicationService::~ApplicationService()
{
    // m_bus is set only by a successful registerOn, so the name is released only when it was
    // taken.
    if (m_bus)
        m_bus->unregisterService(QLatin1String(serviceName));
}

bool ApplicationService::registerOn(QDBusConnection bus, QString *error)
{
    if (!bus.isConnected() || !bus.registerService(QLatin1String(serviceName))) {
        if (error)
            *error = bus.lastError().message();
        return false;
    }
    m_bus = bus;
    return true;
}

std::optional<loginitem::ServiceLock> acquireInstanceLock(bool &heldElsewhere, QString *error)
{
    std::optional<loginitem::ServiceLock> lock;
    const auto outcome =
        loginitem::ServiceLock::acquire(QLatin1String(bundle::applicationIdentifier), lock, error);
    // This is set for every outcome, so a caller can tell a lock held by another process from a
    // lock that could not be had.
    heldElsewhere = outcome == loginitem::ServiceLock::Outcome::HeldElsewhere;
    if (outcome != loginitem::ServiceLock::Outcome::Acquired)
        return std::nullopt;
    lock->markReady();
    return lock;
}

bool showRunningInstance(QDBusConnection bus, std::chrono::milliseconds limit, QString *error)
{
    if (!bus.isConnected()) {
        if (error)
            *error = bus.lastError().message();
        return false;
    }
    const QDeadlineTimer deadline(limit);
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(ApplicationService::serviceName), QLatin1String(ScriptingService::objectPath),
        QLatin1String(ScriptingService::interfaceName), QStringLiteral("ShowMainWindow"));
    for (;;) {
        // The timeout never drops below 1 ms: an expired deadline's 0 becomes 1.
        const int remaining = int(qMax<qint64>(1, deadline.remainingTime()));
        const QDBusMessage reply = bus.call(call, QDBus::Block, remaining);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        // The instance holds the lock but may not have taken its name yet: ask again until the limit.
        const QString name = reply.errorName();
        // Only these two errors are retried; any other error ends the wait at once.
        const bool notYet = name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                            || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
        if (!notYet || deadline.hasExpired()) {
            if (error)
                *error = reply.errorMessage().isEmpty() ? name : reply.errorMessage();
            return false;
        }
        // Sleeps 100 ms between tries, or less when the deadline is closer: with 40 ms left it
        // sleeps 40 ms.
        QThread::msleep(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime())));
    }
}

} // namespace tarn
