#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace tarn::bench {

// How long the main loop went without coming round, while it lives: a precise timer due every `tick` notes the time
// between its calls; each gap is the turn (or the run of turns) that held the loop, plus at most one tick. Counts the
// gaps longer than `bound`.
class MainLoopStalls : public QObject
{
public:
    explicit MainLoopStalls(std::chrono::milliseconds bound = std::chrono::milliseconds(100),
                            std::chrono::milliseconds tick = std::chrono::milliseconds(5))
        : m_bound(double(bound.count()))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(tick);
        connect(&m_timer, &QTimer::timeout, this, [this] { note(); });
        m_clock.start();
        m_timer.start();
    }

    double longestMs() const { return m_longest; }
    int overBound() const { return m_over; }

private:
    void note()
    {
        const double now = double(m_clock.nsecsElapsed()) / 1e6;
        const double gap = now - m_last;
        m_last = now;
        m_longest = std::max(m_longest, gap);
        if (gap > m_bound)
            ++m_over;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_bound;
    double m_last = 0;
    double m_longest = 0;
    int m_over = 0;
};

} // namespace tarn::bench
