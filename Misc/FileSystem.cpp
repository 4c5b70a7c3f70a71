/*
 * Helpers for the local file system on a POSIX system. They turn paths into clean file URLs, empty
 * a folder, and make folders and files that only the owner may use, whatever the umask. They also
 * read the user's home folder and shell from the password database. The functions that make or
 * change files return false and, when `error` is given, fill it with a message built from the path
 * and the system's error text.
 */
#include "Misc/FileSystem.h"

#include "Misc/Plain/UserAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarn {

namespace {

QByteArray passwdField(char *passwd::*field)
{
    return QByteArray::fromStdString(plain::passwdField(field));
}

// Always returns false, so callers can write `ok || failWith(...)` and return the result in one
// line.
bool failWith(QString *error, const QString &what, const QString &path, int code)
{
    if (error)
        *error = what.arg(path, QString::fromLocal8Bit(std::strerror(code)));
    return false;
}

} // namespace

QUrl standardizedFileURL(const QString &path, bool resolvingAlias)
{
    Q_UNUSED(resolvingAlias);
    // `resolvingAlias` changes nothing here. A relative path is joined to the current directory
    // before cleanPath folds "." and ".." away.
    return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

void removeContentsOfDirectory(const QUrl &folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // canonical follows links in the folder's own path. A missing or unreadable folder ends the
    // call quietly.
    const fs::path resolved = fs::canonical(fs::path(QFile::encodeName(folder.toLocalFile()).toStdString()), error);
    if (error)
        return;
    fs::directory_iterator it(resolved, error);
    if (error)
        return;
    // Listed first and removed after: a folder that changes while it is being read may skip or repeat entries.
    std::vector<fs::path> entries;
    // Listing stops at the first read error and keeps the entries gathered so far.
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    for (const fs::path &entry : entries)
        fs::remove_all(entry);
}

bool makeOwnerOnlyFolders(const QString &folder, QString *error)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    // A name that is already there ends the climb. It counts as success only when it is a folder.
    if (::stat(path.constData(), &info) == 0) {
        return S_ISDIR(info.st_mode)
               || failWith(error, QStringLiteral("Cannot make the folder “%1”: %2"), folder, ENOTDIR);
    }
    const QString parent = QFileInfo(folder).path();
    // The climb stops at the root, whose parent is itself, or at the first existing folder.
    if (parent != folder && !makeOwnerOnlyFolders(parent, error))
        return false;
    if (::mkdir(path.constData(), 0700) != 0) {
        // EEXIST means the name appeared between stat and mkdir, and it counts as success.
        return errno == EEXIST || failWith(error, QStringLiteral("Cannot make the folder “%1”: %2"), folder, errno);
    }
    // The umask may have taken rights from the owner too.
    ::chmod(path.constData(), 0700);
    return true;
}

bool makeOwnerOnlyFile(const QString &file, QString *error)
{
    // O_EXCL fails with EEXIST whenever anything has the name already, and that counts as success.
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST || failWith(error, QStringLiteral("Cannot make the file “%1”: %2"), file, errno);
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

bool restrictToOwner(const QString &path, QString *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::stat(encoded.constData(), &info) != 0)
        return failWith(error, QStringLiteral("Cannot read the rights of “%1”: %2"), path, errno);
    // The group and other bits are already clear, so there is nothing to change.
    if ((info.st_mode & 077) == 0)
        return true;
    // Keeps the owner's bits and the setuid, setgid and sticky bits. For example, 04755 becomes
    // 04700.
    if (::chmod(encoded.constData(), info.st_mode & 07700) != 0)
        return failWith(error, QStringLiteral("Cannot keep others out of “%1”: %2"), path, errno);
    return true;
}

QUrl userHomeDirectoryURL()
{
    // The static is computed on the first call only. Later changes to the database are not seen.
    static const QUrl home =
        standardizedFileURL(QFile::decodeName(QByteArray::fromStdString(plain::userHomeFolder())), true);
    return home;
}

QUrl userShellURL()
{
    return detail::userLocationURL(passwdField(&passwd::pw_shell), QStringLiteral("/bin/sh"));
}

QUrl detail::userLocationURL(const QByteArray &passwdField, const QString &fallback)
{
    // An empty field falls back, as does one that plain::passwdField returns empty.
    const QString path = passwdField.isEmpty() ? fallback : QFile::decodeName(passwdField);
    return standardizedFileURL(path, true);
}

} // namespace tarn
