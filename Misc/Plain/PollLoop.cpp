/*
 * Runs one thread's poll(2) loop. Watches and timers live in maps keyed by one rising id counter,
 * so iterating them follows the order of registration. Each round copies the active watches into a
 * pollfd array and waits until the earliest timer is due. It then runs the due timers before
 * calling the descriptor handlers, and looks each id up again, since any callback may add, change
 * or remove entries. quit() stops both the rest of the current round and run()'s loop; PollTimer
 * wraps one timer id and clears it when the timer fires or is stopped.
 */
#include "Misc/Plain/PollLoop.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <poll.h>

namespace tarn::plain {

PollLoop::Id PollLoop::watch(int fd, short events, Handler handler)
{
    const Id id = m_nextId++;
    m_watches.emplace(id, Watch{fd, events, std::move(handler)});
    return id;
}

void PollLoop::setEvents(Id watch, short events)
{
    if (const auto it = m_watches.find(watch); it != m_watches.end())
        it->second.events = events;
}

void PollLoop::unwatch(Id watch)
{
    m_watches.erase(watch);
}

PollLoop::Id PollLoop::after(Clock::duration delay, std::function<void()> action)
{
    const Id id = m_nextId++;
    m_timers.emplace(id, Timer{Clock::now() + delay, std::move(action)});
    return id;
}

void PollLoop::cancel(Id timer)
{
    m_timers.erase(timer);
}

void PollLoop::quit(int status)
{
    // Only the first quit sets the status; later calls keep it.
    if (!m_quit)
        m_status = status;
    m_quit = true;
}

int PollLoop::timeoutMs() const
{
    if (m_timers.empty())
        return -1;
    auto due = Clock::time_point::max();
    for (const auto &[id, timer] : m_timers)
        due = std::min(due, timer.due);
    // Rounds up so poll never wakes just before the due time. A past due time gives 0, and the
    // wait is capped at one day, which also keeps it inside an int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 24 * 3600 * 1000));
}

void PollLoop::runDueTimers()
{
    const auto now = Clock::now();
    std::vector<Id> due;
    for (const auto &[id, timer] : m_timers) {
        if (timer.due <= now)
            due.push_back(id);
    }
    // In the order they were started; one may cancel another that is also due.
    for (const Id id : due) {
        const auto it = m_timers.find(id);
        if (it == m_timers.end())
            continue;
        // The action is moved out and its timer erased before it runs, so it may start timers or
        // cancel others without invalidating anything held here. A quit from an earlier action
        // drops the rest, this one included.
        auto action = std::move(it->second.action);
        m_timers.erase(it);
        if (m_quit)
            return;
        action();
    }
}

int PollLoop::run()
{
    while (!m_quit)
        round(timeoutMs());
    return m_status;
}

void PollLoop::runOnce(Clock::duration maximumWait)
{
    const auto bound = std::chrono::ceil<std::chrono::milliseconds>(maximumWait).count();
    const int timers = timeoutMs();
    // A negative bound becomes 0, so poll returns at once and never blocks forever; e.g. 2.5 ms
    // rounds up to 3.
    const int wait = int(std::clamp<long long>(bound, 0, 24 * 3600 * 1000));
    round(timers < 0 ? wait : std::min(timers, wait));
}

void PollLoop::round(int timeoutMs)
{
    std::vector<pollfd> fds;
    std::vector<Id> ids;
    for (const auto &[id, watch] : m_watches) {
        // Watches with no events or a negative descriptor sit out this round.
        if (watch.events != 0 && watch.fd >= 0) {
            fds.push_back({watch.fd, watch.events, 0});
            ids.push_back(id);
        }
    }
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    // Any poll error but EINTR ends the loop with the status it already had; after EINTR the due
    // timers still run.
    if (ready < 0 && errno != EINTR) {
        quit(m_status);
        return;
    }
    runDueTimers();
    for (std::size_t i = 0; ready > 0 && i < fds.size() && !m_quit; ++i) {
        if (fds[i].revents == 0)
            continue;
        // A handler may remove any watch, its own included.
        const auto it = m_watches.find(ids[i]);
        if (it == m_watches.end())
            continue;
        // Copied, so a handler that unwatches itself does not destroy the function it is running
        // in.
        Handler handler = it->second.handler;
        handler(fds[i].revents);
    }
}

void PollTimer::startOneShot(PollLoop::Clock::duration delay, std::function<void()> action)
{
    stop();
    // The wrapper zeroes m_id before the action, so the action may restart this timer. It captures
    // this, and the destructor's stop() cancels it before this goes.
    m_id = m_loop.after(delay, [this, action = std::move(action)] {
        m_id = 0;
        action();
    });
}

void PollTimer::stop()
{
    if (m_id != 0)
        m_loop.cancel(std::exchange(m_id, 0));
}

} // namespace tarn::plain
