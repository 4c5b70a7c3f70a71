#include "Platform/IPC/Retire.h"

#include "Misc/Dispatch/SerialQueue.h"

#include <thread>

namespace tarn::ipc {

void retireQueue(std::unique_ptr<dispatch::SerialQueue> queue)
{
    if (queue)
        std::thread([q = std::move(queue)]() mutable { q.reset(); }).detach();
}

} // namespace tarn::ipc
