/*
 * Starts the helper. It checks its rights and the ssh wrapper, fixes its identity, takes the
 * per-user service lock and clears stale run folders. It then listens and starts a spare wrapper
 * before it marks the lock ready. Stop signals are blocked and read through a signal descriptor on
 * the Qt loop, whose handler stops listening, ends the children and quits. childEnvironment trims
 * what the children inherit.
 */
#include "TarnTunnelHelper/HelperMain.h"

#include "Misc/Bundle.h"
#include "Misc/Plain/ProgramIdentity.h"
#include "Misc/ChildProcess.h"
#include "Misc/RuntimeFolder.h"
#include "Platform/IPC/Listener.h"
#include "Platform/LoginItem/ServiceLock.h"
#include "TarnTunnelHelper/HelperIdentity.h"
#include "TarnTunnelHelper/HelperRuntime.h"
#include "TarnTunnelHelper/NewConnectionHandler.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/signalfd.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

constexpr char opensshPathOption[] = "--openssh-path";
constexpr char opensshPathVariable[] = "TARN_OPENSSH_PATH";

void say(const QString &line)
{
    std::fprintf(stderr, "%s: %s\n", helperName, qPrintable(line));
    std::fflush(stderr);
}

QString opensshPath(const QStringList &arguments)
{
    const QString option = QLatin1String(opensshPathOption);
    // Starts at 1 to skip the program name, and the first match wins. A bare "--openssh-path" as
    // the last argument has no value and is passed over, so the environment and then the default
    // are tried. Example: "--openssh-path=/opt/w" gives "/opt/w", the text after the 15 characters
    // of option and "=".
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == option && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(option + u'='))
            return arguments[i].mid(option.size() + 1);
    }
    const QString fromEnvironment = qEnvironmentVariable(opensshPathVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(opensshExecutableName);
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // Only an absolute path to a regular file (links followed) passes, and access() checks execute
    // rights for the real user, so a relative --openssh-path is refused.
    return info.isAbsolute() && info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

} // namespace

QStringList childEnvironment(const QStringList &environment)
{
    QStringList kept;
    for (const QString &entry : environment) {
        // The name is the text before the first "="; an entry with no "=" is its own name. Of the
        // helper's settings only the wrapper-path variable is dropped here; other TARN_ variables
        // stay.
        const QString name = entry.section(u'=', 0, 0);
        if (name.startsWith(QLatin1String("LISTEN_")) || name == QLatin1String("NOTIFY_SOCKET")
            || name == QLatin1String(opensshPathVariable))
            continue;
        kept.append(entry);
    }
    return kept;
}

int runHelper(int argc, char **argv)
{
    if (plain::identifyIfAsked(argc, argv, "tarn-tunnel-helper"))
        return 0;
    // Blocked before any thread exists, so that every thread inherits the mask and the stop signals reach only the
    // signal descriptor read on the main loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a peer that has gone must not end the helper, and every tunnel with it.
    ::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    if (::getuid() != ::geteuid()) {
        say(QStringLiteral("refuses to run with another user's rights (set-user-id)"));
        return 1;
    }
    // Must run before Bundle::main() is read below to build the identity.
    Bundle::setMain(Bundle::helper());
    const QString wrapper = opensshPath(app.arguments());
    if (!isExecutableFile(wrapper)) {
        say(QStringLiteral("the ssh wrapper %1 is missing or not executable").arg(wrapper));
        return 1;
    }
    const auto identity = HelperIdentity::fromBundle(Bundle::main(), wrapper);
    if (!identity) {
        say(QStringLiteral("has no bundle identifier"));
        return 1;
    }

    QString error;
    std::optional<loginitem::ServiceLock> lock;
    switch (loginitem::ServiceLock::acquire(identity->machServiceName, lock, &error)) {
    case loginitem::ServiceLock::Outcome::Acquired:
        break;
    case loginitem::ServiceLock::Outcome::HeldElsewhere:
        say(QStringLiteral("another helper of this user is running"));
        // Another helper already serves this user, which is not a failure, so the exit code is 0.
        return 0;
    case loginitem::ServiceLock::Outcome::Failed:
        say(QStringLiteral("cannot take the lock: %1").arg(error));
        return 1;
    }

    // Wrappers of an earlier helper that were killed outright left their run folders behind.
    removeFoldersOfEndedProcesses(QLatin1String(opensshRunFolderPrefix));

    // Works only because SIGTERM and SIGINT were blocked above. Non-blocking, so the read in the
    // handler never stalls the event loop.
    const UniqueFd stopSignalFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!stopSignalFd) {
        say(QStringLiteral("cannot watch for stop signals"));
        return 1;
    }

    auto runtime = std::make_shared<HelperRuntime>(*identity, childEnvironment(currentEnvironment()));
    auto handler = std::make_shared<NewConnectionHandler>(runtime);
    ipc::Listener listener(identity->machServiceName);
    listener.setAcceptHandler(
        [handler](const std::shared_ptr<ipc::Connection> &c) { return handler->shouldAcceptNewConnection(c); });
    if (!listener.resume(&error)) {
        say(QStringLiteral("cannot listen: %1").arg(error));
        return 1;
    }
    // The first launch need not wait for a wrapper to start: the spare is there once the helper is ready.
    runtime->spare.replenish(runtime);
    // Marked ready only once the listener is up and the spare has been started.
    lock->markReady();
    say(QStringLiteral("%1 serves %2").arg(identity->helperDescription, listener.socketPath()));

    QSocketNotifier stopNotifier(stopSignalFd.get(), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info;
        if (::read(stopSignalFd.get(), &info, sizeof info) != ssize_t(sizeof info))
            return;
        // Disabled first, so that a second signal during shutdown does not run these steps again;
        // a short read returns with the notifier still enabled.
        stopNotifier.setEnabled(false);
        say(QStringLiteral("stopping on signal %1").arg(info.ssi_signo));
        // Listening stops before the children are ended, so no new connection starts a wrapper
        // while they are being terminated.
        listener.invalidate();
        runtime->spare.stop();
        runtime->loginSessions.hangUpAll();
        runtime->processes.terminateAll();
        app.quit();
    });
    return app.exec();
}

} // namespace tarn::helper
