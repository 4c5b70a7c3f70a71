/*
 * Watches a directory with inotify and calls a handler once per burst of changes. startMonitoring
 * sets the watches on a detached thread and hands the descriptor back through the main queue to
 * started(), which wraps it in a QSocketNotifier. onReadable drains the events, retries the
 * watches of subfolders that were missing on another thread, and schedules one handler call after
 * the latency. m_guard is the shared token: once cancel or the destructor resets it, thread
 * results and pending calls are dropped.
 */
#include "Platform/Sync/DirectoryMonitor.h"

#include "Misc/Dispatch/MainQueue.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarn::sync {

namespace {

// Entries created, removed or renamed, attributes, and the directory itself going away.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF
    | IN_MOVE_SELF | IN_ONLYDIR;

// The folders of `relativePaths` below `base` that could not be watched (not there yet).
QStringList unwatched(int fd, const QString &base, QStringList relativePaths)
{
    // Keeps only the folders whose watch failed. For example, with ["a", "b"] where only "a"
    // exists, the result is ["b"].
    relativePaths.removeIf([&](const QString &relative) {
        return inotify_add_watch(fd, QFile::encodeName(base % u'/' % relative).constData(), kMask) >= 0;
    });
    return relativePaths;
}

} // namespace

DirectoryMonitor::DirectoryMonitor(const QUrl &url, dispatch::Duration latency) : m_url(url), m_latency(latency)
{
}

DirectoryMonitor::~DirectoryMonitor()
{
    cancel();
}

void DirectoryMonitor::startMonitoring(Handler handler)
{
    dispatch::MainQueue::assertCurrent("DirectoryMonitor::startMonitoring");
    // A second start while running or starting is ignored and keeps the first handler.
    if (m_source || m_fd != -1 || m_starting)
        return;
    m_starting = true;
    m_handler = std::move(handler);
    m_guard = std::make_unique<QObject>();
    // The path and folder list are copied so the thread reads no member; the QPointer tells the
    // main-queue step whether the monitor still exists.
    std::thread([this, guard = QPointer<QObject>(m_guard.get()), path = m_url.toLocalFile(), also = m_alsoWatched] {
        int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // A failure of either the descriptor or the directory's own watch leaves fd at -1, and
        // started() then drops the handler.
        if (fd < 0 || inotify_add_watch(fd, QFile::encodeName(path).constData(), kMask) < 0) {
            qWarning("Cannot watch the folder %s: %s", qUtf8Printable(path), std::strerror(errno));
            if (fd >= 0)
                ::close(std::exchange(fd, -1));
        }
        const QStringList missing = fd < 0 ? QStringList() : unwatched(fd, path, also);
        dispatch::MainQueue::async([this, guard, fd, missing] {
            if (!guard) { // cancelled or destroyed meanwhile
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            started(fd, missing);
        });
    }).detach();
}

void DirectoryMonitor::started(int fd, const QStringList &missing)
{
    m_starting = false;
    // Clearing the handler and guard leaves every state flag at rest, so a later startMonitoring
    // tries again from scratch.
    if (fd < 0) {
        m_handler = {};
        m_guard.reset();
        return;
    }
    m_fd = fd;
    m_missing = missing;
    m_source = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The guard is the connection's context, so resetting it in cancel also disconnects the
    // notifier.
    QObject::connect(m_source.get(), &QSocketNotifier::activated, m_guard.get(), [this] { onReadable(); });
}

void DirectoryMonitor::cancel()
{
    if (m_pending)
        dispatch::MainQueue::clock().cancel(std::exchange(m_pending, 0));
    m_source.reset();
    m_guard.reset();
    if (m_fd != -1)
        ::close(std::exchange(m_fd, -1));
    m_scheduled = false;
    m_starting = false;
    m_adding = false;
    m_handler = {};
}

void DirectoryMonitor::addMissingWatches()
{
    if (m_adding || m_fd == -1)
        return;
    // The thread works on its own copy of the descriptor: a cancel meanwhile closes only ours.
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    m_adding = true;
    std::thread([this, guard = QPointer<QObject>(m_guard.get()), fd, base = m_url.toLocalFile(), missing = m_missing] {
        const QStringList still = unwatched(fd, base, missing);
        ::close(fd);
        dispatch::MainQueue::async([this, guard, still] {
            if (!guard)
                return;
            m_adding = false;
            // Folders created while the thread ran are retried on the next event, since any event
            // in the directory calls addMissingWatches again.
            m_missing = still;
        });
    }).detach();
}

void DirectoryMonitor::onReadable()
{
    alignas(inotify_event) char buffer[4096];
    // The descriptor is non-blocking, so the loop ends once the queue is empty. Event contents are
    // discarded, and the handler only learns that something changed.
    while (::read(m_fd, buffer, sizeof buffer) > 0) {
    }
    if (!m_missing.isEmpty())
        addMissingWatches();
    if (m_scheduled)
        return;
    m_scheduled = true;
    // m_guard is the timer's context, so cancel both withdraws the id and drops the call.
    m_pending = dispatch::MainQueue::after(m_latency, m_guard.get(), [this] {
        m_pending = 0;
        // Cleared only after the handler: a change during the call is swallowed as well.
        QPointer<QObject> guard = m_guard.get();
        if (m_handler) {
            // Calls a copy because the handler may call cancel, which clears m_handler while the
            // call is still running.
            Handler handler = m_handler;
            handler(*this);
        }
        if (guard) // not cancelled or destroyed by the handler
            m_scheduled = false;
    });
}

} // namespace tarn::sync
