/*
 * Reads what the kernel exposes under /proc and parses it into argument lists, child pid lists and
 * the stat fields the process tree needs. Each file is read whole in 4 KiB chunks, up to a size
 * cap. Child lists come from the per-thread children files when the kernel has them. Otherwise
 * they come from one scan over every /proc/<pid>/stat, grouped by parent. ChildListing::now picks
 * the path per snapshot: childrenOf then either reads task files on demand or looks the pid up in
 * the scan. processesInSession uses the same full scan, filtered by session id.
 */
#include "TarnTunnelHelper/ProcFs.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

// Argument vectors are capped by the kernel at a few MiB; a title needs far less than this.
constexpr qsizetype maxProcFileSize = 1 << 20;

// Rejects partial parses (trailing bytes, as in "12a"), values that overflow pid_t, and zero or
// negative pids.
std::optional<pid_t> parsePid(const char *begin, const char *end)
{
    pid_t pid = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, pid);
    if (ec != std::errc() || ptr != end || pid <= 0)
        return std::nullopt;
    return pid;
}

QByteArray procPath(pid_t pid, const char *leaf)
{
    return "/proc/" + QByteArray::number(pid) + '/' + leaf;
}

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Whether this kernel has the per-thread children files (CONFIG_PROC_CHILDREN); asked once.
bool kernelListsChildren()
{
    // Checks whether the calling thread's own children file is readable. The static computes the
    // answer once, on first use.
    static const bool hasChildren = [] {
        const QByteArray path = "/proc/self/task/" + QByteArray::number(::gettid()) + "/children";
        return ::access(path.constData(), R_OK) == 0;
    }();
    return hasChildren;
}

std::vector<pid_t> childrenFromTasks(pid_t pid)
{
    std::vector<pid_t> pids;
    const QByteArray taskDir = procPath(pid, "task");
    DirHandle dir(::opendir(taskDir.constData()));
    if (!dir)
        return pids;
    while (const dirent *entry = ::readdir(dir.get())) {
        // Only numeric entries are thread ids; this skips "." and "..".
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const auto bytes = readProcFile(taskDir + '/' + entry->d_name + "/children");
        if (!bytes)
            continue; // the thread ended meanwhile
        for (const pid_t child : parseChildList(*bytes)) {
            // Drops repeats across threads while keeping first-seen order; the search is linear in
            // the list built so far.
            if (std::find(pids.begin(), pids.end(), child) == pids.end())
                pids.push_back(child);
        }
    }
    return pids;
}

// The status line of every process, by one pass over /proc.
void forEachProcessStat(const std::function<void(const ProcessStat &)> &fn)
{
    DirHandle dir(::opendir("/proc"));
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir.get())) {
        const char *name = entry->d_name;
        // Non-numeric entries such as "self" fail parsePid and are skipped. A process that ends
        // between readdir and the read gives no stat and is skipped as well.
        const auto candidate = parsePid(name, name + std::char_traits<char>::length(name));
        if (!candidate)
            continue;
        if (const auto stat = processStat(*candidate))
            fn(*stat);
    }
}

// Every process's children by one pass over /proc, each list by ascending pid.
std::unordered_map<pid_t, std::vector<pid_t>> scanChildren()
{
    std::unordered_map<pid_t, std::vector<pid_t>> children;
    // Grouped by parent pid; the sort gives ascending order, since readdir order is not specified.
    forEachProcessStat([&](const ProcessStat &stat) { children[stat.parent].push_back(stat.pid); });
    for (auto &[parent, pids] : children)
        std::sort(pids.begin(), pids.end());
    return children;
}

} // namespace

QStringList parseCommandLine(const QByteArray &bytes)
{
    QStringList strings;
    qsizetype start = 0;
    while (start < bytes.size()) {
        // Each NUL ends one string, and a trailing NUL leaves start equal to size, so no empty
        // string follows it. Example: "ls\0-l\0" gives ["ls", "-l"], and "a\0\0b" gives ["a", "",
        // "b"].
        qsizetype end = bytes.indexOf('\0', start);
        if (end < 0)
            end = bytes.size();
        strings.append(QString::fromUtf8(bytes.constData() + start, end - start));
        start = end + 1;
    }
    return strings;
}

std::vector<pid_t> parseChildList(const QByteArray &bytes)
{
    std::vector<pid_t> pids;
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    while (p < end) {
        // Blanks and newlines before a word are skipped, so a trailing space or newline ends the
        // loop through the p == wordEnd check.
        while (p < end && (*p == ' ' || *p == '\n'))
            ++p;
        const char *wordEnd = p;
        while (wordEnd < end && *wordEnd != ' ' && *wordEnd != '\n')
            ++wordEnd;
        if (p == wordEnd)
            break;
        const auto pid = parsePid(p, wordEnd);
        // A malformed word ends parsing; pids before it are kept. Example: "12 x 34" gives [12].
        if (!pid)
            break;
        pids.push_back(*pid);
        p = wordEnd;
    }
    return pids;
}

std::optional<ProcessStat> parseProcessStat(const QByteArray &bytes)
{
    // The name may hold " (" and ")", so it is taken from the first " (" to the last ')'. Example:
    // "42 (a) b) S 1 42 42" gives pid 42, state S, parent 1, group 42, session 42.
    const qsizetype open = bytes.indexOf(" (");
    const qsizetype close = bytes.lastIndexOf(')');
    // open <= 0 rejects a line with nothing before " (", where no pid could be.
    if (open <= 0 || close < open)
        return std::nullopt;
    const auto pid = parsePid(bytes.constData(), bytes.constData() + open);
    // After the name: " S ppid pgrp session ..."
    const QList<QByteArray> fields = bytes.mid(close + 1).trimmed().split(' ');
    // The state must be one character; fewer than four fields means the parent, group or session
    // is missing.
    if (!pid || fields.size() < 4 || fields[0].size() != 1)
        return std::nullopt;
    bool parentOk = false;
    bool groupOk = false;
    bool sessionOk = false;
    ProcessStat stat;
    stat.pid = *pid;
    stat.state = fields[0][0];
    stat.parent = fields[1].toInt(&parentOk);
    stat.processGroup = fields[2].toInt(&groupOk);
    stat.session = fields[3].toInt(&sessionOk);
    if (!parentOk || !groupOk || !sessionOk)
        return std::nullopt;
    return stat;
}

std::optional<QByteArray> readProcFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // Stops at end of file, or before appending a chunk that would take the total past
        // maxProcFileSize.
        if (n == 0 || bytes.size() + n > maxProcFileSize)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

std::optional<QStringList> processArguments(pid_t pid)
{
    const auto bytes = readProcFile(procPath(pid, "cmdline"));
    // An empty cmdline gives none rather than an empty list.
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return parseCommandLine(*bytes);
}

std::optional<ProcessStat> processStat(pid_t pid)
{
    const auto bytes = readProcFile(procPath(pid, "stat"));
    if (!bytes)
        return std::nullopt;
    return parseProcessStat(*bytes);
}

std::vector<pid_t> processesInSession(pid_t session)
{
    std::vector<pid_t> pids;
    forEachProcessStat([&](const ProcessStat &stat) {
        if (stat.session == session)
            pids.push_back(stat.pid);
    });
    return pids;
}

std::vector<pid_t> listChildProcesses(pid_t pid)
{
    return ChildListing::now().childrenOf(pid);
}

ChildListing ChildListing::now()
{
    ChildListing listing;
    // With children files, nothing is read up front: childrenOf reads the task files when it is
    // called. Only the scanning path is a fixed snapshot.
    if (!kernelListsChildren()) {
        listing.m_scanned = true;
        listing.m_children = scanChildren();
    }
    return listing;
}

std::vector<pid_t> ChildListing::childrenOf(pid_t pid) const
{
    if (!m_scanned)
        return childrenFromTasks(pid);
    const auto it = m_children.find(pid);
    return it == m_children.end() ? std::vector<pid_t>() : it->second;
}

} // namespace tarn::helper
