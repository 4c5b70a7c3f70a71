#pragma once

#include "Misc/Pipe.h"

#include <QString>

#include <stdexcept>

#include <sys/types.h>

class QUrl;

namespace tarn {

// A NamedPipe was given a URL that names no local file.
class NotAFileUrlError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// A FIFO in the file system, opened once for reading and writing. Only a FIFO owned by this user is opened, never
// through a symbolic link, and close() removes the FIFO only if this object created it.
class NamedPipe final : public Pipeline
{
public:
    // With `create`, makes a FIFO (mode 0600) at `path` unless something is there already. Throws std::system_error:
    // ENOENT when nothing is there (and `create` is false), ELOOP for a symbolic link, EINVAL for a file that is no
    // FIFO, EPERM for a FIFO of another user, or the error of mkfifo or open.
    NamedPipe(const QString &path, bool create);
    // The same for a file URL; throws NotAFileUrlError for any other URL, creating nothing.
    NamedPipe(const QUrl &url, bool create);

    const QString &path() const { return m_path; }
    UniqueFd &fileHandle() { return m_fileHandle; }
    UniqueFd &fileHandleForReading() override { return m_fileHandle; }
    UniqueFd &fileHandleForWriting() override { return m_fileHandle; }

    // Closes the descriptor, then removes the FIFO if this object created it and it is still the one at `path`.
    // A failed close is thrown and the FIFO kept; so is a failed removal. Closing again does nothing.
    void close() override;

private:
    QString m_path;
    UniqueFd m_fileHandle;
    bool m_created = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace tarn
