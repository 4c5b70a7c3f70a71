/*
 * Finds or makes a per-user folder with mode 0700, and uses lstat to refuse a link, a folder of
 * another user or one that others may enter. Inside it, it makes one subfolder per process, named
 * with the maker's pid. Cleanup lists the runtime folder and picks the real directories whose
 * names parse to a pid that a given test accepts. It removes them only after the listing is
 * closed.
 */
#include "Misc/Plain/RuntimeFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::plain {

namespace {

void setError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

std::string quoted(const std::string &path)
{
    return "“" + path + "”";
}

bool isAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The pid of a folder named "<prefix>-<pid>-XXXXXX" (mkdtemp fills its six places with letters and digits); 0 for
// any other name.
pid_t ownerOf(std::string_view name, std::string_view prefix)
{
    constexpr std::size_t suffixSize = 6;
    // E.g. prefix "tarn-openssh" and name "tarn-openssh-4242-a1B2c3": the rest, "4242-a1B2c3", has
    // its first dash at 4 and six characters after it, so the result is 4242.
    if (name.size() < prefix.size() + 1 || name.substr(0, prefix.size()) != prefix || name[prefix.size()] != '-')
        return 0;
    name.remove_prefix(prefix.size() + 1);
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != suffixSize)
        return 0;
    long long pid = 0;
    for (const char c : name.substr(0, dash)) {
        // Checking before each step keeps the long long from overflowing on long runs of digits;
        // the check after the loop catches the last step.
        if (c < '0' || c > '9' || pid > 0x7fffffff)
            return 0;
        pid = pid * 10 + (c - '0');
    }
    for (const char c : name.substr(dash + 1)) {
        if (!isAsciiAlphanumeric(c))
            return 0;
    }
    return pid > 0x7fffffff ? 0 : pid_t(pid);
}

// Removes the folders of `prefix` in the runtime folder whose process id `remove` accepts.
void removeProcessFoldersWhere(const std::string &prefix, const std::function<bool(pid_t)> &remove)
{
    const std::string runtime = privateRuntimeFolder();
    if (runtime.empty())
        return;
    DIR *folder = ::opendir(runtime.c_str());
    if (!folder)
        return;
    std::vector<std::string> doomed;
    while (const dirent *entry = ::readdir(folder)) {
        const pid_t pid = ownerOf(entry->d_name, prefix);
        const std::string path = runtime + '/' + entry->d_name;
        // lstat, so a link that carries a process folder's name is not taken as a folder and is
        // left alone.
        struct stat info {};
        if (pid > 0 && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && remove(pid))
            doomed.push_back(path);
    }
    ::closedir(folder);
    // Removal waits until the listing is closed, so the folder does not change while readdir walks
    // it.
    for (const std::string &path : doomed)
        removeFolder(path);
}

} // namespace

bool isPrivateFolder(const std::string &path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    // Needs this effective uid and no group or other permission bits; e.g. 0750 fails, while 0700
    // and 0500 pass.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool makePrivateFolder(const std::string &path, std::string *error)
{
    // EEXIST is accepted so that whatever is already there gets checked by the next step.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, "Cannot make the folder " + quoted(path) + ": " + std::strerror(errno));
        return false;
    }
    if (!isPrivateFolder(path)) {
        setError(error, quoted(path) + " is not a private folder of this user (mode 0700).");
        return false;
    }
    return true;
}

std::string privateRuntimeFolder(std::string *error)
{
    std::string folder;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        folder = std::string(runtime) + "/tarn";
    } else {
        const char *temporary = std::getenv("TMPDIR");
        // E.g. with neither variable set and euid 1000 this is /tmp/tarntunnel-1000; a relative
        // value in either variable is ignored.
        folder = std::string(temporary && temporary[0] == '/' ? temporary : "/tmp") + "/tarntunnel-"
                 + std::to_string(::geteuid());
    }
    return makePrivateFolder(folder, error) ? folder : std::string();
}

std::string makeProcessFolder(const std::string &prefix, std::string *error)
{
    const std::string runtime = privateRuntimeFolder(error);
    if (runtime.empty())
        return {};
    std::string pattern = runtime + '/' + prefix + '-' + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp fills the six X in place in pattern's buffer, makes the folder with mode 0700, and
    // fails rather than reuse a name.
    if (!::mkdtemp(pattern.data())) {
        setError(error, "Cannot make a folder in " + quoted(runtime) + ": " + std::strerror(errno));
        return {};
    }
    return pattern;
}

// Only folders whose name carries exactly this pid match.
void removeProcessFolders(const std::string &prefix, pid_t pid)
{
    removeProcessFoldersWhere(prefix, [pid](pid_t owner) { return owner == pid; });
}

// Signal 0 delivers nothing. A pid that another process of this user has since taken passes the
// test, so its folder stays.
void removeFoldersOfEndedProcesses(const std::string &prefix)
{
    // Refused (another user's process under that id) means ours has ended too.
    removeProcessFoldersWhere(prefix, [](pid_t owner) { return ::kill(owner, 0) != 0; });
}

void removeFolder(const std::string &path)
{
    // Errors go into `ignored` and are dropped, so this never throws or reports a folder it could
    // not remove.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace tarn::plain
