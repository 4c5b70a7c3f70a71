#pragma once

#include "Misc/Dispatch/Clock.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

namespace tarn::sync {

// Watches a directory's own entries (not its subfolders' content) and calls a handler at most once per latency
// window: the first change of a burst fixes the call at that moment plus the latency, and every change until the
// handler has returned is swallowed. Lives on the main thread; the latency runs on the main queue's clock. Only
// changes made through this machine's kernel are seen (a network mount's remote writes are not). The watches are
// set on a thread of their own, never waited for: on a file system that stops answering they block in the kernel.
class DirectoryMonitor : public std::enable_shared_from_this<DirectoryMonitor>
{
public:
    using Handler = std::function<void(DirectoryMonitor &)>;

    DirectoryMonitor(const QUrl &url, dispatch::Duration latency);
    ~DirectoryMonitor();
    DirectoryMonitor(const DirectoryMonitor &) = delete;
    DirectoryMonitor &operator=(const DirectoryMonitor &) = delete;

    // Folders below the directory watched in the same way and in the same window; one missing now is picked up
    // once it exists. Set before starting.
    void setAlsoWatched(const QStringList &relativePaths) { m_alsoWatched = relativePaths; }

    // Does nothing while started or starting. Monitoring begins once the directory's watch is set; a directory that
    // cannot be watched is logged and never calls the handler.
    void startMonitoring(Handler handler);
    // Stops watching and withdraws a pending call; a later start opens the directory afresh.
    void cancel();

    const QUrl &url() const { return m_url; }
    dispatch::Duration latency() const { return m_latency; }
    int monitoredDirectoryFileDescriptor() const { return m_fd; }
    bool isMonitoring() const { return m_source != nullptr; }
    // Whether a thread is setting watches now (the start's, or those of folders that have appeared).
    bool isSettingWatches() const { return m_starting || m_adding; }
    bool isScheduled() const { return m_scheduled; }

private:
    void onReadable();
    // Watches the missing folders that exist now, on a thread of its own.
    void addMissingWatches();
    void started(int fd, const QStringList &missing);

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_source;
    std::unique_ptr<QObject> m_guard; // the weak hold of the pending call
    QUrl m_url;
    dispatch::Duration m_latency;
    bool m_scheduled = false;
    bool m_starting = false;
    bool m_adding = false; // a thread is adding the missing watches
    dispatch::Clock::TimerId m_pending = 0;
    Handler m_handler;
    QStringList m_alsoWatched;
    QStringList m_missing;
};

} // namespace tarn::sync
