#include "Misc/Plain/ChildProcess.h"

#include "Misc/Plain/CStringArray.h"

#include <array>
#include <memory>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sched.h>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::plain {

namespace {

// Through syscall(): the C library's declarations of these lack C linkage for C++ in the version we build with.
int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

int sendSignal(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

// What the child reports through its error pipe when it cannot exec.
enum class FailedStep : int { Setup = 1, WorkingDirectory = 2, Exec = 3 };

struct ChildFailure
{
    int step;
    int error;
};

// Everything the child needs, prepared before the child starts: until its exec the child shares this process's
// memory (see spawn()), so it runs async-signal-safe system calls only, on its own stack, and writes to nothing but
// that stack.
struct ChildPlan
{
    const char *program;
    char **argv;
    char **envp;
    const char *workingDirectory; // nullptr: stay
    std::array<int, 3> sources;   // -1: inherit the descriptor as it is
    ChildProcessOptions::Grouping grouping;
    bool controllingTerminal;
    int parentDeathSignal;
    pid_t parent;
    int errorPipe;
};

[[noreturn]] void failInChild(int errorPipe, FailedStep step)
{
    const ChildFailure failure{static_cast<int>(step), errno};
    ssize_t written;
    do {
        written = ::write(errorPipe, &failure, sizeof failure);
    } while (written < 0 && errno == EINTR);
    ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan &plan)
{
    resetSignalsForExec();
    if (plan.parentDeathSignal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, plan.parentDeathSignal) < 0)
            failInChild(plan.errorPipe, FailedStep::Setup);
        if (::getppid() != plan.parent) // the parent ended before the signal was set
            ::kill(::getpid(), plan.parentDeathSignal); // not raise(): that reads the parent thread's own id
    }

    if (plan.grouping == ChildProcessOptions::Grouping::Session && ::setsid() < 0)
        failInChild(plan.errorPipe, FailedStep::Setup);
    if (plan.grouping == ChildProcessOptions::Grouping::ProcessGroup && ::setpgid(0, 0) < 0)
        failInChild(plan.errorPipe, FailedStep::Setup);

    // Lift the sources above 2 first, so that placing one never overwrites another still to be placed.
    std::array<int, 3> lifted{-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (plan.sources[i] >= 0) {
            lifted[i] = ::fcntl(plan.sources[i], F_DUPFD_CLOEXEC, 3);
            if (lifted[i] < 0)
                failInChild(plan.errorPipe, FailedStep::Setup);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (lifted[i] >= 0) {
            if (::dup2(lifted[i], i) < 0)
                failInChild(plan.errorPipe, FailedStep::Setup);
        } else {
            ::fcntl(i, F_SETFD, 0); // an inherited standard descriptor may be close-on-exec; it may also be closed
        }
    }
    // Nothing else crosses the exec: not the lifted copies, not a descriptor some thread opened without O_CLOEXEC.
    // The error pipe is close-on-exec already, so it stays usable until the exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
        if (plan.errorPipe > 3)
            ::close_range(3, static_cast<unsigned>(plan.errorPipe) - 1, 0);
        ::close_range(static_cast<unsigned>(plan.errorPipe) + 1, ~0U, 0);
    }

    if (plan.controllingTerminal && ::ioctl(0, TIOCSCTTY, 0) < 0)
        failInChild(plan.errorPipe, FailedStep::Setup);
    if (plan.workingDirectory && ::chdir(plan.workingDirectory) < 0)
        failInChild(plan.errorPipe, FailedStep::WorkingDirectory);

    ::execve(plan.program, plan.argv, plan.envp);
    failInChild(plan.errorPipe, FailedStep::Exec);
}

int childEntry(void *plan)
{
    runChild(*static_cast<const ChildPlan *>(plan));
}

// Enough for runChild(), which keeps a few words on the stack.
constexpr std::size_t childStackSize = 64 * 1024;

std::optional<ChildProcess> fail(ChildSpawnError *error, int code, const std::string &path)
{
    if (error) {
        error->code = code;
        error->message = path + ": " + std::strerror(code);
    }
    return std::nullopt;
}

pid_t waitRetrying(pid_t pid, int *status, int options)
{
    pid_t result;
    do {
        result = ::waitpid(pid, status, options);
    } while (result < 0 && errno == EINTR);
    return result;
}

// A child reaped by someone else (SIGCHLD ignored, a stray waitpid(-1)) left no status: it counts as exit 255.
constexpr int lostStatus = 255 << 8;

} // namespace

std::optional<ChildProcess> ChildProcess::spawn(const ChildProcessOptions &options, ChildSpawnError *error)
{
    if (options.program.empty())
        return fail(error, ENOENT, options.program);

    CStringArray argv(options.arguments);
    CStringArray envp(options.environment ? *options.environment : currentEnvironment());

    UniqueFd devNull;
    const std::array<ChildStdio, 3> stdio{options.standardInput, options.standardOutput, options.standardError};
    std::array<int, 3> sources{-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        switch (stdio[i].kind) {
        case ChildStdio::Kind::Inherit:
            break;
        case ChildStdio::Kind::Descriptor:
            if (stdio[i].fd < 0)
                return fail(error, EBADF, options.program);
            sources[i] = stdio[i].fd;
            break;
        case ChildStdio::Kind::DevNull:
            if (!devNull) {
                devNull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
                if (!devNull)
                    return fail(error, errno, "/dev/null");
            }
            sources[i] = devNull.get();
            break;
        }
    }

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) < 0)
        return fail(error, errno, options.program);
    UniqueFd errorRead(pipeEnds[0]);
    UniqueFd errorWrite(pipeEnds[1]);
    if (errorWrite.get() < 3) {
        // With a standard descriptor of ours closed, the pipe may sit where the child places its own.
        errorWrite.reset(::fcntl(errorWrite.get(), F_DUPFD_CLOEXEC, 3));
        if (!errorWrite)
            return fail(error, errno, options.program);
    }

    const ChildPlan plan{options.program.c_str(),
                         argv.data(),
                         envp.data(),
                         options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(),
                         sources,
                         options.grouping,
                         options.controllingTerminal,
                         options.parentDeathSignal,
                         ::getpid(),
                         errorWrite.get()};

    // The child borrows this process's memory until its exec, and this thread waits until then (as posix_spawn
    // does): no page tables are copied, which a fork of a large or many-threaded process pays for on every start.
    // No handler of ours may run in the child before it has reset the dispositions.
    const std::unique_ptr<char[]> stack(new char[childStackSize]);
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(childEntry, stack.get() + childStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              const_cast<ChildPlan *>(&plan));
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        return fail(error, forkError, options.program);

    errorWrite.reset();
    ChildFailure failure{};
    ssize_t got;
    do {
        got = ::read(errorRead.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        waitRetrying(pid, &status, 0);
        const bool inFolder = failure.step == static_cast<int>(FailedStep::WorkingDirectory);
        return fail(error, failure.error, inFolder ? options.workingDirectory : options.program);
    }

    UniqueFd pidfd(openPidfd(pid));
    if (!pidfd) {
        const int openError = errno;
        ::kill(pid, SIGKILL);
        int status = 0;
        waitRetrying(pid, &status, 0);
        return fail(error, openError, options.program);
    }
    return ChildProcess(pid, std::move(pidfd), options.grouping != ChildProcessOptions::Grouping::Inherit);
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd pidfd, bool leadsGroup)
    : m_pid(pid)
    , m_pidfd(std::move(pidfd))
    , m_leadsGroup(leadsGroup)
{
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_pidfd(std::move(other.m_pidfd))
    , m_leadsGroup(other.m_leadsGroup)
    , m_status(std::exchange(other.m_status, std::nullopt))
{
}

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept
{
    if (this != &other) {
        killAndReap();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::move(other.m_pidfd);
        m_leadsGroup = other.m_leadsGroup;
        m_status = std::exchange(other.m_status, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    killAndReap();
}

void ChildProcess::killAndReap()
{
    if (m_pid > 0 && !m_status) {
        signal(SIGKILL);
        wait();
    }
}

bool ChildProcess::signal(int signal) const
{
    if (m_pid <= 0 || m_status)
        return false;
    return sendSignal(m_pidfd.get(), signal) == 0;
}

bool ChildProcess::signalGroup(int signal) const
{
    // The group's id is the leader's pid, which stays ours while the leader is unreaped.
    if (m_pid <= 0 || m_status || !m_leadsGroup)
        return false;
    return ::killpg(m_pid, signal) == 0;
}

std::optional<int> ChildProcess::tryWait()
{
    if (m_status || m_pid <= 0)
        return m_status;
    int status = 0;
    const pid_t result = waitRetrying(m_pid, &status, WNOHANG);
    if (result == m_pid)
        m_status = status;
    else if (result < 0 && errno == ECHILD)
        m_status = lostStatus;
    return m_status;
}

int ChildProcess::wait()
{
    if (m_status || m_pid <= 0)
        return m_status.value_or(lostStatus);
    int status = 0;
    const pid_t result = waitRetrying(m_pid, &status, 0);
    m_status = result == m_pid ? status : lostStatus;
    return *m_status;
}

namespace {

// The signals this process ignores or catches, from the kernel's own account in /proc/self/status (its "SigIgn"
// and "SigCgt" masks): only those need resetting, and asking the kernel about each of the 64 costs a system call
// apiece in a child that should reach its exec quickly. Nothing when the file cannot be read or parsed.
// Async-signal-safe: no allocation, no locks.
std::optional<std::uint64_t> alteredSignals()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[8192];
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text + length, sizeof text - 1 - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += std::size_t(n);
        if (length == sizeof text - 1)
            break;
    }
    ::close(fd);
    text[length] = '\0';

    const auto mask = [&](const char *label) -> std::optional<std::uint64_t> {
        const char *at = std::strstr(text, label);
        if (!at)
            return std::nullopt;
        at += std::strlen(label);
        while (*at == ' ' || *at == '\t')
            ++at;
        std::uint64_t value = 0;
        int digits = 0;
        for (; digits < 16; ++digits, ++at) {
            const char c = *at;
            const int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (nibble < 0)
                break;
            value = value << 4 | std::uint64_t(nibble);
        }
        if (digits != 16 || (*at != '\n' && *at != '\0'))
            return std::nullopt;
        return value;
    };
    const auto ignored = mask("\nSigIgn:");
    const auto caught = mask("\nSigCgt:");
    if (!ignored || !caught)
        return std::nullopt;
    return *ignored | *caught;
}

} // namespace

void resetSignalsForExec()
{
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    // Bit N - 1 stands for signal N; without the kernel's account, every signal.
    const std::uint64_t altered = alteredSignals().value_or(~std::uint64_t(0));
    for (int sig = 1; sig < NSIG && sig <= 64; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP && (altered >> (sig - 1) & 1))
            ::sigaction(sig, &defaultAction, nullptr); // refused for the C library's reserved signals: harmless
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;
    for (char **entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

} // namespace tarn::plain
