#pragma once

#include "Misc/Plain/UniqueFd.h"

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tarn::plain {

// Where one of a child's standard descriptors comes from.
struct ChildStdio
{
    enum class Kind { DevNull, Inherit, Descriptor };

    static ChildStdio devNull() { return {}; }
    static ChildStdio inherit() { return {Kind::Inherit, -1}; }
    // The child gets a copy of `fd`; the caller keeps and closes its own.
    static ChildStdio descriptor(int fd) { return {Kind::Descriptor, fd}; }

    Kind kind = Kind::DevNull;
    int fd = -1;
};

// How a child is placed, besides what it runs: its standard descriptors, group and signals.
struct ChildPlacement
{
    enum class Grouping {
        Inherit,      // stays in the caller's process group
        ProcessGroup, // leads a new process group (signalGroup() reaches its descendants)
        Session,      // leads a new session, detached from the caller's terminal
    };

    ChildStdio standardInput;
    ChildStdio standardOutput;
    ChildStdio standardError;
    Grouping grouping = Grouping::Inherit;
    // With Grouping::Session: the terminal on the child's standard input becomes its controlling terminal.
    bool controllingTerminal = false;
    // A signal the child gets when its parent ends, 0 for none. Linux sends it when the *thread* that spawned the
    // child ends, so spawn from a thread that lasts as long as the process (the main thread). A parent gone before
    // the child could set it up counts as ended: the child gets the signal at once.
    int parentDeathSignal = 0;
};

struct ChildProcessOptions : ChildPlacement
{
    // Run with execve as given: no PATH search, so it should be absolute.
    std::string program;
    // The whole argument vector, argv[0] included.
    std::vector<std::string> arguments;
    // "NAME=value" entries; nothing means the caller's environment as it is now.
    std::optional<std::vector<std::string>> environment;
    // Empty: the caller's current folder.
    std::string workingDirectory;
};

struct ChildSpawnError
{
    int code = 0; // errno of the step that failed
    // "<path>: <system text>", the path being the program, or the working folder it could not enter.
    std::string message;
};

// A child process started by fork and execve. The child inherits only its three standard descriptors, with every
// signal at its default and none blocked. A failed exec is reported by spawn() itself, as the call's error.
//
// The child is watched through a pidfd (readable once it has exited) and reaped with wait()/tryWait(); until reaped
// its pid cannot be reused, so signals sent through this object never reach a stranger. An object destroyed while
// its child is unreaped kills it (SIGKILL) and reaps it: no child outlives its owner unnoticed, none stays a zombie.
class ChildProcess
{
public:
    static std::optional<ChildProcess> spawn(const ChildProcessOptions &options, ChildSpawnError *error = nullptr);

    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&other) noexcept;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // Readable (poll, QSocketNotifier, ReadSource) once the child has exited; close-on-exec. Owned by this object.
    int pidfd() const { return m_pidfd.get(); }

    // Sends `signal` to the child; false once it has been reaped or when the kernel refuses.
    bool signal(int signal) const;
    // Sends `signal` to the child's process group; only for a child spawned as a group or session leader.
    bool signalGroup(int signal) const;

    // The raw wait status once the child has exited (reaping it), nothing while it runs.
    std::optional<int> tryWait();
    // Waits for the child to exit and gives its raw wait status.
    int wait();

    bool isReaped() const { return m_status.has_value(); }
    std::optional<int> waitStatus() const { return m_status; }

private:
    ChildProcess(pid_t pid, UniqueFd pidfd, bool leadsGroup);
    void killAndReap();

    pid_t m_pid = -1;
    UniqueFd m_pidfd;
    bool m_leadsGroup = false;
    std::optional<int> m_status;
};

// In a forked child before exec: every signal back to its default and none blocked, since dispositions and the
// mask cross the exec (an ignored SIGPIPE or a blocked SIGTERM of the parent must not reach the program).
// Async-signal-safe.
void resetSignalsForExec();

// The calling process's environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

} // namespace tarn::plain
