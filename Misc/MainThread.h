#pragma once

#include "Misc/Dispatch/MainQueue.h"

#include <functional>

namespace tarn {

// Runs `fn` on the main thread and returns once it has run: at once on the main thread, otherwise through the main
// queue while the caller waits. The caller must hold nothing the main thread may be waiting for.
inline void runOnMainThreadSync(const std::function<void()> &fn)
{
    dispatch::MainQueue::sync(fn);
}

} // namespace tarn
