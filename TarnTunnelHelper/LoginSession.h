#pragma once

#include "Misc/Dispatch/Clock.h"
#include "TarnTunnelHelper/LoginCommand.h"
#include "TarnTunnelHelper/ProcessContext.h"

#include <QMap>
#include <QString>

#include <sys/ioctl.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>

namespace tarn::dispatch {
class SerialQueue;
}

namespace tarn::helper {

class LoginSession;

// Told what happens in a session; both calls come on the session's monitor queue.
class LoginSessionDelegate
{
public:
    virtual ~LoginSessionDelegate() = default;
    // The title of the process in the terminal's foreground; sent again even when unchanged.
    virtual void loginSessionDidChangeTitle(LoginSession &session, const QString &title) = 0;
    // The raw wait status of the login process, once.
    virtual void loginSessionDidExit(LoginSession &session, int status) = 0;
};

// One interactive login on a new pseudo-terminal: the user's login shell (or a custom command) on the terminal's
// slave side, the master side for the caller. While it lives it follows the process tree under the login process,
// reports the title of the foreground process and the login process's exit.
//
// open() and close() run on the owner's thread; everything else on the monitor queue. Dropping the last reference
// releases the session: the master is closed and the login process hung up, and collected later without waiting.
class LoginSession final : public ProcessContextDelegate, public std::enable_shared_from_this<LoginSession>
{
public:
    struct Options
    {
        // The user to log in; the real user of this process when not given.
        std::optional<LoginAccount> account;
        // The clock of the title and poll timers; the system clock when not given.
        dispatch::Clock *clock = nullptr;
        // How long a hung-up login process may take to end before it is killed.
        dispatch::Duration hangupGrace = std::chrono::seconds(5);
    };

    enum class OpenStatus {
        opened,
        alreadyOpened,   // open() was called before on this session
        commandNotFound, // the custom command names no file
        launchFailed,    // no pseudo-terminal or no process
    };

    struct OpenResult
    {
        OpenStatus status = OpenStatus::launchFailed;
        int fd = 0;   // the master, still the session's own: the caller passes on a duplicate
        QString name; // the slave's device, "/dev/pts/N"
    };

    // Coalescing of title work, and the period at which forks, execs and foreground changes are looked for.
    static constexpr dispatch::Duration titleUpdateDelay{67}; // 1/15 s
    static constexpr dispatch::Duration pollInterval{250};

    static std::shared_ptr<LoginSession> create(std::weak_ptr<LoginSessionDelegate> delegate);
    static std::shared_ptr<LoginSession> create(std::weak_ptr<LoginSessionDelegate> delegate, Options options);
    ~LoginSession();
    LoginSession(const LoginSession &) = delete;
    LoginSession &operator=(const LoginSession &) = delete;

    // Starts the login on a new terminal of `gridSize`, in `workingDirectory` ("~" expanded) or the home folder, with
    // the helper's environment overlaid by `environ`. Called once per session.
    OpenResult open(const winsize &gridSize, const std::optional<QString> &workingDirectory,
                    const std::optional<QString> &customCommand,
                    const std::optional<QMap<QString, QString>> &environ);

    // Closes the master; the login process is neither signalled nor waited for, and the tree stays watched.
    void close();

    // Closes the master and hangs up the login process now, as dropping the last reference does.
    void hangUp();

    bool isOpened() const { return m_opened; }
    int fd() const { return m_fd; }
    pid_t loginProcessId() const { return m_pid; }
    dispatch::SerialQueue &monitorQueue() { return *m_queue; }
    // The tree under the login process; read it on the monitor queue only.
    std::shared_ptr<ProcessContext> root() const { return m_root; }

    // The tree's reports; on the monitor queue.
    void processContextDidChange(ProcessContext &context) override;
    void processContextDidExit(ProcessContext &context) override;

private:
    LoginSession(std::weak_ptr<LoginSessionDelegate> delegate, Options options);
    void assertOnMonitorQueue(const char *where) const;
    void closeMaster();
    void release();
    void schedulePoll();
    void poll();
    void scheduleTitleUpdate();
    void updateTitle();
    void handleProcessExit(ProcessContext &context);

    std::weak_ptr<LoginSessionDelegate> m_delegate;
    LoginAccount m_account;
    dispatch::Clock *m_clock;
    dispatch::Duration m_hangupGrace;
    std::unique_ptr<dispatch::SerialQueue> m_queue;

    std::atomic<int> m_fd{-1};
    std::atomic<pid_t> m_pid{0};
    std::atomic<bool> m_opened{false};

    // Monitor queue only.
    std::shared_ptr<ProcessContext> m_root;
    bool m_collected = false;
    bool m_activeProcessHasChanged = false;
    pid_t m_foregroundGroup = -2; // never a real group: the first poll reports the first title
    dispatch::Clock::TimerId m_pollTimer = 0;
};

} // namespace tarn::helper
