/*
 * Watches child processes and reaps each as soon as its pidfd reports that it ended. watch()
 * builds a SupervisedProcess, adds it to the running set under the supervisor mutex, and arms a
 * read source on its pidfd whose handler runs reap() on the serial queue. reap() runs beforeReap
 * while the ended child is still unreaped, collects the wait status, drops the source, calls
 * onExit and then removes the process from the set, which wakes terminateAll(). The set keeps each
 * process alive until it is reaped; the queued callbacks hold only weak references.
 */
#include "TarnTunnelHelper/ProcessSupervisor.h"

#include "Misc/Dispatch/SerialQueue.h"
#include "Misc/Dispatch/Sources.h"

#include <QString>

#include <csignal>

#include <poll.h>

namespace tarn::helper {

SupervisedProcess::SupervisedProcess(ProcessSupervisor &supervisor, ChildProcess child,
                                     std::function<void(int)> onExit, std::function<void(pid_t)> beforeReap)
    : m_supervisor(supervisor)
    , m_child(std::move(child))
    , m_onExit(std::move(onExit))
    , m_beforeReap(std::move(beforeReap))
{
}

SupervisedProcess::~SupervisedProcess() = default;

pid_t SupervisedProcess::pid() const
{
    return m_child.pid();
}

bool SupervisedProcess::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return !m_child.isReaped();
}

std::optional<int> SupervisedProcess::waitStatus() const
{
    std::lock_guard lock(m_mutex);
    return m_child.waitStatus();
}

void SupervisedProcess::terminate()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_child.signal(SIGTERM))
            return;
    }
    // No timer is set when SIGTERM was refused. The timer holds a weak reference, so once the
    // reaped process has left the set and no owner holds it, the SIGKILL is skipped.
    m_supervisor.queue().after(m_supervisor.gracePeriod(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_mutex);
            self->m_child.signal(SIGKILL); // refused once reaped
        }
    });
}

void SupervisedProcess::reap()
{
    if (m_beforeReap) {
        // Woken by its pidfd; an ended child stays unreaped until tryWait() below.
        pollfd ended{m_child.pidfd(), POLLIN, 0};
        // A zero timeout only checks: if the pidfd is not readable yet, beforeReap stays set and
        // runs on a later wake.
        if (::poll(&ended, 1, 0) != 1)
            return;
        // Cleared before the call, so beforeReap runs at most once even when tryWait below finds
        // no status yet.
        std::exchange(m_beforeReap, nullptr)(m_child.pid());
    }
    std::optional<int> status;
    {
        std::lock_guard lock(m_mutex);
        status = m_child.tryWait();
    }
    // No status yet leaves the read source armed for the next wake.
    if (!status)
        return;
    m_exitSource.reset(); // on its own queue: no waiting
    if (auto onExit = std::exchange(m_onExit, nullptr))
        onExit(*status);
    // ended() drops the set's reference; the temporary from shared_from_this keeps this object
    // alive until that call returns.
    m_supervisor.ended(shared_from_this());
}

ProcessSupervisor::ProcessSupervisor(std::chrono::milliseconds gracePeriod)
    : m_gracePeriod(gracePeriod)
    , m_queue(std::make_unique<dispatch::SerialQueue>(QStringLiteral("io.tarnssh.helper.processes")))
{
}

ProcessSupervisor::~ProcessSupervisor()
{
    terminateAll();
    m_queue.reset();
}

std::shared_ptr<SupervisedProcess> ProcessSupervisor::watch(ChildProcess child, std::function<void(int)> onExit,
                                                            std::function<void(pid_t)> beforeReap)
{
    std::shared_ptr<SupervisedProcess> process(
        new SupervisedProcess(*this, std::move(child), std::move(onExit), std::move(beforeReap)));
    {
        std::lock_guard lock(m_mutex);
        m_running.insert(process);
    }
    process->m_exitSource = std::make_unique<dispatch::ReadSource>(
        process->m_child.pidfd(), *m_queue, [weak = std::weak_ptr(process)] {
            if (auto self = weak.lock())
                self->reap();
        });
    process->m_exitSource->resume();
    return process;
}

void ProcessSupervisor::ended(const std::shared_ptr<SupervisedProcess> &process)
{
    std::lock_guard lock(m_mutex);
    m_running.erase(process);
    m_changed.notify_all();
}

std::size_t ProcessSupervisor::runningCount() const
{
    std::lock_guard lock(m_mutex);
    return m_running.size();
}

void ProcessSupervisor::terminateAll()
{
    const auto signalAll = [this](int signal) {
        // Copied under the lock so the signals go out without holding the supervisor mutex, which
        // reap() needs through ended().
        std::set<std::shared_ptr<SupervisedProcess>> running;
        {
            std::lock_guard lock(m_mutex);
            running = m_running;
        }
        for (const auto &process : running) {
            std::lock_guard lock(process->m_mutex);
            process->m_child.signal(signal);
        }
    };
    signalAll(SIGTERM);
    std::unique_lock lock(m_mutex);
    // With the default 5 s grace period, children still in the set after 5 s get SIGKILL.
    if (m_changed.wait_for(lock, m_gracePeriod, [this] { return m_running.empty(); }))
        return;
    lock.unlock();
    signalAll(SIGKILL);
    lock.lock();
    // No time limit: SIGKILL cannot be caught, so each child ends and its reap on the queue
    // empties the set.
    m_changed.wait(lock, [this] { return m_running.empty(); });
}

} // namespace tarn::helper
