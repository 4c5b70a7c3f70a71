/*
 * Lifts the soft RLIMIT_NOFILE to the hard limit, and counts the descriptors still free under the
 * soft limit by listing /proc/self/fd; the two functions share no state.
 */
#include "Misc/Plain/OpenFileLimit.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>

#include <dirent.h>
#include <sys/resource.h>

namespace tarn::plain {

bool raiseOpenFileLimit(std::string *error)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // Both limits may be RLIM_INFINITY here, and then there is nothing to set.
        if (limit.rlim_cur == limit.rlim_max)
            return true;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            return true;
    }
    if (error)
        *error = std::strerror(errno);
    return false;
}

long spareDescriptors()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    DIR *folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return 0;
    // The folder's own descriptor is among the entries, and is free again right after.
    long open = -1;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++open;
    }
    ::closedir(folder);
    // An unlimited soft limit gives the largest long instead of subtracting from RLIM_INFINITY.
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<long>::max();
    // E.g. soft limit 1024 with descriptors 0, 1 and 2 plus the listing's own gives four entries,
    // so open is 3 and the result is 1021; it never goes below 0.
    return std::max(0L, long(limit.rlim_cur) - open);
}

} // namespace tarn::plain
