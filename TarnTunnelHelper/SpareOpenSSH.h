#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace tarn::helper {

struct HelperRuntime;

// The ssh wrapper started ahead of the next ssh launch, so that the launch does not wait for a wrapper to start: a
// launch claims it and hands its endpoint over at once, and the next spare starts once an endpoint has gone to an
// application. It is the same program with the same arguments and environment, and the endpoint it hands back is
// taken by the same check of its caller as any wrapper's. A spare that ends before it is claimed is dropped, never
// handed out; it is replaced when it had handed back its endpoint, so that a wrapper that cannot start is not
// started again and again.
class SpareOpenSSH
{
public:
    // How long after a hand-over the next spare starts: a process starting at the same time would slow down the
    // start of the ssh that the launch has just asked for.
    static constexpr std::chrono::milliseconds replenishDelay{50};

    // Starts a spare unless one is there, or stop() was called.
    void replenish(const std::shared_ptr<HelperRuntime> &runtime);
    // The same after `delay`, from the main thread.
    void replenishLater(const std::shared_ptr<HelperRuntime> &runtime, std::chrono::milliseconds delay);
    // What a wrapper that has served a run calls as it ends: the spare it was may not have been replaced yet, and
    // now no ssh is starting that a start would slow down.
    static std::function<void()> replenishOnEnd(const std::shared_ptr<HelperRuntime> &runtime);
    // No spare starts from now on: the helper is ending its children.
    void stop();

private:
    std::mutex m_mutex;
    bool m_stopped = false;
};

} // namespace tarn::helper
