#pragma once

#include "Clock.h"

#include <functional>
#include <memory>
#include <utility>

class QObject;

namespace tarn::dispatch {

// The application's main queue: Qt's main thread and its event loop.
namespace MainQueue {

// The queue ends when the application object's destructor begins: work posted from then on (by a thread that outlives
// main(), say) is dropped, and work still queued then never runs.

// Runs `fn` on the main thread on a later turn of its event loop; calls run in the order they were made.
void async(std::function<void()> fn);

// Runs `fn` on the main thread and returns once it has run: directly when called on the main thread, otherwise by
// a queued call it waits for. The main thread must never wait on the calling thread meanwhile. Returns without
// running `fn` once the queue has ended.
void sync(const std::function<void()> &fn);

// Runs `fn` on the main thread after `delay` on the main queue's clock, unless `context` is destroyed first (the
// context is the weak hold of the closure). Gives the id with which clock().cancel() withdraws it (0, and nothing
// scheduled, once the queue has ended).
Clock::TimerId after(Duration delay, QObject *context, std::function<void()> fn);

// Whether the calling thread is the main thread.
bool isCurrent();

// Stops the program with a message naming `where` unless called on the main thread. Always on, also in release
// builds.
void assertCurrent(const char *where);

// The clock behind after() and Timer; the system clock unless a test installed another.
Clock &clock();
void setClock(Clock *clock); // nullptr restores the system clock

// Makes a T shared so that it is destroyed on the main thread whichever thread drops the last reference: an object
// held by a connection's queue that owns widgets, timers or main-thread state. Without a running event loop the
// late release never comes, which only matters at exit.
template <typename T, typename... Args>
std::shared_ptr<T> makeShared(Args &&...args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T *object) {
        if (isCurrent())
            delete object;
        else
            async([object] { delete object; });
    });
}

} // namespace MainQueue

// Installs a VirtualClock as the main queue's clock for the lifetime of the object.
class ScopedVirtualClock
{
public:
    ScopedVirtualClock();
    ~ScopedVirtualClock();
    ScopedVirtualClock(const ScopedVirtualClock &) = delete;
    ScopedVirtualClock &operator=(const ScopedVirtualClock &) = delete;

    VirtualClock &clock() { return m_clock; }
    void advance(Duration by) { m_clock.advance(by); }

private:
    VirtualClock m_clock;
};

} // namespace tarn::dispatch
