#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

// One thread's event loop over poll(2): descriptors to watch and one-shot timers on the monotonic clock. For small
// programs without Qt (the ssh wrapper), where a thread and a library of its own would cost more than the work.
namespace tarn::plain {

class PollLoop
{
public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;
    // Gets poll's revents for the descriptor.
    using Handler = std::function<void(short revents)>;

    PollLoop() = default;
    PollLoop(const PollLoop &) = delete;
    PollLoop &operator=(const PollLoop &) = delete;

    // Calls `handler` whenever `fd` shows one of `events` (POLLERR and POLLHUP always count) until unwatch().
    Id watch(int fd, short events, Handler handler);
    void setEvents(Id watch, short events);
    void unwatch(Id watch);

    // Calls `action` once, `delay` from now, unless cancelled first.
    Id after(Clock::duration delay, std::function<void()> action);
    void cancel(Id timer);

    // Runs until quit(); gives quit's status. Returns at once, with the status, once quit() was called.
    int run();
    // One round: waits at most `maximumWait` (at most until the next timer is due) for a descriptor, then runs what
    // is due and ready.
    void runOnce(Clock::duration maximumWait);
    void quit(int status);

private:
    struct Watch
    {
        int fd;
        short events;
        Handler handler;
    };
    struct Timer
    {
        Clock::time_point due;
        std::function<void()> action;
    };

    void runDueTimers();
    int timeoutMs() const;
    void round(int timeoutMs);

    Id m_nextId = 1;
    std::map<Id, Watch> m_watches;
    std::map<Id, Timer> m_timers;
    bool m_quit = false;
    int m_status = 0;
};

// A one-shot timer on a loop that is cancelled when restarted or destroyed.
class PollTimer
{
public:
    explicit PollTimer(PollLoop &loop) : m_loop(loop) {}
    PollTimer(const PollTimer &) = delete;
    PollTimer &operator=(const PollTimer &) = delete;
    ~PollTimer() { stop(); }

    void startOneShot(PollLoop::Clock::duration delay, std::function<void()> action);
    void stop();
    bool isActive() const { return m_id != 0; }

private:
    PollLoop &m_loop;
    PollLoop::Id m_id = 0;
};

} // namespace tarn::plain
