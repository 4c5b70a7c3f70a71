#pragma once

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace tarn {

// Sole owner of a file descriptor: closes it when destroyed or reset. Move-only.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd &&other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const noexcept { return m_fd; }
    bool isValid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return isValid(); }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(m_fd, -1); }

    // Closes the descriptor held (its close error is lost) and takes `fd`.
    void reset(int fd = -1) noexcept
    {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0)
            ::close(old);
    }

    // Closes the descriptor held and gives 0, or the error number of a failed close. The descriptor is gone either
    // way (Linux frees it even when close reports an error), so it is never closed twice.
    int close() noexcept
    {
        const int old = std::exchange(m_fd, -1);
        if (old < 0 || ::close(old) == 0)
            return 0;
        return errno;
    }

private:
    int m_fd = -1;
};

} // namespace tarn
