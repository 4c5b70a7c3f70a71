#include "TarnTunnelHelper/LoginSession.h"

#include "Misc/CStringArray.h"
#include "Misc/ChildProcess.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"
#include "TarnTunnelHelper/ChildReaper.h"
#include "TarnTunnelHelper/Termios.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

// Everything the child needs, made before the fork: between fork and exec only async-signal-safe calls.
struct ChildPlan
{
    const char *path;
    char **argv;
    char **envp;
    const char *workingDirectory;
    const QByteArray &failurePrefix; // "## exec failed, path=<path> error="
};

void writeAll(int fd, const char *text, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void execLogin(const ChildPlan &plan)
{
    // The helper may block or catch signals for its own loop; the login starts with none of that.
    resetSignalsForExec();

    ::close_range(3, ~0U, 0);
    if (::chdir(plan.workingDirectory) != 0) {
        // Starts in the helper's folder instead, as login would.
    }
    ::execve(plan.path, plan.argv, plan.envp);

    // strerrordesc_np is a table lookup (no locale, no allocation), unlike strerror.
    const int error = errno;
    const char *description = ::strerrordesc_np(error);
    writeAll(STDOUT_FILENO, plan.failurePrefix.constData(), static_cast<std::size_t>(plan.failurePrefix.size()));
    if (description)
        writeAll(STDOUT_FILENO, description, std::strlen(description));
    static const char end[] = " ##\n";
    writeAll(STDOUT_FILENO, end, sizeof end - 1);
    ::_exit(255);
}

// Puts the child on a new pseudo-terminal; the master lands in `fd` and the slave's device name in `name`.
pid_t forkLogin(int *fd, char *name, const termios &terminal, const winsize &gridSize, const ChildPlan &plan)
{
    const pid_t pid = ::forkpty(fd, name, &terminal, &gridSize);
    if (pid == 0)
        execLogin(plan);
    return pid;
}

LoginSession::OpenResult failure(LoginSession::OpenStatus status)
{
    LoginSession::OpenResult result;
    result.status = status;
    return result;
}

} // namespace

std::shared_ptr<LoginSession> LoginSession::create(std::weak_ptr<LoginSessionDelegate> delegate)
{
    return create(std::move(delegate), Options());
}

std::shared_ptr<LoginSession> LoginSession::create(std::weak_ptr<LoginSessionDelegate> delegate, Options options)
{
    return std::shared_ptr<LoginSession>(new LoginSession(std::move(delegate), std::move(options)));
}

LoginSession::LoginSession(std::weak_ptr<LoginSessionDelegate> delegate, Options options)
    : m_delegate(std::move(delegate))
    , m_account(options.account ? *options.account : currentLoginAccount())
    , m_clock(options.clock ? options.clock : &dispatch::Clock::system())
    , m_hangupGrace(options.hangupGrace)
    , m_queue(std::make_unique<dispatch::SerialQueue>(QStringLiteral("com.ostrel.login-session.monitor-queue")))
{
}

LoginSession::~LoginSession()
{
    if (m_queue->isCurrent()) {
        // The last reference went away inside the session's own work: the queue cannot end itself, so the main
        // queue ends it once this work is over.
        release();
        dispatch::MainQueue::async([queue = m_queue.release()] { delete queue; });
        return;
    }
    m_queue->sync([this] { release(); });
}

LoginSession::OpenResult LoginSession::open(const winsize &gridSize, const std::optional<QString> &workingDirectory,
                                            const std::optional<QString> &customCommand,
                                            const std::optional<QMap<QString, QString>> &environ)
{
    // A closed session still has its login process in the tree: a second one would be lost track of.
    if (m_opened || m_pid != 0)
        return failure(OpenStatus::alreadyOpened);
    if (customCommand && !commandExists(*customCommand))
        return failure(OpenStatus::commandNotFound);

    std::optional<QString> directory;
    if (workingDirectory)
        directory = expandedWorkingDirectory(*workingDirectory, m_account);
    const LoginPlan plan = loginPlan(directory, customCommand, m_account, QDir::currentPath());
    const QStringList environment = environmentStrings(
        directory, environ, inheritedEnvironment(currentEnvironment()), m_account);

    const QByteArray path = QFile::encodeName(plan.path);
    const QByteArray folder = QFile::encodeName(plan.workingDirectory);
    const QByteArray failurePrefix = "## exec failed, path=" + path + " error=";
    CStringArray argv(plan.arguments);
    CStringArray envp(environment);
    const termios terminal = defaultTermios(true);
    char name[1024] = {};
    int fd = -1;
    const pid_t pid = forkLogin(&fd, name, terminal, gridSize,
                                ChildPlan{path.constData(), argv.data(), envp.data(), folder.constData(), failurePrefix});
    if (pid < 0)
        return failure(OpenStatus::launchFailed);

    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    m_fd = fd;
    m_pid = pid;
    bool watched = false;
    // The tree is made on the monitor queue, so that its first event finds fd and root in place.
    m_queue->sync([this, pid, &watched] {
        m_root = ProcessContext::create(pid, weak_from_this());
        watched = m_root != nullptr;
        if (!watched)
            return;
        m_opened = true;
        schedulePoll();
    });
    if (!watched) {
        // Without a watch its exit could never be reported.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(fd);
        m_fd = -1;
        return failure(OpenStatus::launchFailed);
    }
    OpenResult result;
    result.status = OpenStatus::opened;
    result.fd = fd;
    result.name = QString::fromUtf8(name);
    return result;
}

void LoginSession::close()
{
    m_queue->sync([this] { closeMaster(); });
}

void LoginSession::hangUp()
{
    if (m_queue->isCurrent())
        release();
    else
        m_queue->sync([this] { release(); });
}

void LoginSession::closeMaster()
{
    if (!m_opened)
        return;
    const int fd = m_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    m_opened = false;
    if (m_pollTimer != 0)
        m_clock->cancel(std::exchange(m_pollTimer, 0));
}

void LoginSession::release()
{
    closeMaster();
    if (m_root && m_pid >= 1 && !m_collected) {
        ::killpg(m_pid, SIGHUP);
        reapChild(m_pid, m_hangupGrace);
        m_collected = true;
    }
    m_root.reset();
}

void LoginSession::assertOnMonitorQueue(const char *where) const
{
    if (!m_queue->isCurrent())
        qFatal("LoginSession::%s called outside the session's monitor queue", where);
}

void LoginSession::schedulePoll()
{
    m_pollTimer = m_clock->schedule(pollInterval, m_queue->context(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->m_pollTimer = 0;
            self->poll();
        }
    });
}

void LoginSession::poll()
{
    assertOnMonitorQueue("poll");
    if (!m_opened || !m_root || m_root->hasExited())
        return;
    const auto root = m_root;
    root->poll();
    // A job brought to the foreground changes no process, only the terminal's group.
    const pid_t group = m_fd >= 0 ? ::tcgetpgrp(m_fd) : -1;
    if (group != m_foregroundGroup) {
        m_foregroundGroup = group;
        scheduleTitleUpdate();
    }
    if (m_opened && m_root && !m_root->hasExited() && m_pollTimer == 0)
        schedulePoll();
}

void LoginSession::processContextDidChange(ProcessContext &)
{
    scheduleTitleUpdate();
}

void LoginSession::processContextDidExit(ProcessContext &context)
{
    handleProcessExit(context);
}

void LoginSession::scheduleTitleUpdate()
{
    assertOnMonitorQueue("scheduleTitleUpdate");
    if (m_activeProcessHasChanged)
        return;
    m_activeProcessHasChanged = true;
    m_clock->schedule(titleUpdateDelay, m_queue->context(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->updateTitle();
    });
}

void LoginSession::updateTitle()
{
    assertOnMonitorQueue("updateTitle");
    m_activeProcessHasChanged = false;
    const pid_t group = m_fd >= 0 ? ::tcgetpgrp(m_fd) : -1;
    if (!m_root || group <= 0)
        return;
    // The login process is the shell itself, so an idle shell in the foreground is its own title.
    const auto foreground = m_root->find(group);
    if (!foreground)
        return;
    QString title = foreground->commandArgs();
    if (!foreground->children().empty()) {
        auto deepest = foreground->children().back();
        while (!deepest->children().empty())
            deepest = deepest->children().back();
        title += u" \u25B8 " + deepest->command();
    }
    if (auto delegate = m_delegate.lock())
        delegate->loginSessionDidChangeTitle(*this, title);
}

void LoginSession::handleProcessExit(ProcessContext &context)
{
    assertOnMonitorQueue("handleProcessExit");
    if (!m_root || context.pid() != m_root->pid())
        return;
    int status = 0;
    const pid_t result = ::waitpid(context.pid(), &status, WNOHANG);
    // Collected here, or by someone else (then the pid is no longer ours to signal).
    if (result == context.pid() || result < 0)
        m_collected = true;
    if (result != context.pid())
        status = makeWaitStatus(255, 4);
    if (m_pollTimer != 0)
        m_clock->cancel(std::exchange(m_pollTimer, 0));
    if (auto delegate = m_delegate.lock())
        delegate->loginSessionDidExit(*this, status);
}

} // namespace tarn::helper
