#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tarn::dispatch {

using Duration = std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Where delayed work of the main queue gets its time from. The system clock runs on real timers; a VirtualClock lets
// tests run the 3 s / 500 ms / 10 s rules of the application without sleeping.
class Clock
{
public:
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Calls `fn` on `context`'s thread once `delay` has passed, unless cancelled first or `context` is gone by then.
    virtual TimerId schedule(Duration delay, QObject *context, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;

    // The real clock (QTimer with Qt::PreciseTimer underneath).
    static Clock &system();
};

// A clock that stands still until a test advances it. Work comes due in order of its due time (ties in order of
// scheduling) and runs on the thread that calls advance(), which must be the thread of the contexts involved.
class VirtualClock final : public Clock
{
public:
    VirtualClock();
    ~VirtualClock() override;

    TimePoint now() const override;
    TimerId schedule(Duration delay, QObject *context, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    // Moves time forward by `by`, running every piece of work that comes due on the way at its own due time
    // (work scheduled while advancing runs too if it comes due within the span).
    void advance(Duration by);
    // The number of scheduled pieces of work that have neither run nor been cancelled.
    std::size_t pendingCount() const;

private:
    struct Entry
    {
        TimePoint due;
        TimerId id;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    mutable std::mutex m_mutex; // schedule() and cancel() may come from any thread
    TimePoint m_now;
    TimerId m_nextId = 1;
    std::multimap<std::pair<TimePoint, TimerId>, Entry> m_entries;
};

} // namespace tarn::dispatch
