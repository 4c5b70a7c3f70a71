#include "Platform/IPC/Retire.h"

#include "Misc/Dispatch/SerialQueue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarn::ipc {

namespace {

struct Retirements
{
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

// Lets the queues still being ended finish before the program's statics go, but never holds the exit for long.
struct WaitAtExit
{
    explicit WaitAtExit(Retirements &r) : retirements(r) {}
    ~WaitAtExit()
    {
        std::unique_lock lock(retirements.mutex);
        retirements.idle.wait_for(lock, std::chrono::seconds(5), [this] { return retirements.running == 0; });
    }
    Retirements &retirements;
};

Retirements &retirements()
{
    static auto *r = new Retirements; // outlives the exit wait: a late thread still finds it
    static WaitAtExit waiter(*r);
    return *r;
}

} // namespace

void retireQueue(std::unique_ptr<dispatch::SerialQueue> queue)
{
    if (!queue)
        return;
    Retirements &r = retirements();
    {
        std::lock_guard lock(r.mutex);
        ++r.running;
    }
    std::thread([q = std::move(queue), &r]() mutable {
        q.reset();
        std::lock_guard lock(r.mutex);
        if (--r.running == 0)
            r.idle.notify_all();
    }).detach();
}

} // namespace tarn::ipc
