/*
 * Manages the application group's shared folder: the constructor makes the folder tree and a
 * default ssh configuration, and the URL getters derive every path from the group folder. Identity
 * files are kept in two folders, one for private keys and one for certificates, and one rule,
 * identityItem, decides both what the lists show and which file identityFileURL hands out.
 * reloadIdentities rebuilds the three property lists, each emitting its change signal, and is
 * called after every import or delete that changes a folder. Imports copy files with exclusive
 * creation under free numbered names, so an existing file is never overwritten.
 */
#include "TarnTunnel/model/AppGroupContainer.h"

#include "Misc/ShellString.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/TarnPreferences.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

namespace {

// Holds the chooser installed by setIdentityFileChooser; it is an empty std::function until then,
// which importIdentities checks before calling it.
AppGroupContainer::IdentityFileChooser &identityFileChooser()
{
    static AppGroupContainer::IdentityFileChooser chooser;
    return chooser;
}

// Paths are converted with the file system's encoding before being passed to the POSIX calls
// below.
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Uses lstat, so a dangling link or any other item at the path counts as existing, and makeFolders
// and copyIdentity step around it rather than follow it.
bool existsAt(const QString &path)
{
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0;
}

// Makes `path` and its missing parents with `mode`; what already exists is left as it is.
bool makeFolders(const QString &path, mode_t mode, QString *errorString)
{
    // Anything at the path, even a plain file, ends the walk as a success; the constructor
    // therefore checks isDir separately.
    if (existsAt(path))
        return true;
    const QString parent = QFileInfo(path).path();
    // Recursion stops at the root, where QFileInfo's parent equals the path itself.
    if (parent != path && !makeFolders(parent, mode, errorString))
        return false;
    // EEXIST is tolerated because the folder may have been made between the lstat check and mkdir.
    if (::mkdir(encoded(path).constData(), mode) != 0 && errno != EEXIST) {
        *errorString = QStringLiteral("The folder “%1” couldn’t be created: %2").arg(path, systemError(errno));
        return false;
    }
    // The process's umask must not loosen or tighten the folder's mode.
    ::chmod(encoded(path).constData(), mode);
    return true;
}

// Loops because write may write fewer bytes than asked; an interrupted call is retried, and a
// zero-byte write counts as failure so the loop cannot spin forever.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

QString localizedKind(AppGroupContainer::IdentityKind kind)
{
    return kind == AppGroupContainer::IdentityKind::privateKey ? localized("identity.type.private-key")
                                                               : localized("identity.type.certificate");
}

// The names "stem(N).ext" tried after `fileName`; a leading dot belongs to the stem.
QString numberedName(const QString &fileName, int number)
{
    // Examples: "id_rsa.pub" with 2 gives "id_rsa(2).pub"; ".hidden" (dot at index 0) gives
    // ".hidden(2)"; "key." (dot last) gives "key.(2)".
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot < fileName.size() - 1;
    const QString stem = hasExtension ? fileName.left(dot) : fileName;
    const QString extension = hasExtension ? fileName.mid(dot) : QString();
    return stem + u'(' + QString::number(number) + u')' + extension;
}

bool isHiddenName(const QString &name)
{
    return name.startsWith(u'.');
}

// The order of identity names: code points after canonical composition, case-sensitive, not localized.
QList<uint> nameOrder(const QString &name)
{
    // QList<uint> compares lexicographically, so names order by their composed code points; a
    // composed "é" and "e" plus a combining accent therefore sort as the same name.
    return name.normalized(QString::NormalizationForm_C).toUcs4();
}

// The three results of identityItem: nothing at the path, a file the lists show, or an item they
// skip.
enum class IdentityItem { missing, taken, passedOver };

// What the identity lists make of the item at `path`: a readable regular file whose name is not hidden is taken,
// anything else standing there is passed over. A link is no regular file: a key folder never hands ssh a file
// outside itself. The same rule decides which file ssh is given, so ssh never uses a key the pane does not show.
IdentityItem identityItem(const QString &path, int *error)
{
    // lstat, not stat, so a symbolic link is reported as a link and fails S_ISREG below.
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0) {
        *error = errno;
        // Only ENOENT means missing; any other lstat failure, such as a permission error, passes
        // the item over and leaves errno in `error` for the caller to log.
        return errno == ENOENT ? IdentityItem::missing : IdentityItem::passedOver;
    }
    *error = 0;
    // The checks short-circuit, so access is only asked about non-hidden regular files.
    if (isHiddenName(QFileInfo(path).fileName()) || !S_ISREG(info.st_mode)
        || ::access(encoded(path).constData(), R_OK) != 0)
        return IdentityItem::passedOver;
    return IdentityItem::taken;
}

} // namespace

AppGroupContainer &AppGroupContainer::shared()
{
    // Created on the heap and never deleted, so the reference stays valid for the whole life of
    // the process.
    static AppGroupContainer *instance = new AppGroupContainer;
    return *instance;
}

AppGroupContainer::AppGroupContainer(QObject *parent)
    : QObject(parent)
{
    const QString folder = Paths::appGroupContainerFolder();
    QString error;
    // makeFolders succeeds when any item already stands at the path, so the isDir test catches a
    // file or link under the folder's name.
    if (!makeFolders(folder, folderMode, &error) || !QFileInfo(folder).isDir()) {
        // An existing non-folder leaves `error` empty, so a message is supplied before stopping.
        if (error.isEmpty())
            error = QStringLiteral("“%1” is not a folder").arg(folder);
        // qFatal ends the process; nothing after this runs when the container is unusable.
        qFatal("The container of the application group %s is not available: %s", Paths::appGroupIdentifier,
               qUtf8Printable(error));
    }
    m_groupFolderURL = QUrl::fromLocalFile(folder);
    createFolders();
}

QUrl AppGroupContainer::sshUserURL() const
{
    return QUrl::fromLocalFile(m_groupFolderURL.toLocalFile() + QStringLiteral("/.ssh"));
}

QUrl AppGroupContainer::privateKeyURL() const
{
    return QUrl::fromLocalFile(sshUserURL().toLocalFile() + QStringLiteral("/privatekey"));
}

QUrl AppGroupContainer::certificateURL() const
{
    return QUrl::fromLocalFile(sshUserURL().toLocalFile() + QStringLiteral("/certificate"));
}

QUrl AppGroupContainer::knownHostsURL() const
{
    return QUrl::fromLocalFile(sshUserURL().toLocalFile() + QStringLiteral("/known_hosts"));
}

QUrl AppGroupContainer::userConfigURL() const
{
    return QUrl::fromLocalFile(sshUserURL().toLocalFile() + QStringLiteral("/config"));
}

QUrl AppGroupContainer::tunnelLogsDirectoryURL() const
{
    return QUrl::fromLocalFile(m_groupFolderURL.toLocalFile() + QStringLiteral("/Logs/Tarn Tunnel"));
}

QUrl AppGroupContainer::shellOutputDirectoryURL() const
{
    return QUrl::fromLocalFile(m_groupFolderURL.toLocalFile() + QStringLiteral("/Logs/Tarn Shell"));
}

QUrl AppGroupContainer::transferLogDirectoryURL() const
{
    return QUrl::fromLocalFile(m_groupFolderURL.toLocalFile() + QStringLiteral("/Logs/Transfer"));
}

QUrl AppGroupContainer::syncLogDirectoryURL() const
{
    return QUrl::fromLocalFile(m_groupFolderURL.toLocalFile() + QStringLiteral("/Logs/Sync"));
}

QList<QUrl> AppGroupContainer::createDirectories() const
{
    return {sshUserURL(),
            privateKeyURL(),
            certificateURL(),
            tunnelLogsDirectoryURL(),
            shellOutputDirectoryURL(),
            transferLogDirectoryURL()};
}

QByteArray AppGroupContainer::defaultConfigText()
{
    return QByteArrayLiteral("# This is the Tarn SSH system-wide configuration file.\n"
                             "\n"
                             "# Not all options listed in ssh_config(5) are supported, please see:\n"
                             "# - [Tarn SSH global defaults](")
           + QByteArray(globalDefaultsHelpAddress)
           + QByteArrayLiteral(")\n"
                               "# for more information.\n"
                               "\n"
                               "Host *\n"
                               "\tSendEnv LANG LC_*\n");
}

void AppGroupContainer::createFolders() const
{
    // A folder that can't be made is only logged; creation goes on with the other folders.
    for (const QUrl &folder : createDirectories()) {
        QString error;
        if (!makeFolders(folder.toLocalFile(), folderMode, &error))
            qWarning("%s", qUtf8Printable(error));
    }
    // Never touches an existing file, and never writes through a link planted under the name.
    const QString config = userConfigURL().toLocalFile();
    // O_EXCL with O_CREAT fails when anything already exists under the name, so fd < 0 here also
    // covers the ordinary case of a configuration already written.
    const int fd = ::open(encoded(config).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          configFileMode);
    if (fd < 0)
        return;
    ::fchmod(fd, configFileMode);
    // fchmod first sets the exact mode regardless of the umask applied by open.
    const bool written = writeAll(fd, defaultConfigText());
    ::close(fd);
    // A partly written file is removed, so the next creation finds no file and writes the whole
    // text again.
    if (!written)
        ::unlink(encoded(config).constData());
}

bool AppGroupContainer::isPlainFileName(const QString &name)
{
    // A NUL is rejected as well, because the encoded C path would end at it and name a different
    // file.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/')
           && !name.contains(QChar(0));
}

QUrl AppGroupContainer::folderOf(IdentityKind kind) const
{
    return kind == IdentityKind::privateKey ? privateKeyURL() : certificateURL();
}

QUrl AppGroupContainer::identityFileURL(IdentityKind kind, const QString &name) const
{
    // The name is checked first so that nothing like "../x" can reach outside the kind's folder.
    if (!isPlainFileName(name))
        return {};
    // A missing file is still named: ssh then says that the key is missing.
    const QString path = folderOf(kind).toLocalFile() + u'/' + name;
    int error = 0;
    // Only passedOver is refused; missing and taken both yield the URL.
    if (identityItem(path, &error) == IdentityItem::passedOver)
        return {};
    return QUrl::fromLocalFile(path);
}

AppGroupContainer::IdentityEntry AppGroupContainer::entry(IdentityKind kind, const QString &path) const
{
    // Stored under the keys declared in the header; the type value is a fixed English word, while
    // typeName is the localized one.
    return {
        {QLatin1String(typeKey),
         kind == IdentityKind::privateKey ? QStringLiteral("private key") : QStringLiteral("certificate")},
        {QLatin1String(urlKey), QUrl::fromLocalFile(path)},
        {QLatin1String(pathKey), tildeAbbreviated(path)},
        {QLatin1String(nameKey), QFileInfo(path).fileName()},
        {QLatin1String(typeNameKey), localizedKind(kind)},
    };
}

void AppGroupContainer::setIdentities(const QList<IdentityEntry> &identities)
{
    m_identities = identities;
    emit identitiesChanged();
}

void AppGroupContainer::setPrivateKeys(const QList<IdentityEntry> &privateKeys)
{
    m_privateKeys = privateKeys;
    emit privateKeysChanged();
}

void AppGroupContainer::setCertificates(const QList<IdentityEntry> &certificates)
{
    m_certificates = certificates;
    emit certificatesChanged();
}

void AppGroupContainer::reloadIdentities()
{
    // Both kind lists come already sorted by nameOrder, which std::merge requires.
    setPrivateKeys(listIdentities(IdentityKind::privateKey));
    setCertificates(listIdentities(IdentityKind::certificate));
    // One list by name, as the user looks for a name; a key comes before a certificate of the same name.
    QList<IdentityEntry> all;
    all.reserve(m_privateKeys.size() + m_certificates.size());
    const auto byName = [](const IdentityEntry &a, const IdentityEntry &b) {
        return nameOrder(a.value(QLatin1String(nameKey)).toString())
               < nameOrder(b.value(QLatin1String(nameKey)).toString());
    };
    // std::merge is stable: on equal names it takes from the first range, the private keys, first.
    std::merge(m_privateKeys.cbegin(), m_privateKeys.cend(), m_certificates.cbegin(), m_certificates.cend(),
               std::back_inserter(all), byName);
    setIdentities(all);
}

QList<AppGroupContainer::IdentityEntry> AppGroupContainer::listIdentities(IdentityKind kind) const
{
    const QString folder = folderOf(kind).toLocalFile();
    // Without QDir::Hidden the listing skips names that begin with ".".
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

    struct Named
    {
        QList<uint> order;
        QString path;
    };
    QList<Named> taken;
    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        int error = 0;
        // An item that vanished between the listing and lstat comes back with ENOENT and is logged
        // as well.
        const IdentityItem item = identityItem(path, &error);
        if (error != 0)
            qWarning("%s: %s", qUtf8Printable(path), qUtf8Printable(systemError(error)));
        if (item == IdentityItem::taken)
            taken.append({nameOrder(name), path});
    }
    // Re-sorted by nameOrder because the QDir listing order is not the code-point order that
    // reloadIdentities merges by.
    std::sort(taken.begin(), taken.end(), [](const Named &a, const Named &b) { return a.order < b.order; });

    QList<IdentityEntry> entries;
    entries.reserve(taken.size());
    for (const Named &item : std::as_const(taken))
        entries.append(entry(kind, item.path));
    return entries;
}

QList<AppGroupContainer::IdentityEntry> AppGroupContainer::importIdentities(IdentityKind kind, QObject *window,
                                                                            QString *errorString)
{
    const QString kindText = localizedKind(kind);
    const IdentityPanel panel{
        formatted(localized("preferences.import.panel.title"), {kindText}),
        formatted(localized("preferences.import.panel.message"), {kindText.toLower()}),
        localized("preferences.import.panel.prompt"),
        TarnPreferences::defaultIdentityDirectory(),
    };
    // Without an installed chooser no panel can be shown, so the import ends empty with only a log
    // line and errorString untouched.
    if (!identityFileChooser()) {
        qWarning("No identity file chooser is installed");
        return {};
    }
    const QStringList files = identityFileChooser()(panel, window);
    if (files.isEmpty())
        return {};
    return importIdentityFiles(kind, files, errorString);
}

QList<AppGroupContainer::IdentityEntry> AppGroupContainer::importIdentityFiles(IdentityKind kind,
                                                                               const QStringList &files,
                                                                               QString *errorString)
{
    if (files.isEmpty())
        return {};
    QList<IdentityEntry> imported;
    const QString folder = folderOf(kind).toLocalFile();
    for (const QString &file : files) {
        // The destination keeps the source's file name; copyIdentity moves to a numbered name when
        // that one is taken.
        const QUrl destination = QUrl::fromLocalFile(folder + u'/' + QFileInfo(file).fileName());
        const QUrl copy = copyIdentity(QUrl::fromLocalFile(file), destination, errorString);
        // The first failure ends the import; errorString has already been set by copyIdentity.
        if (copy.isEmpty())
            return {};
        imported.append(entry(kind, copy.toLocalFile()));
    }
    // The folder of the last file in the list becomes the start folder of the next panel.
    TarnPreferences::setDefaultIdentityDirectory(QFileInfo(files.constLast()).absolutePath());
    reloadIdentities();
    return imported;
}

bool AppGroupContainer::deleteIdentities(const QList<int> &positions)
{
    QList<int> descending = positions;
    // Duplicates are dropped after the sort, so a position given twice removes its file only once.
    std::sort(descending.begin(), descending.end(), std::greater<>());
    descending.erase(std::unique(descending.begin(), descending.end()), descending.end());

    bool removed = false;
    // m_identities is not reloaded until the loop ends, so every position refers to the list as it
    // was at the call.
    for (const int position : std::as_const(descending)) {
        if (position < 0 || position >= m_identities.size())
            continue;
        const QUrl url = m_identities.at(position).value(QLatin1String(urlKey)).toUrl();
        // A failed unlink is skipped silently; the result only says whether at least one file went
        // away.
        if (url.isLocalFile() && ::unlink(encoded(url.toLocalFile()).constData()) == 0)
            removed = true;
    }
    if (removed)
        reloadIdentities();
    return removed;
}

QUrl AppGroupContainer::copyIdentity(const QUrl &source, const QUrl &destination, QString *errorString)
{
    // Accepts a null errorString and always returns an empty URL, so each failure path is one
    // return.
    const auto fail = [errorString](const QString &message) {
        if (errorString)
            *errorString = message;
        return QUrl();
    };
    const QString sourcePath = source.toLocalFile();
    const QString folder = QFileInfo(destination.toLocalFile()).path();
    const QString fileName = QFileInfo(destination.toLocalFile()).fileName();
    if (!source.isLocalFile() || !destination.isLocalFile() || !isPlainFileName(fileName))
        return fail(QStringLiteral("“%1” can’t be imported as an identity.").arg(fileName));

    // O_NONBLOCK keeps a FIFO chosen by mistake from hanging the import.
    const int in = ::open(encoded(sourcePath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return fail(QStringLiteral("The file “%1” couldn’t be opened: %2").arg(sourcePath, systemError(errno)));
    struct stat info {};
    // fstat on the opened descriptor checks the very file that will be read, not whatever the path
    // names later.
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return fail(QStringLiteral("“%1” is not a regular file.").arg(sourcePath));
    }

    // A free name is taken with O_EXCL, so a file or link that appears under it meanwhile is never overwritten or
    // followed: the next number is tried instead.
    QString candidate = folder + u'/' + fileName;
    int out = -1;
    // The first pass tries the plain name; each later pass tries "stem(N).ext" with N counting up
    // from 2.
    for (int number = 2; number < 100000; ++number) {
        if (!existsAt(candidate)) {
            out = ::open(encoded(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         identityFileMode);
            // EEXIST means the name was taken after the lstat check, so the next number is tried;
            // any other error ends the search.
            if (out >= 0 || errno != EEXIST)
                break;
        }
        candidate = folder + u'/' + numberedName(fileName, number);
    }
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return fail(QStringLiteral("The file “%1” couldn’t be created: %2").arg(candidate, systemError(error)));
    }

    // The mode is set on the descriptor before any data is written, independent of the umask.
    bool copied = ::fchmod(out, identityFileMode) == 0;
    int error = copied ? 0 : errno;
    char buffer[65536];
    while (copied) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        // A failed read or write keeps its errno for the message and stops the loop.
        if (n < 0 || !writeAll(out, QByteArray::fromRawData(buffer, n))) {
            error = errno;
            copied = false;
        }
    }
    ::close(in);
    // A failing close of the copy also counts as a failed copy, though all writes had succeeded.
    if (::close(out) != 0 && copied) {
        error = errno;
        copied = false;
    }
    // On any failure the partial copy is unlinked, so no file is left behind.
    if (!copied) {
        ::unlink(encoded(candidate).constData());
        return fail(QStringLiteral("“%1” couldn’t be copied to “%2”: %3")
                        .arg(sourcePath, candidate, systemError(error)));
    }
    return QUrl::fromLocalFile(candidate);
}

void AppGroupContainer::setIdentityFileChooser(IdentityFileChooser chooser)
{
    // Replaces any chooser installed before; later imports use the new one.
    identityFileChooser() = std::move(chooser);
}

} // namespace tarn
