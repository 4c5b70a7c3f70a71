#include "Platform/LoginItem/LoginItem.h"

#include "Misc/ChildProcess.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Platform/LoginItem/ServiceLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::loginitem {

namespace {

using namespace std::chrono_literals;

constexpr auto restartInterval = 10s;
constexpr auto stopGracePeriod = 5s;
// Guards against a program that never serves or never ends; not a rule of the item.
constexpr auto hangGuard = 20s;
constexpr auto pollStep = 10ms;

constexpr char helperProgramName[] = "tarn-tunnel-helper";
constexpr char helperPathVariable[] = "TARN_HELPER_PATH";

int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

bool sendSignal(int pidfd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U) == 0;
}

bool waitReadable(int fd, std::chrono::milliseconds limit)
{
    pollfd p{fd, POLLIN, 0};
    int result;
    do {
        result = ::poll(&p, 1, int(limit.count()));
    } while (result < 0 && errno == EINTR);
    return result == 1;
}

struct Item
{
    QString identifier;
    QString program;
    QStringList arguments;
    bool enabled = false;

    // The running program: ours to reap when we started it, otherwise only watched.
    std::optional<ChildProcess> child;
    UniqueFd adoptedPidfd;
    QSocketNotifier *exitNotifier = nullptr;

    std::optional<dispatch::TimePoint> lastStart;
    dispatch::Clock::TimerId restartTimer = 0;
    // Why the last start failed, once said: the restarts that fail the same way say nothing more.
    QString reportedFailure;
    QObject *context = nullptr; // the main-thread object that timers and notifiers hang on

    int watchedPidfd() const { return child ? child->pidfd() : adoptedPidfd.get(); }
    bool isWatching() const { return exitNotifier != nullptr; }
};

// Items are never destroyed: a started program outlives the application, as a login item does.
std::map<QString, Item *> &items()
{
    static auto *all = new std::map<QString, Item *>;
    return *all;
}

Item &itemFor(const QString &identifier)
{
    Item *&item = items()[identifier];
    if (!item) {
        item = new Item;
        item->identifier = identifier;
        item->context = new QObject;
        QString program = qEnvironmentVariable(helperPathVariable);
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + u'/' + QLatin1String(helperProgramName);
        item->program = program;
        item->arguments = {program};
    }
    return *item;
}

void onEnded(Item &item);

void watch(Item &item)
{
    item.exitNotifier = new QSocketNotifier(item.watchedPidfd(), QSocketNotifier::Read, item.context);
    QObject::connect(item.exitNotifier, &QSocketNotifier::activated, item.context, [&item] { onEnded(item); });
}

// Stops watching; reaps the program if it was ours and has ended.
void forget(Item &item)
{
    if (item.exitNotifier) {
        item.exitNotifier->setEnabled(false);
        item.exitNotifier->deleteLater();
        item.exitNotifier = nullptr;
    }
    if (item.child)
        item.child->tryWait();
    item.child.reset(); // only once it has ended: a running child is stopped before it is forgotten
    item.adoptedPidfd.reset();
}

bool adopt(Item &item, pid_t pid)
{
    UniqueFd pidfd(openPidfd(pid));
    if (!pidfd)
        return false;
    item.adoptedPidfd = std::move(pidfd);
    watch(item);
    return true;
}

bool start(Item &item, QString *error)
{
    item.lastStart = dispatch::MainQueue::clock().now();
    const auto logPath = serviceFilePath(item.identifier, QStringLiteral(".log"), error);
    if (!logPath)
        return false;
    UniqueFd log(::open(QFile::encodeName(*logPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!log) {
        if (error)
            *error = *logPath + u": " + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ChildProcessOptions options;
    options.program = item.program;
    options.arguments = item.arguments;
    options.standardOutput = ChildStdio::descriptor(log.get());
    options.standardError = ChildStdio::descriptor(log.get());
    options.grouping = ChildProcessOptions::Grouping::Session;
    ChildSpawnError spawnError;
    auto child = ChildProcess::spawn(options, &spawnError);
    if (!child) {
        if (error)
            *error = spawnError.message;
        return false;
    }
    const pid_t pid = child->pid();
    item.child = std::move(*child);
    watch(item);

    // Up once it says so in its lock file; one that ends at once may have lost the race to another instance.
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readyHolder(item.identifier) == pid)
            return true;
        if (waitReadable(item.child->pidfd(), pollStep)) {
            const int status = item.child->wait();
            forget(item);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                if (const auto holder = lockHolder(item.identifier); holder && adopt(item, *holder))
                    return true;
            }
            if (error)
                *error = QStringLiteral("%1 ended before it served (wait status %2)").arg(item.program).arg(status);
            return false;
        }
    }
    if (error)
        *error = QStringLiteral("%1 did not start serving").arg(item.program);
    return false;
}

void scheduleRestart(Item &item)
{
    if (item.restartTimer)
        return;
    auto &clock = dispatch::MainQueue::clock();
    const auto now = clock.now();
    const auto due = item.lastStart ? *item.lastStart + restartInterval : now;
    const auto delay = std::max(dispatch::Duration(0), std::chrono::duration_cast<dispatch::Duration>(due - now));
    item.restartTimer = dispatch::MainQueue::after(delay, item.context, [&item] {
        item.restartTimer = 0;
        if (!item.enabled || item.isWatching())
            return;
        if (const auto holder = lockHolder(item.identifier); holder && adopt(item, *holder))
            return;
        QString error;
        if (start(item, &error)) {
            item.reportedFailure.clear();
            return;
        }
        if (error != item.reportedFailure) {
            qWarning("login item %s: %s", qPrintable(item.identifier), qPrintable(error));
            item.reportedFailure = error;
        }
        if (!item.isWatching())
            scheduleRestart(item);
    });
}

void onEnded(Item &item)
{
    forget(item);
    if (item.enabled)
        scheduleRestart(item);
}

// Ends the process behind `pidfd`: SIGTERM, then SIGKILL once the grace period has passed.
bool stopProcess(int pidfd)
{
    if (sendSignal(pidfd, SIGTERM) && waitReadable(pidfd, stopGracePeriod))
        return true;
    sendSignal(pidfd, SIGKILL);
    return waitReadable(pidfd, hangGuard);
}

bool stop(Item &item, QString *error)
{
    if (item.restartTimer) {
        dispatch::MainQueue::clock().cancel(item.restartTimer);
        item.restartTimer = 0;
    }
    bool ended = true;
    if (item.isWatching()) {
        ended = stopProcess(item.watchedPidfd());
        if (item.child && ended)
            item.child->wait();
        if (ended)
            forget(item);
    }
    // A holder we did not know of, started by another instance of the application.
    if (const auto holder = lockHolder(item.identifier); ended && holder) {
        UniqueFd pidfd(openPidfd(*holder));
        if (pidfd)
            ended = stopProcess(pidfd.get());
    }
    if (!ended) {
        if (error)
            *error = QStringLiteral("%1 did not end").arg(item.program);
        return false;
    }
    // Its lock goes with its last descriptor, which a dying process may still be closing.
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (lockHolder(item.identifier)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            if (error)
                *error = QStringLiteral("the lock of %1 stays held").arg(item.identifier);
            return false;
        }
        std::this_thread::sleep_for(pollStep);
    }
    return true;
}

} // namespace

void setProgram(const QString &identifier, const QString &program, const QStringList &arguments)
{
    dispatch::MainQueue::assertCurrent("loginitem::setProgram");
    Item &item = itemFor(identifier);
    item.program = program;
    item.arguments = arguments.isEmpty() ? QStringList{program} : arguments;
}

bool setEnabled(const QString &identifier, bool enabled, QString *error)
{
    dispatch::MainQueue::assertCurrent("loginitem::setEnabled");
    Item &item = itemFor(identifier);
    item.enabled = enabled;
    if (!enabled)
        return stop(item, error);
    if (item.isWatching())
        return true;
    if (const auto holder = lockHolder(identifier); holder && adopt(item, *holder))
        return true;
    QString failure;
    if (start(item, &failure)) {
        item.reportedFailure.clear();
        return true;
    }
    // The caller says why; the restarts behind it stay quiet while they fail for the same reason.
    item.reportedFailure = failure;
    if (error)
        *error = failure;
    if (!item.isWatching())
        scheduleRestart(item);
    return false;
}

bool isEnabled(const QString &identifier)
{
    dispatch::MainQueue::assertCurrent("loginitem::isEnabled");
    const auto it = items().find(identifier);
    return it != items().end() && it->second->enabled;
}

} // namespace tarn::loginitem
