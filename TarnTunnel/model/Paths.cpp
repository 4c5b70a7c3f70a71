/*
 * Works out every folder and file location from the XDG environment variables and the
 * xdg-user-dirs file, or from fixed subfolders of a root once a test sets one. That override root
 * is the only shared state. It is guarded by a mutex and read again on each call, so a change
 * applies to every later call without any cached paths. The named files and folders are built by
 * appending to dataHome() or configHome(), so they follow whichever base is in force.
 */
#include "TarnTunnel/model/Paths.h"

#include "Misc/BundleConstants.h"
#include "Misc/RuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QDebug>


namespace tarn::Paths {

namespace {

QMutex overrideMutex;
// Empty means no override; otherwise it holds the cleaned root that setOverrideRoot was given.
QString overrideRootStorage;

QString overrideRoot()
{
    // The value is copied out under the lock, so callers use it after release without racing
    // setOverrideRoot.
    QMutexLocker lock(&overrideMutex);
    return overrideRootStorage;
}

QString applicationIdentifier()
{
    return QString::fromLatin1(bundle::applicationIdentifier);
}

// An XDG variable counts only when it holds an absolute path; a relative one is to be ignored.
QString xdgFolder(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // An unset variable gives empty text, which is not absolute, so it falls back too; for example
    // XDG_DATA_HOME=data gives ~/.local/share.
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + u'/' + fallbackBelowHome);
}

QStringList xdgFolderList(const char *variable, const QStringList &fallback)
{
    if (!overrideRoot().isEmpty())
        return {};
    QStringList folders;
    // For example "/opt/share::rel:/usr/share/" gives /opt/share and /usr/share: the empty entry
    // is skipped, the relative one is dropped, and the trailing slash is cleaned away.
    for (const QString &entry : qEnvironmentVariable(variable).split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(entry))
            folders.append(QDir::cleanPath(entry));
    }
    // The default list is used only when no usable entry remains.
    return folders.isEmpty() ? fallback : folders;
}

// The "XDG_DOWNLOAD_DIR" line of user-dirs.dirs: a quoted path that begins with "$HOME/" or "/".
QString userDirsDownloadFolder()
{
    QFile file(configHome() + QStringLiteral("/user-dirs.dirs"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    static const QRegularExpression line(QStringLiteral(R"re(^\s*XDG_DOWNLOAD_DIR\s*=\s*"([^"]*)"\s*$)re"));
    while (!file.atEnd()) {
        // Lines are trimmed before matching, and the first XDG_DOWNLOAD_DIR line decides even when
        // its value is then rejected.
        const auto match = line.match(QString::fromUtf8(file.readLine()).trimmed());
        if (!match.hasMatch())
            continue;
        QString value = match.captured(1);
        // "$HOME/Dl" becomes <home>/Dl, because mid(5) drops the five characters of "$HOME" and
        // keeps the slash.
        if (value.startsWith(QLatin1String("$HOME")))
            value = QDir::homePath() + value.mid(5);
        // A value equal to the home folder counts as no download folder, so the caller falls back
        // to ~/Downloads.
        if (QDir::isAbsolutePath(value) && QDir::cleanPath(value) != QDir::cleanPath(QDir::homePath()))
            return QDir::cleanPath(value);
        return {};
    }
    return {};
}

} // namespace

QString dataHome()
{
    const QString root = overrideRoot();
    return root.isEmpty() ? xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) : root + QStringLiteral("/data");
}

QString configHome()
{
    const QString root = overrideRoot();
    return root.isEmpty() ? xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) : root + QStringLiteral("/config");
}

QStringList systemDataDirs()
{
    return xdgFolderList("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

QStringList systemConfigDirs()
{
    return xdgFolderList("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
}

QString applicationDataFolder()
{
    return dataHome() + u'/' + applicationIdentifier();
}

QString appGroupContainerFolder()
{
    return dataHome() + u'/' + QLatin1String(appGroupFolderName);
}

QString settingsFile()
{
    return configHome() + u'/' + QLatin1String(settingsOrganization) + u'/' + applicationIdentifier()
           + QStringLiteral(".conf");
}

QString localCommandApprovalsFile()
{
    return configHome() + u'/' + QLatin1String(settingsOrganization) + QStringLiteral("/confirmed-local-commands.json");
}

QString downloadsFolder()
{
    const QString root = overrideRoot();
    if (!root.isEmpty())
        return root + QStringLiteral("/Downloads");
    const QString fromUserDirs = userDirsDownloadFolder();
    // The fallback is only a path; the folder is neither checked nor created.
    return fromUserDirs.isEmpty() ? QDir::cleanPath(QDir::homePath() + QStringLiteral("/Downloads")) : fromUserDirs;
}

QString trashFilesFolder()
{
    return dataHome() + QStringLiteral("/Trash/files");
}

QString runtimeFolder()
{
    const QString root = overrideRoot();
    if (root.isEmpty())
        return privateRuntimeFolder();
    QString error;
    const QString folder = root + QStringLiteral("/runtime");
    // Under a test root the folder is made private here; on failure the empty result tells callers
    // there is no runtime folder.
    if (!makePrivateFolder(folder, &error)) {
        qWarning("%s", qUtf8Printable(error));
        return {};
    }
    return folder;
}

void setOverrideRoot(const QString &root)
{
    QMutexLocker lock(&overrideMutex);
    // Cleaning turns "/tmp/t/" into "/tmp/t", so the appended "/data" and the other suffixes never
    // produce a double slash.
    overrideRootStorage = root.isEmpty() ? QString() : QDir::cleanPath(root);
}

} // namespace tarn::Paths
