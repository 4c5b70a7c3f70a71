#pragma once

#include "Platform/LoginItem/ServiceLock.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace tarn {

// The application's root object on the session bus, which a second launch (and scripting) talks to. Main thread.
class ApplicationService : public QObject
{
    Q_OBJECT

public:
    static constexpr char serviceName[] = "io.tarnssh.TarnTunnel";
    static constexpr char objectPath[] = "/io/tarnssh/TarnTunnel";
    static constexpr char interfaceName[] = "io.tarnssh.TarnTunnel1";

    explicit ApplicationService(QObject *parent = nullptr);
    // Gives the name and the object back.
    ~ApplicationService() override;

    // Exports the object and takes the name; false, with the reason, when either fails.
    bool registerOn(QDBusConnection bus, QString *error = nullptr);

public Q_SLOTS:
    void ShowMainWindow();

Q_SIGNALS:
    void showMainWindowRequested();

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
