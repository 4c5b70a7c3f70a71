#include "Platform/IPC/Retire.h"

#include "Misc/Dispatch/SerialQueue.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarn::ipc {

namespace {

struct Retirements
{
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

Retirements &retirements();

// Lets the queues still being ended finish their work while the application object still exists, but never holds
// the exit for long.
void waitForRetirements()
{
    Retirements &r = retirements();
    std::unique_lock lock(r.mutex);
    r.idle.wait_for(lock, std::chrono::seconds(5), [&r] { return r.running == 0; });
}

Retirements &retirements()
{
    static auto *r = [] {
        qAddPostRoutine(&waitForRetirements);
        return new Retirements; // never freed: a queue that ends late still finds it
    }();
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
    dispatch::SerialQueue::release(std::move(queue), [&r] {
        std::lock_guard lock(r.mutex);
        if (--r.running == 0)
            r.idle.notify_all();
    });
}

} // namespace tarn::ipc
