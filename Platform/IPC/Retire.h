#pragma once

#include <memory>

namespace tarn::dispatch {
class SerialQueue;
}

namespace tarn::ipc {

// Ends a queue away from the calling thread: a connection or listener may be dropped on its own queue, or on the
// main thread while its queue waits for the main thread, and neither may wait for the queue to finish.
void retireQueue(std::unique_ptr<dispatch::SerialQueue> queue);

} // namespace tarn::ipc
