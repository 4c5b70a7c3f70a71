#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tarn::test {

// A private D-Bus session bus for the test process, with an unlocked Secret Service (gnome-keyring) on it when
// asked. While it runs, DBUS_SESSION_BUS_ADDRESS of this process names it. The bus activates nothing unless told
// which folder's services it may start, so no desktop service of the machine can start on it. Every daemon runs in
// a process group of its own that stop() (or the destructor) kills; a daemon also dies with the test process, so none
// outlives a crashed test. A service the bus started may outlive it: the test ends it by its pid.
class SessionBus
{
public:
    enum class Services { None, SecretService };

    // A bus that starts the services of the `.service` files in `serviceFolder` on demand; each started service
    // inherits `environment`, the daemon's own.
    struct Activation
    {
        QString serviceFolder;
        QProcessEnvironment environment;
    };

    // Starts the bus (and the keyring); isRunning() tells whether that worked, errorString() why not.
    explicit SessionBus(Services services = Services::None);
    explicit SessionBus(const Activation &activation);
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    bool isRunning() const;
    QString errorString() const { return m_error; }
    QString address() const { return m_address; }
    // The folder that serves as HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR of the keyring.
    QString folder() const { return m_dir.path(); }

    // A connection of this process to the bus, made on first use under `name`; stop() closes it.
    QDBusConnection connection(const QString &name = QStringLiteral("tarn-test-sessionbus")) const;

    // Kills the keyring alone: the bus goes on without a Secret Service.
    void stopKeyring();
    // Stops the keyring (SIGSTOP) or lets it go on: a keyring that keeps its callers waiting, as one whose unlock
    // prompt is open does.
    void pauseKeyring(bool paused);
    // Kills the keyring, then the bus, waits for both and restores the previous DBUS_SESSION_BUS_ADDRESS.
    void stop();

    // The process ids of the daemons that run now (for checks that none is left behind).
    QList<qint64> daemonPids() const;

private:
    SessionBus(Services services, const Activation &activation);
    bool startBus(const Activation &activation);
    bool startKeyring();
    void fail(const QString &what, QProcess *process);

    QTemporaryDir m_dir;
    int m_id;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_address;
    QString m_error;
    QByteArray m_previousAddress;
    bool m_hadPreviousAddress = false;
    bool m_exported = false;
    mutable QStringList m_connectionNames;
};

} // namespace tarn::test
