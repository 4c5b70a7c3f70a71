/*
 * Creates an anonymous pipe with both ends close-on-exec, and turns C library error numbers into
 * std::system_error exceptions.
 */
#include "Misc/Pipe.h"

#include <system_error>

#include <fcntl.h>

namespace tarn {

Pipe::Pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throwPosixError(errno, "pipe2");
    m_read.reset(fds[0]);
    m_write.reset(fds[1]);
}

void throwPosixError(int error, const std::string &what)
{
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace tarn
