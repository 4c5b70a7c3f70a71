#pragma once

#include "Platform/LoginItem/ServiceLock.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <optional>

namespace tarn {

// The application's name on the session bus, which a second launch (and scripting) asks for. The objects behind it
// (ScriptingService) are registered first, so that a call that started the program finds them. Main thread.
class ApplicationService
{
public:
    static constexpr char serviceName[] = "io.tarnssh.TarnTunnel";

    ApplicationService() = default;
    // Gives the name back.
    ~ApplicationService();
    ApplicationService(const ApplicationService &) = delete;
    ApplicationService &operator=(const ApplicationService &) = delete;

    // Takes the name; false, with the reason, when that fails.
    bool registerOn(QDBusConnection bus, QString *error = nullptr);

private:
    std::optional<QDBusConnection> m_bus;
};

// One application per user: the lock of the application's identifier, held for the whole run. It is taken before
// anything touches the helper, since a second instance that restarted the helper would end the first one's tunnels.
// Nothing when another process holds it or the lock cannot be had (`heldElsewhere` tells which).
std::optional<loginitem::ServiceLock> acquireInstanceLock(bool &heldElsewhere, QString *error = nullptr);

// Asks the running instance to show its window; waits at most `limit`, also for an instance that is still starting
// and has not taken its bus name yet. False, with the reason, when no answer came.
bool showRunningInstance(QDBusConnection bus, std::chrono::milliseconds limit, QString *error = nullptr);

} // namespace tarn
