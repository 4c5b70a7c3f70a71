#pragma once

#include "Misc/ChildProcess.h"
#include "Misc/Dispatch/Clock.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace tarn::dispatch {
class SerialQueue;
class ReadSource;
}

namespace tarn::helper {

class ProcessSupervisor;

// A child under a supervisor's watch. It stays alive, and watched, until its child has been reaped, whoever else
// drops it: a terminated child is never left a zombie, and never killed early by a dropped owner.
class SupervisedProcess : public std::enable_shared_from_this<SupervisedProcess>
{
public:
    ~SupervisedProcess();

    pid_t pid() const;
    // Started and not yet reaped: only then may its pid be matched, since a reaped pid can be reused.
    bool isRunning() const;
    std::optional<int> waitStatus() const;

    // SIGTERM now, and SIGKILL if it still runs once the supervisor's grace period has passed.
    void terminate();

private:
    friend class ProcessSupervisor;
    SupervisedProcess(ProcessSupervisor &supervisor, ChildProcess child, std::function<void(int)> onExit,
                      std::function<void(pid_t)> beforeReap);
    void reap();

    ProcessSupervisor &m_supervisor;
    mutable std::mutex m_mutex;
    ChildProcess m_child;
    std::function<void(int)> m_onExit;
    std::function<void(pid_t)> m_beforeReap;
    std::unique_ptr<dispatch::ReadSource> m_exitSource;
};

// Watches the helper's children on one serial queue, reaps each as it ends, and ends them all at shutdown.
class ProcessSupervisor
{
public:
    explicit ProcessSupervisor(std::chrono::milliseconds gracePeriod = std::chrono::seconds(5));
    // Ends the children still running, as terminateAll() does.
    ~ProcessSupervisor();
    ProcessSupervisor(const ProcessSupervisor &) = delete;
    ProcessSupervisor &operator=(const ProcessSupervisor &) = delete;

    // Watches `child` until it ends; then reaps it and calls `onExit` with its raw wait status on queue().
    // `beforeReap` runs on queue() once the child has ended but before it is reaped, while its pid (and so the ids of
    // a process group or session it led) cannot name any other process.
    std::shared_ptr<SupervisedProcess> watch(ChildProcess child, std::function<void(int status)> onExit,
                                             std::function<void(pid_t pid)> beforeReap = {});

    // SIGTERM to every child still running, SIGKILL to those still running after the grace period; returns once
    // all have been reaped. Must not be called from queue().
    void terminateAll();

    std::size_t runningCount() const;
    std::chrono::milliseconds gracePeriod() const { return m_gracePeriod; }
    dispatch::SerialQueue &queue() { return *m_queue; }

private:
    friend class SupervisedProcess;
    void ended(const std::shared_ptr<SupervisedProcess> &process);

    std::chrono::milliseconds m_gracePeriod;
    std::unique_ptr<dispatch::SerialQueue> m_queue;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::shared_ptr<SupervisedProcess>> m_running;
};

} // namespace tarn::helper
