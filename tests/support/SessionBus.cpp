/*
 * Starts a private dbus-daemon for a test, and on request a gnome-keyring-daemon on it. The
 * constructor makes a temporary folder with home, data and run subfolders, writes the bus
 * configuration, starts the daemon, reads its address from the daemon's output and exports that
 * address in DBUS_SESSION_BUS_ADDRESS. The keyring starts only after that, because it is given the
 * address. stop() closes this process's named connections, kills the keyring's process group and
 * then the bus's, and restores the previous variable. m_exported keeps the variable from being
 * restored twice when stop() runs again from the destructor.
 */
#include "SessionBus.h"

#include "TestSupport.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <atomic>
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace tarn::test {

namespace {

// The start limit bounds each wait for a daemon to start or to become ready; the stop limit bounds
// each wait after a signal to a process group.
constexpr int startLimitMs = 20000;
constexpr int stopLimitMs = 5000;

// Shared by every SessionBus of the process, so two buses never share a connection name, and Qt
// keys those names process-wide: buses 0 and 1 asking for "x" get "tarn-test-bus-0-x" and
// "tarn-test-bus-1-x".
std::atomic<int> instanceCounter{0};

// A bus that listens on one socket in our folder and activates only the services of `serviceFolder` (none without).
QByteArray busConfig(const QString &socketPath, const QString &serviceFolder)
{
    // Paths are XML-escaped so that characters such as & or < cannot break the configuration; an
    // empty folder leaves %2 empty and the file has no servicedir element.
    const QString services = serviceFolder.isEmpty()
                                 ? QString()
                                 : QStringLiteral("  <servicedir>%1</servicedir>\n").arg(serviceFolder.toHtmlEscaped());
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "%2"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n")
        .arg(socketPath.toHtmlEscaped(), services)
        .toUtf8();
}

// Each daemon leads a process group of its own (so that whatever it starts dies with it) and gets SIGKILL when the
// test process ends first.
std::unique_ptr<QProcess> makeDaemonProcess()
{
    auto process = std::make_unique<QProcess>();
    // setpgid(0, 0) makes the child's pid its process-group id, which killGroup relies on when it
    // signals -pid.
    process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    return process;
}

void killGroup(QProcess *process)
{
    // Nothing to do for a process that was never made, or one that has already ended.
    if (!process || process->state() == QProcess::NotRunning)
        return;
    const pid_t pid = static_cast<pid_t>(process->processId());
    ::kill(-pid, SIGTERM);
    // SIGTERM first, then SIGKILL if the group has not ended within the stop limit, so one call
    // can take up to two stop limits.
    if (!process->waitForFinished(stopLimitMs)) {
        ::kill(-pid, SIGKILL);
        process->waitForFinished(stopLimitMs);
    }
}

} // namespace

SessionBus::SessionBus(Services services)
    : SessionBus(services, {})
{
}

SessionBus::SessionBus(const Activation &activation)
    : SessionBus(Services::None, activation)
{
}

SessionBus::SessionBus(Services services, const Activation &activation)
    : m_dir(QDir::tempPath() + QStringLiteral("/tarn-bus-XXXXXX"))
    , m_id(instanceCounter++)
{
    // On any early return, m_error holds the reason and no daemon exists, so isRunning() is false.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder: ") + m_dir.errorString();
        return;
    }
    // home and data serve the keyring; run holds both the bus socket (run/bus) and the keyring's
    // XDG_RUNTIME_DIR.
    for (const char *sub : {"home", "data", "run"}) {
        if (!QDir(m_dir.path()).mkpath(QLatin1String(sub))) {
            m_error = QStringLiteral("cannot make the folder ") + QLatin1String(sub);
            return;
        }
    }
    QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // startBus has already set m_error; nothing is exported.
    if (!startBus(activation))
        return;
    // A keyring that fails takes the bus down too: isRunning() turns false, the address variable
    // is restored, and m_error keeps the keyring's reason.
    if (services == Services::SecretService && !startKeyring())
        stop();
}

SessionBus::~SessionBus()
{
    stop();
}

bool SessionBus::isRunning() const
{
    // m_address is filled only once a whole line of address has been read, so a daemon that is
    // running but has not printed its address does not count.
    return m_bus && m_bus->state() == QProcess::Running && !m_address.isEmpty();
}

void SessionBus::fail(const QString &what, QProcess *process)
{
    // Replaces any earlier error, then appends the process's stderr when there is any, as in
    // "dbus-daemon printed no address: <stderr>".
    m_error = what;
    if (process) {
        const QByteArray output = process->readAllStandardError().trimmed();
        if (!output.isEmpty())
            m_error += QStringLiteral(": ") + QString::fromLocal8Bit(output);
    }
}

bool SessionBus::startBus(const Activation &activation)
{
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    // QFile::write returns -1 on failure.
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfig(m_dir.filePath(QStringLiteral("run/bus")), activation.serviceFolder)) < 0) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.close();

    m_bus = makeDaemonProcess();
    // Without an explicit environment, QProcess passes on this process's environment; the services
    // the daemon activates inherit whichever environment the daemon got.
    if (!activation.environment.isEmpty())
        m_bus->setProcessEnvironment(activation.environment);
    // --print-address=1 writes the address to stdout, which is read below; --nofork keeps the
    // daemon itself as the child, so its pid leads the group and waitForFinished follows it.
    m_bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configPath,
                                                 QStringLiteral("--print-address=1"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--nopidfile")});
    if (!m_bus->waitForStarted(startLimitMs)) {
        fail(QStringLiteral("dbus-daemon did not start (is the package dbus installed?)"), m_bus.get());
        return false;
    }
    QByteArray printed;
    QDeadlineTimer deadline(startLimitMs);
    // The output may arrive in pieces, so reading goes on in 100 ms polls until the first newline,
    // the deadline, or the daemon's end.
    while (!printed.contains('\n')) {
        if (deadline.hasExpired() || m_bus->state() != QProcess::Running) {
            fail(QStringLiteral("dbus-daemon printed no address"), m_bus.get());
            killGroup(m_bus.get());
            return false;
        }
        m_bus->waitForReadyRead(100);
        printed += m_bus->readAllStandardOutput();
    }
    m_address = QString::fromUtf8(printed.left(printed.indexOf('\n')).trimmed());

    // Whether the variable was set is kept apart from its value, so a variable that was unset is
    // unset again rather than set to empty.
    m_hadPreviousAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    m_exported = true;
    return true;
}

bool SessionBus::startKeyring()
{
    // Every home and XDG folder points into m_dir, so the keyring reads and writes nothing in the
    // real home; it gets neither DISPLAY nor WAYLAND_DISPLAY.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/.config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("home/.cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    m_keyring = makeDaemonProcess();
    m_keyring->setProcessEnvironment(environment);
    // Only stdout is dropped; stderr stays readable for fail().
    m_keyring->setStandardOutputFile(QProcess::nullDevice());
    m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
    if (!m_keyring->waitForStarted(startLimitMs)) {
        fail(QStringLiteral("gnome-keyring-daemon did not start (is the package gnome-keyring installed?)"),
             m_keyring.get());
        return false;
    }
    // The password of the new login keyring, read up to the end of input; it unlocks the keyring at once.
    m_keyring->write("tarn-test-keyring");
    // Closing stdin ends the input, which the keyring reads the password up to.
    m_keyring->closeWriteChannel();

    // Ready once the default collection exists: storing before would ask (through a prompt) to create one.
    QDBusConnection bus = connection(QStringLiteral("keyring-check"));
    // Returns true at once when the keyring has exited, so a dead keyring does not hold the loop
    // for the full limit; each ReadAlias call blocks for at most 2000 ms, and under the Secret
    // Service API an alias with no collection yields the path "/".
    const bool ready = waitUntil(
        [&] {
            if (m_keyring->state() != QProcess::Running)
                return true;
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
            call << QStringLiteral("default");
            const QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, 2000);
            return reply.isValid() && reply.value().path() != QLatin1String("/");
        },
        std::chrono::milliseconds(startLimitMs));
    // The state check is needed because `ready` is also true when the keyring has died.
    if (!ready || m_keyring->state() != QProcess::Running) {
        fail(QStringLiteral("gnome-keyring-daemon gave no unlocked default collection"), m_keyring.get());
        return false;
    }
    return true;
}

QDBusConnection SessionBus::connection(const QString &name) const
{
    // With m_id 2 and "keyring-check" the name is "tarn-test-bus-2-keyring-check"; each name is
    // listed only once, and connectToBus returns the existing connection when asked for a name
    // again.
    const QString fullName = QStringLiteral("tarn-test-bus-%1-%2").arg(m_id).arg(name);
    if (!m_connectionNames.contains(fullName))
        m_connectionNames.append(fullName);
    return QDBusConnection::connectToBus(m_address, fullName);
}

void SessionBus::stop()
{
    // The connections close before the daemons are killed.
    for (const QString &name : std::as_const(m_connectionNames))
        QDBusConnection::disconnectFromBus(name);
    m_connectionNames.clear();
    killGroup(m_keyring.get());
    killGroup(m_bus.get());
    if (m_exported) {
        if (m_hadPreviousAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        m_exported = false;
    }
}

void SessionBus::stopKeyring()
{
    // The bus and the exported address stay as they are.
    killGroup(m_keyring.get());
}

void SessionBus::pauseKeyring(bool paused)
{
    // The whole group is stopped or continued; nothing happens without a running keyring.
    if (m_keyring && m_keyring->state() != QProcess::NotRunning)
        ::kill(-static_cast<pid_t>(m_keyring->processId()), paused ? SIGSTOP : SIGCONT);
}

QList<qint64> SessionBus::daemonPids() const
{
    QList<qint64> pids;
    // Only daemons that are not NotRunning are listed, so after stop() the list is empty.
    for (const auto *process : {m_bus.get(), m_keyring.get()}) {
        if (process && process->state() != QProcess::NotRunning)
            pids.append(process->processId());
    }
    return pids;
}

} // namespace tarn::test
