#include "Misc/Dispatch/Clock.h"

#include "Misc/Dispatch/SerialQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace tarn::dispatch {

namespace {

// Real timers. The closure belongs to Qt's single-shot timer, which dies with its context; the table only lets
// cancel() empty it (releasing what it captured at once) and is swept of entries whose timer has gone.
class SystemClock final : public Clock
{
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    TimerId schedule(Duration delay, QObject *context, std::function<void()> fn) override
    {
        if (!context)
            context = QCoreApplication::instance();
        auto work = std::make_shared<std::function<void()>>(std::move(fn));
        TimerId id = 0;
        {
            std::lock_guard lock(m_mutex);
            id = m_nextId++;
            if (m_pending.size() >= m_sweepAt) {
                std::erase_if(m_pending, [](const auto &entry) { return entry.second.expired(); });
                m_sweepAt = std::max<std::size_t>(64, 2 * m_pending.size());
            }
            m_pending.emplace(id, work);
        }
        auto fire = [this, id, work, context] {
            std::function<void()> fn;
            {
                std::lock_guard lock(m_mutex);
                fn = std::move(*work);
                *work = nullptr;
                m_pending.erase(id);
            }
            if (fn) {
                // On a queue's context the timer is that queue's work (its thread serves other queues too).
                const SerialQueue::Running running(context);
                fn();
            }
        };
        // The delay counts from now. A timer can only be started on a thread that runs an event loop, so a call
        // from elsewhere starts it on the context's thread with what is left of the delay.
        const TimePoint due = now() + delay;
        auto start = [this, due, context, fire = std::move(fire)] {
            const auto left = std::max(Duration(0), std::chrono::duration_cast<Duration>(due - now()));
            QTimer::singleShot(left, Qt::PreciseTimer, context, fire);
        };
        if (QThread::currentThread() == context->thread())
            start();
        else
            QMetaObject::invokeMethod(context, std::move(start), Qt::QueuedConnection);
        return id;
    }

    void cancel(TimerId id) override
    {
        std::function<void()> dropped; // destroyed after the lock is released
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end())
            return;
        if (auto work = it->second.lock()) {
            dropped = std::move(*work);
            *work = nullptr;
        }
        m_pending.erase(it);
    }

private:
    std::mutex m_mutex;
    TimerId m_nextId = 1;
    std::size_t m_sweepAt = 64;
    std::unordered_map<TimerId, std::weak_ptr<std::function<void()>>> m_pending;
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

VirtualClock::VirtualClock()
    : m_now(std::chrono::steady_clock::now())
{
}

VirtualClock::~VirtualClock() = default;

TimePoint VirtualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

Clock::TimerId VirtualClock::schedule(Duration delay, QObject *context, std::function<void()> fn)
{
    std::lock_guard lock(m_mutex);
    const TimerId id = m_nextId++;
    const TimePoint due = m_now + std::max(delay, Duration(0));
    m_entries.emplace(std::make_pair(due, id),
                      Entry{due, id, QPointer<QObject>(context ? context : QCoreApplication::instance()),
                            std::move(fn)});
    return id;
}

void VirtualClock::cancel(TimerId id)
{
    std::function<void()> dropped;
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->second.id == id) {
            dropped = std::move(it->second.fn);
            m_entries.erase(it);
            return;
        }
    }
}

void VirtualClock::advance(Duration by)
{
    std::unique_lock lock(m_mutex);
    const TimePoint target = m_now + std::max(by, Duration(0));
    while (!m_entries.empty() && m_entries.begin()->first.first <= target) {
        Entry entry = std::move(m_entries.begin()->second);
        m_entries.erase(m_entries.begin());
        m_now = std::max(m_now, entry.due); // a nested advance() may have gone further already
        if (!entry.context)
            continue;
        lock.unlock();
        entry.fn();
        entry.fn = nullptr; // release what it captured before taking the lock again
        lock.lock();
    }
    m_now = std::max(m_now, target);
}

std::size_t VirtualClock::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto &[key, entry] : m_entries)
        count += entry.context ? 1 : 0;
    return count;
}

} // namespace tarn::dispatch
