#include "Misc/Plain/OpenFileLimit.h"

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

namespace tarn::plain {

bool raiseOpenFileLimit(std::string *error)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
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

} // namespace tarn::plain
