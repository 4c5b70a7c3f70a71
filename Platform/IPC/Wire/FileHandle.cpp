/*
 * Keeps a descriptor in one shared block that every copy of a handle points to. The block closes
 * it when the last copy goes, unless take has already swapped it for -1.
 */
#include "Platform/IPC/Wire/FileHandle.h"

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace tarn::ipc {

struct FileHandle::Shared
{
    explicit Shared(int descriptor) : fd(descriptor) {}
    ~Shared()
    {
        const int owned = fd.exchange(-1);
        if (owned >= 0)
            ::close(owned);
    }
    std::atomic<int> fd;
};

FileHandle FileHandle::adopt(int fd)
{
    FileHandle handle;
    if (fd >= 0)
        handle.d = std::make_shared<Shared>(fd);
    return handle;
}

FileHandle FileHandle::duplicate(int fd)
{
    // F_DUPFD_CLOEXEC returns the lowest free number; a failed fcntl gives -1, which adopt turns
    // into an invalid handle.
    return adopt(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
}

int FileHandle::descriptor() const
{
    return d ? d->fd.load() : -1;
}

int FileHandle::take()
{
    return d ? d->fd.exchange(-1) : -1;
}

} // namespace tarn::ipc
