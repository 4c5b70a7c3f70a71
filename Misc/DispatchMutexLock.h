#pragma once

#include <semaphore>

namespace tarn {

// A lock with no owner: any thread may unlock it, also one that did not lock it (std::mutex forbids that). It is
// not recursive: locking it twice on one thread waits for ever. Unlock only a locked lock. Usable with
// std::lock_guard and std::unique_lock.
class DispatchMutexLock
{
public:
    void lock() { m_semaphore.acquire(); }
    void unlock() { m_semaphore.release(); }

private:
    std::binary_semaphore m_semaphore{1};
};

} // namespace tarn
