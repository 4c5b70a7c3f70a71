#pragma once

#include "Clock.h"

#include <functional>

namespace tarn::dispatch {

// A one-shot or repeating timer on the main queue's clock. It belongs to the main thread; stopping it, or destroying
// it, withdraws what it had scheduled.
class Timer
{
public:
    Timer() = default;
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void startOneShot(Duration delay, std::function<void()> fn);
    void startRepeating(Duration interval, std::function<void()> fn);
    void stop();
    bool isActive() const;

private:
    void arm();

    Duration m_interval{0};
    bool m_repeating = false;
    std::function<void()> m_fn;
    Clock::TimerId m_id = 0;
    Clock *m_clock = nullptr;
    QObject *m_context = nullptr;
};

} // namespace tarn::dispatch
