#include "Misc/NamedPipe.h"

#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

namespace {

QString localPath(const QUrl &url)
{
    if (!url.isLocalFile())
        throw NotAFileUrlError("Not a file URL: " + url.toDisplayString().toStdString());
    return url.toLocalFile();
}

// Throws for the error number the last failed call left, with `what` and the path.
[[noreturn]] void failWithErrno(const char *what, const QByteArray &path)
{
    const int error = errno;
    throwPosixError(error, what + path.toStdString());
}

// Refuses what must not be opened as our FIFO; the kind is checked before opening so that opening a device or
// another special file can have no effect.
void checkIsOwnFifo(const struct stat &info, const QByteArray &path)
{
    if (S_ISLNK(info.st_mode))
        throwPosixError(ELOOP, "Named pipe path is a symbolic link: " + path.toStdString());
    if (!S_ISFIFO(info.st_mode))
        throwPosixError(EINVAL, "Not a named pipe: " + path.toStdString());
    if (info.st_uid != ::geteuid())
        throwPosixError(EPERM, "Named pipe of another user: " + path.toStdString());
}

} // namespace

NamedPipe::NamedPipe(const QUrl &url, bool create)
    : NamedPipe(localPath(url), create)
{
}

NamedPipe::NamedPipe(const QString &path, bool create)
    : m_path(path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (create) {
        if (::mkfifo(encoded.constData(), 0600) == 0)
            m_created = true;
        else if (errno != EEXIST)
            failWithErrno("mkfifo ", encoded);
    }

    struct stat before {};
    if (::lstat(encoded.constData(), &before) != 0)
        failWithErrno("Cannot open named pipe ", encoded);
    checkIsOwnFifo(before, encoded);

    UniqueFd fd(::open(encoded.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        failWithErrno("Cannot open named pipe ", encoded);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        failWithErrno("Cannot inspect named pipe ", encoded);
    checkIsOwnFifo(opened, encoded);
    if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
        throwPosixError(EAGAIN, "Named pipe was replaced while opening: " + encoded.toStdString());

    m_fileHandle = std::move(fd);
    m_device = opened.st_dev;
    m_inode = opened.st_ino;
}

void NamedPipe::close()
{
    if (const int error = m_fileHandle.close())
        throwPosixError(error, "Cannot close named pipe " + QFile::encodeName(m_path).toStdString());
    if (!m_created)
        return;
    const QByteArray encoded = QFile::encodeName(m_path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        failWithErrno("Cannot remove named pipe ", encoded);
    m_created = false;
    // Whatever has taken the FIFO's place since is not ours to remove.
    if (!S_ISFIFO(info.st_mode) || info.st_dev != m_device || info.st_ino != m_inode)
        return;
    if (::unlink(encoded.constData()) != 0)
        failWithErrno("Cannot remove named pipe ", encoded);
}

} // namespace tarn
