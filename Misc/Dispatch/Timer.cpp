#include "Misc/Dispatch/Timer.h"

#include "Misc/Dispatch/MainQueue.h"

#include <QObject>

namespace tarn::dispatch {

Timer::~Timer()
{
    stop();
    delete m_context;
}

void Timer::startOneShot(Duration delay, std::function<void()> fn)
{
    MainQueue::assertCurrent("Timer::start");
    stop();
    m_interval = delay;
    m_repeating = false;
    m_fn = std::move(fn);
    arm();
}

void Timer::startRepeating(Duration interval, std::function<void()> fn)
{
    startOneShot(interval, std::move(fn));
    m_repeating = true; // read when it fires, to arm the next round
}

void Timer::stop()
{
    if (m_id == 0)
        return;
    // A clock that is no longer installed may be a test's clock that is gone; dropping the context instead
    // withdraws the work from any clock that still holds it.
    if (m_clock == &MainQueue::clock() || m_clock == &Clock::system()) {
        m_clock->cancel(m_id);
    } else {
        delete m_context;
        m_context = nullptr;
    }
    m_id = 0;
    m_clock = nullptr;
}

bool Timer::isActive() const
{
    return m_id != 0;
}

void Timer::arm()
{
    if (!m_context)
        m_context = new QObject;
    m_clock = &MainQueue::clock();
    // The closure may outlive neither the timer nor its context: the context dies with the timer.
    m_id = m_clock->schedule(m_interval, m_context, [this] {
        m_id = 0;
        m_clock = nullptr;
        if (m_repeating)
            arm();
        auto fn = m_fn; // the work may stop, restart or destroy this timer
        fn();
    });
}

} // namespace tarn::dispatch
