#include "TarnTunnelHelper/ChildReaper.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Plain/UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

// Lives on the main thread until its child is collected; deleting it withdraws the pending SIGKILL.
class Reaping : public QObject
{
public:
    Reaping(pid_t pid, UniqueFd pidfd)
        : m_pid(pid)
        , m_pidfd(std::move(pidfd))
        , m_notifier(m_pidfd.get(), QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &Reaping::collect);
    }

    void killNow()
    {
        if (::killpg(m_pid, SIGKILL) != 0 && errno == ESRCH)
            ::kill(m_pid, SIGKILL);
    }

private:
    void collect()
    {
        int status = 0;
        const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
        if (result == 0)
            return; // a readable pidfd means it has ended; be safe anyway
        m_notifier.setEnabled(false);
        deleteLater();
    }

    pid_t m_pid;
    UniqueFd m_pidfd;
    QSocketNotifier m_notifier;
};

} // namespace

void reapChild(pid_t pid, dispatch::Duration killAfter)
{
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        // Without a pidfd (never for an uncollected child of ours) fall back to a kill and a blocking wait.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return;
    }
    dispatch::MainQueue::async([pid, fd = pidfd.release(), killAfter] {
        auto *reaping = new Reaping(pid, UniqueFd(fd));
        dispatch::MainQueue::after(killAfter, reaping, [reaping] { reaping->killNow(); });
    });
}

} // namespace tarn::helper
