/*
 * Derives a service's file paths from its socket path and manages the fcntl record lock on
 * "<identifier>.lock" that keeps one program per service. acquire takes a non-blocking write lock
 * on the whole file, empties it and hands the descriptor to a ServiceLock; the holder calls
 * markReady once it serves, writing its pid. Other processes ask lockHolder, which has the kernel
 * name the holder via F_GETLK, and readyHolder, which also requires the pid in the file to equal
 * that holder, so a holder counts as ready only after writing its own pid.
 */
#include "Platform/LoginItem/ServiceLock.h"

#include "Platform/IPC/Socket.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tarn::loginitem {

namespace {

// Start 0 from SEEK_SET with length 0 covers the whole file, including bytes beyond its current
// end.
struct flock wholeFile(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

UniqueFd openLockFile(const QString &identifier, int flags, QString *error)
{
    const auto path = lockFilePath(identifier, error);
    if (!path)
        return {};
    UniqueFd fd(::open(QFile::encodeName(*path).constData(), flags | O_CLOEXEC, 0600));
    if (!fd && error)
        *error = *path + u": " + QString::fromLocal8Bit(std::strerror(errno));
    return fd;
}

} // namespace

std::optional<QString> serviceFilePath(const QString &identifier, const QString &extension, QString *error)
{
    // The socket path checks the name, so what stands beside it is a plain file of the same private folder.
    const auto socketPath = ipc::socket::servicePath(identifier, error);
    if (!socketPath)
        return std::nullopt;
    // Drops the five characters of ".sock": "svc.sock" with extension ".log" gives "svc.log" in
    // the same folder.
    return socketPath->chopped(int(std::strlen(".sock"))) + extension;
}

std::optional<QString> lockFilePath(const QString &identifier, QString *error)
{
    return serviceFilePath(identifier, QStringLiteral(".lock"), error);
}

ServiceLock::Outcome ServiceLock::acquire(const QString &identifier, std::optional<ServiceLock> &lock,
                                          QString *error)
{
    UniqueFd fd = openLockFile(identifier, O_RDWR | O_CREAT, error);
    if (!fd)
        return Outcome::Failed;
    struct flock request = wholeFile(F_WRLCK);
    // F_SETLK does not wait; EACCES and EAGAIN both mean another process holds a conflicting lock.
    if (::fcntl(fd.get(), F_SETLK, &request) != 0) {
        if (errno == EACCES || errno == EAGAIN)
            return Outcome::HeldElsewhere;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return Outcome::Failed;
    }
    // A pid left by an earlier holder must not pass for ours.
    if (::ftruncate(fd.get(), 0) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return Outcome::Failed;
    }
    lock.emplace(ServiceLock(std::move(fd)));
    return Outcome::Acquired;
}

bool ServiceLock::markReady()
{
    // Truncating first leaves no stray bytes after the new text; for pid 1234 the file holds
    // exactly "1234\n".
    const QByteArray text = QByteArray::number(::getpid()) + '\n';
    return ::ftruncate(m_fd.get(), 0) == 0
        && ::pwrite(m_fd.get(), text.constData(), size_t(text.size()), 0) == ssize_t(text.size());
}

std::optional<pid_t> lockHolder(const QString &identifier)
{
    UniqueFd fd = openLockFile(identifier, O_RDONLY, nullptr);
    if (!fd)
        return std::nullopt;
    struct flock probe = wholeFile(F_WRLCK);
    // F_GETLK only reports locks that conflict with the probe; the calling process's own lock
    // never does, so it reads as F_UNLCK here.
    if (::fcntl(fd.get(), F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0)
        return std::nullopt;
    return probe.l_pid;
}

std::optional<pid_t> readyHolder(const QString &identifier)
{
    const auto holder = lockHolder(identifier);
    if (!holder)
        return std::nullopt;
    UniqueFd fd = openLockFile(identifier, O_RDONLY, nullptr);
    if (!fd)
        return std::nullopt;
    char buffer[32] = {};
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer - 1, 0);
    // One byte of the buffer stays NUL; trimmed drops the newline. An empty file (n == 0) or a pid
    // other than the holder's gives nothing.
    if (n <= 0 || QByteArray(buffer, int(n)).trimmed().toLongLong() != *holder)
        return std::nullopt;
    return holder;
}

} // namespace tarn::loginitem
