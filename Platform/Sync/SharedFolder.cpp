/*
 * Lays out an ensemble's folders under a root and writes files into them so that no existing name
 * is ever replaced. writeOnce checks the name and writes and fsyncs a hidden temporary file in the
 * target folder. publish then gives it its final name by a no-replace rename, a hard link, or an
 * exclusive direct write. The temporary file is then removed, EEXIST becomes NameTakenError, and
 * the folder entry can be flushed. The reading side lists, reads under a size bound, and compares
 * stat identities. Store registrations are XML property lists named by store id.
 */
#include "Platform/Sync/SharedFolder.h"

#include "Platform/Sync/EventFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::sync {

namespace {

QString subName(SharedFolder::Sub sub)
{
    switch (sub) {
    case SharedFolder::Stores:
        return QStringLiteral("stores");
    case SharedFolder::Events:
        return QStringLiteral("events");
    case SharedFolder::Baselines:
        return QStringLiteral("baselines");
    case SharedFolder::Data:
        break;
    }
    // Data, and any value outside the enum, maps to "data".
    return QStringLiteral("data");
}

// A plain name: no separators, no way up, not hidden.
bool isPlainName(const QString &name)
{
    // Rejecting a leading dot also keeps callers away from the hidden temporary names that
    // writeOnce creates.
    return !name.isEmpty() && !name.contains(u'/') && !name.startsWith(u'.') && !name.contains(QChar(0));
}

QString errnoText()
{
    // Must run right after the failing call, before anything else can change errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Writes and flushes all of `body`: 0, or the errno.
int writeAll(int fd, const QByteArray &body)
{
    qint64 written = 0;
    while (written < body.size()) {
        const ssize_t n = ::write(fd, body.constData() + written, size_t(body.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write is reported as EIO so the loop cannot spin forever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        written += n;
    }
    // The body is on disk before it gets its final name, so a published name never points at
    // unwritten data.
    return ::fsync(fd) == 0 ? 0 : errno;
}

bool unsupported(int error)
{
    // These errors are taken to mean the file system lacks the operation, which moves publish to
    // its next fallback.
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// Gives the written temporary file its final name unless that name exists (EEXIST). Where the file system cannot
// rename without replacing, a hard link refuses an existing name just the same; where it has no hard links either,
// the body is written straight under the final name, which a reader skips as malformed until it is whole.
// 0, or the errno; the temporary file is left for the caller to remove.
int publish(const QByteArray &temporary, const QByteArray &final, const QByteArray &body)
{
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, final.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!unsupported(errno))
        return errno;
    // After the link both names share the file, so the caller's unlink of the temporary name
    // leaves the final one intact.
    if (::link(temporary.constData(), final.constData()) == 0)
        return 0;
    if (!unsupported(errno))
        return errno;
    const int fd = ::open(final.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    const int error = writeAll(fd, body);
    ::close(fd);
    // A partly written final file is removed, so the name stays free for a retry.
    if (error)
        ::unlink(final.constData());
    return error;
}

} // namespace

QString SharedFolder::ensemblePath() const
{
    return m_root % u'/' % m_ensemble;
}

QString SharedFolder::path(Sub sub) const
{
    return ensemblePath() % u'/' % subName(sub);
}

bool SharedFolder::isRootReachable() const
{
    return QFileInfo(m_root).isDir();
}

bool SharedFolder::ensembleExists() const
{
    return QFileInfo(ensemblePath()).isDir();
}

void SharedFolder::create() const
{
    for (Sub sub : {Stores, Events, Baselines, Data}) {
        if (!QDir().mkpath(path(sub)))
            throw SharedFolderError(u"Cannot create the folder " % path(sub));
    }
}

void SharedFolder::writeOnce(Sub sub, const QString &fileName, const QByteArray &body, bool flushFolder) const
{
    if (!isPlainName(fileName))
        throw SharedFolderError(u"Refusing the file name " % fileName);
    const QString folder = path(sub);
    // The temporary name sits in the same folder, so rename and link stay on one file system. For
    // example, "abc" is first written as ".abc.<uuid>".
    const QByteArray temporary = QFile::encodeName(folder % u"/." % fileName % u'.'
                                                   % QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QByteArray final = QFile::encodeName(folder % u'/' % fileName);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw SharedFolderError(u"Cannot write " % fileName % u": " % errnoText());
    int error = writeAll(fd, body);
    ::close(fd);
    if (!error)
        error = publish(temporary, final, body);
    ::unlink(temporary.constData());
    if (error == EEXIST)
        throw NameTakenError(u"Cannot write " % fileName % u": the name is taken");
    if (error)
        throw SharedFolderError(u"Cannot write " % fileName % u": " % QString::fromLocal8Bit(std::strerror(error)));
    if (flushFolder)
        this->flushFolder(sub);
}

void SharedFolder::flushFolder(Sub sub) const
{
    // An fsync on the directory makes the new entry itself durable; if the directory cannot be
    // opened this is silently skipped.
    const int dir = ::open(QFile::encodeName(path(sub)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

QStringList SharedFolder::list(Sub sub) const
{
    // Sorted by name; QDir::Files leaves out hidden files, and so the temporary names.
    return QDir(path(sub)).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

std::optional<QByteArray> SharedFolder::read(Sub sub, const QString &fileName, QString &error) const
{
    if (!isPlainName(fileName)) {
        error = u"Refusing the file name " % fileName;
        return std::nullopt;
    }
    QFile file(path(sub) % u'/' % fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = u"Cannot read " % fileName % u": " % file.errorString();
        return std::nullopt;
    }
    // Checks the size before reading, then reads one byte past the bound, so a file that grew
    // after the check is still refused.
    if (file.size() > maxSharedFileSize) {
        error = u"The file " % fileName % u" is too large";
        return std::nullopt;
    }
    QByteArray body = file.read(maxSharedFileSize + 1);
    if (body.size() > maxSharedFileSize) {
        error = u"The file " % fileName % u" is too large";
        return std::nullopt;
    }
    return body;
}

QDateTime SharedFolder::modified(Sub sub, const QString &fileName) const
{
    return QFileInfo(path(sub) % u'/' % fileName).lastModified();
}

FileIdentity SharedFolder::identity(Sub sub, const QString &fileName) const
{
    struct stat st;
    if (!isPlainName(fileName) || ::stat(QFile::encodeName(path(sub) % u'/' % fileName).constData(), &st) != 0)
        return {};
    // Combines seconds and nanoseconds into one nanosecond count.
    auto ns = [](const timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

bool SharedFolder::remove(Sub sub, const QString &fileName) const
{
    return isPlainName(fileName) && QFile::remove(path(sub) % u'/' % fileName);
}

void SharedFolder::writeRegistration(const QString &storeId, const QDateTime &leechDate) const
{
    const QString date = leechDate.toUTC().toString(Qt::ISODate);
    const QString plist = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          u"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          u"\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          u"<plist version=\"1.0\">\n<dict>\n"
                          u"\t<key>leechDate</key>\n\t<date>"
        % date % u"</date>\n\t<key>storeIdentifier</key>\n\t<string>" % storeId
        % u"</string>\n</dict>\n</plist>\n";
    // Throws NameTakenError when this store is already registered.
    writeOnce(Stores, storeId, plist.toUtf8());
}

bool SharedFolder::hasRegistration(const QString &storeId) const
{
    // Only ids that pass isUuidText are looked up, so no other text becomes part of a path.
    return isUuidText(storeId) && QFileInfo(path(Stores) % u'/' % storeId).isFile();
}

void SharedFolder::removeRegistration(const QString &storeId) const
{
    if (isUuidText(storeId))
        QFile::remove(path(Stores) % u'/' % storeId);
}

} // namespace tarn::sync
