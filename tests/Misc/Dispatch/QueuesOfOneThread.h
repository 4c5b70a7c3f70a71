#pragma once

#include "Misc/Dispatch/SerialQueue.h"

#include <memory>
#include <vector>

namespace tarn::test {

// Two queues that run on one thread of the pool, and the queues made on the way to them (kept alive, so that the
// pool cannot hand out their places again).
struct QueuesOfOneThread
{
    QueuesOfOneThread()
    {
        for (int i = 0; i < 64 && !first; ++i) {
            made.push_back(std::make_unique<dispatch::SerialQueue>(QStringLiteral("test.shared.%1").arg(i)));
            for (std::size_t j = 0; j + 1 < made.size() && !first; ++j)
                if (made[j]->thread() == made.back()->thread()) {
                    first = made[j].get();
                    second = made.back().get();
                }
        }
    }
    // The second queue, for a case to end it.
    std::unique_ptr<dispatch::SerialQueue> takeSecond()
    {
        for (auto &queue : made)
            if (queue.get() == second)
                return std::move(queue);
        return nullptr;
    }

    std::vector<std::unique_ptr<dispatch::SerialQueue>> made;
    dispatch::SerialQueue *first = nullptr;
    dispatch::SerialQueue *second = nullptr;
};

} // namespace tarn::test
