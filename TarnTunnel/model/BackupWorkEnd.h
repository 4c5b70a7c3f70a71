#pragma once

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarn::backup {

// Whether a run's work on other threads is over. The last step of the work says so after its last post to the run,
// so the run, which outlives its work, never meets a step that is still going.
class WorkEnd
{
public:
    void begin()
    {
        const std::lock_guard lock(m_mutex);
        m_over = false;
    }
    void end()
    {
        const std::lock_guard lock(m_mutex);
        m_over = true;
        m_changed.notify_all();
    }
    // Returns once the work is over. The main queue's work runs meanwhile (never the run's own posts): a step may be
    // waiting for the main thread, for a question about a duplicate.
    void await()
    {
        std::unique_lock lock(m_mutex);
        while (!m_over) {
            lock.unlock();
            if (QCoreApplication *app = QCoreApplication::instance())
                QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
            lock.lock();
            m_changed.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_over; });
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_over = true;
};

} // namespace tarn::backup
