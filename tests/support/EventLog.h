#pragma once

#include "Misc/Dispatch/MainQueue.h"

#include <QStringList>

#include <atomic>
#include <mutex>

namespace tarn::test {

// What handlers and peers saw, in order, filled from any thread; counts the entries made on the main thread, where
// no handler of a connection may run.
class EventLog
{
public:
    void add(const QString &line)
    {
        if (dispatch::MainQueue::isCurrent())
            ++m_onMainThread;
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    }
    QStringList get() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    qsizetype size() const { return get().size(); }
    bool contains(const QString &line) const { return get().contains(line); }
    qsizetype count(const QString &line) const { return get().count(line); }
    int onMainThread() const { return m_onMainThread; }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
    std::atomic<int> m_onMainThread{0};
};

} // namespace tarn::test
