#pragma once

#include <QByteArray>
#include <QStringList>

#include <sys/types.h>

#include <optional>
#include <unordered_map>
#include <vector>

// What the kernel tells about other processes through /proc: argument vectors, child lists and status lines.
namespace tarn::helper {

// The fields of /proc/<pid>/stat that the process tree needs.
struct ProcessStat
{
    pid_t pid = 0;
    char state = '?'; // R, S, D, Z, T, ...
    pid_t parent = 0;
    pid_t processGroup = 0;
    pid_t session = 0;
    friend bool operator==(const ProcessStat &, const ProcessStat &) = default;
};

// The strings of a /proc/<pid>/cmdline: each ends with a NUL byte, decoded as UTF-8. A last string without its NUL
// is kept: the file is read whole, so it is not cut short, but a process that rewrote its arguments may end so.
QStringList parseCommandLine(const QByteArray &bytes);

// The pids of a /proc/<pid>/task/<tid>/children file: decimal numbers separated by blanks. Anything else ends the
// list.
std::vector<pid_t> parseChildList(const QByteArray &bytes);

// One /proc/<pid>/stat line; none when it is malformed. The command name in parentheses may hold any character,
// closing parentheses and blanks included.
std::optional<ProcessStat> parseProcessStat(const QByteArray &bytes);

// The whole content of a /proc file; none when it cannot be opened or read.
std::optional<QByteArray> readProcFile(const QByteArray &path);

// The argument vector of `pid`; none when it cannot be read or is empty (a zombie, a kernel thread, another user's
// process that hides it).
std::optional<QStringList> processArguments(pid_t pid);

std::optional<ProcessStat> processStat(pid_t pid);

// The processes, zombies included, whose session id is `session`, by one pass over /proc.
std::vector<pid_t> processesInSession(pid_t session);

// The children of `pid` in the order the kernel lists them: the union over its threads' children files, or, on a
// kernel without them, every process whose parent is `pid`, by ascending pid. Empty when `pid` is gone.
std::vector<pid_t> listChildProcesses(pid_t pid);

// The children of every process at one moment, so that a whole tree is polled against one look at /proc rather
// than one scan per node (on a kernel without children files each listing reads every process's status).
class ChildListing
{
public:
    static ChildListing now();
    // What listChildProcesses(pid) gives, as of now().
    std::vector<pid_t> childrenOf(pid_t pid) const;

private:
    bool m_scanned = false;
    std::unordered_map<pid_t, std::vector<pid_t>> m_children;
};

} // namespace tarn::helper
