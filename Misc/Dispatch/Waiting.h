#pragma once

#include <condition_variable>
#include <mutex>

// Inside the dispatch layer: how its waits and deliveries cooperate with the pool behind the serial queues.
namespace tarn::dispatch::detail {

struct Lane;

// A one-shot signal that one thread waits for. On a thread of the queue pool the wait runs the work of that thread's
// other queues meanwhile: work the waiter depends on may sit behind it on the same thread.
class Signal
{
public:
    Signal();
    Signal(const Signal &) = delete;
    Signal &operator=(const Signal &) = delete;

    void raise(); // from any thread
    void wait();

private:
    Lane *m_lane; // the waiter's, when it is a thread of the pool
    std::mutex m_mutex;
    std::condition_variable m_raisedCondition;
    bool m_raised = false;
};

} // namespace tarn::dispatch::detail
