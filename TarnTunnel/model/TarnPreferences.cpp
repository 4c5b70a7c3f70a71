#include "TarnTunnel/model/TarnPreferences.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/FileSystem.h"
#include "Misc/ShellString.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDebug>
#include <QSet>

namespace tarn {

namespace {

QString keyName(const char *key)
{
    return QLatin1String(key);
}

// The settings file for writing: it and its folder are the user's alone, whatever the umask (made so, and tightened
// when found looser). QSettings keeps the rights of the file it rewrites.
QString privateSettingsFile()
{
    const QString file = Paths::settingsFile();
    const QString folder = QFileInfo(file).path();
    QString error;
    if (!makeOwnerOnlyFolders(folder, &error) || !restrictToOwner(folder, &error) || !makeOwnerOnlyFile(file, &error)
        || !restrictToOwner(file, &error))
        qWarning("%s", qUtf8Printable(error));
    return file;
}

const QString &rawModeName(TarnPreferences::AppIconMode mode)
{
    static const QString dock = QStringLiteral("dock");
    static const QString menuBar = QStringLiteral("menuBar");
    static const QString both = QStringLiteral("both");
    switch (mode) {
    case TarnPreferences::AppIconMode::menuBar:
        return menuBar;
    case TarnPreferences::AppIconMode::both:
        return both;
    case TarnPreferences::AppIconMode::dock:
        break;
    }
    return dock;
}

TarnPreferences::AlertPresenter &alertPresenter()
{
    static TarnPreferences::AlertPresenter presenter;
    return presenter;
}

// After a write: tells the user when the settings file could not be written. The change holds in this run either
// way. The settings keep the first error they met, so the user hears of a file once a run.
void tellWhenNotWritten(const QSettings &settings)
{
    static QSet<QString> failing; // the settings files whose failure was told
    if (settings.status() == QSettings::NoError || failing.contains(settings.fileName()))
        return;
    failing.insert(settings.fileName());
    const QString message = formatted(localized("preferences.write-failed"), {settings.fileName()});
    qWarning("%s", qUtf8Printable(message));
    // Said on a turn of its own: a write may come from inside a read or a widget's handler.
    dispatch::MainQueue::async([message] {
        if (alertPresenter())
            alertPresenter()(message);
    });
}

// A folder setting holds an absolute path; anything else is a bookmark that cannot be resolved.
bool isAbsoluteFolderPath(const QString &path)
{
    return path.startsWith(u'/');
}

// The desktop-file ids listed for `mimeType` in the group `group` of a mimeapps.list or mimeinfo.cache file.
QStringList desktopIdsIn(const QString &fileName, QLatin1String group, const QString &mimeType)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == u'[' + group + u']';
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inGroup && equals > 0 && line.left(equals).trimmed() == mimeType)
            return line.mid(equals + 1).split(u';', Qt::SkipEmptyParts);
    }
    return {};
}

QStringList applicationFolders()
{
    QStringList folders{Paths::dataHome() + QStringLiteral("/applications")};
    for (const QString &dir : Paths::systemDataDirs())
        folders.append(dir + QStringLiteral("/applications"));
    return folders;
}

// The desktop file of an id; an id never names a path outside the application folders.
QString desktopFileOf(const QString &desktopId)
{
    const QString id = desktopId.trimmed();
    if (id.isEmpty() || id.contains(u'/') || id == QLatin1String("..") || !id.endsWith(QLatin1String(".desktop")))
        return {};
    for (const QString &folder : applicationFolders()) {
        const QFileInfo file(folder + u'/' + id);
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

// The mimeapps.list files in the order of the XDG association rules: desktop-specific before general, the user's
// config before the system's, then the data folders.
QStringList mimeAppsLists()
{
    QStringList desktops;
    for (const QString &desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        desktops.append(desktop.toLower());
    QStringList folders{Paths::configHome()};
    folders += Paths::systemConfigDirs();
    folders += applicationFolders();
    QStringList files;
    for (const QString &folder : std::as_const(folders)) {
        for (const QString &desktop : std::as_const(desktops))
            files.append(folder + u'/' + desktop + QStringLiteral("-mimeapps.list"));
        files.append(folder + QStringLiteral("/mimeapps.list"));
    }
    return files;
}

} // namespace

TarnPreferences &TarnPreferences::shared()
{
    static TarnPreferences *instance = new TarnPreferences;
    return *instance;
}

TarnPreferences::TarnPreferences(QObject *parent)
    : QObject(parent)
    , m_settings(privateSettingsFile(), QSettings::IniFormat)
{
}

TarnPreferences::~TarnPreferences()
{
    m_settings.sync();
}

const QStringList &TarnPreferences::builtinEditors()
{
    static const QStringList editors{
        QStringLiteral("com.apple.TextEdit"),
        QStringLiteral("com.github.atom"),
        QStringLiteral("com.sublimetext.2"),
        QStringLiteral("com.sublimetext.3"),
        QStringLiteral("org.vim.MacVim"),
        QStringLiteral("com.barebones.bbedit"),
        QStringLiteral("com.microsoft.VSCode"),
        QStringLiteral("com.microsoft.VSCodeInsiders"),
        QStringLiteral("com.macromates.TextMate"),
        QStringLiteral("com.macromates.TextMate.preview"),
    };
    return editors;
}

QVariant TarnPreferences::read(const char *key)
{
    // Picks up what another process wrote since the last read (QSettings re-reads a file that changed).
    m_settings.sync();
    return m_settings.value(keyName(key));
}

void TarnPreferences::write(const char *key, const QVariant &value)
{
    m_settings.setValue(keyName(key), value);
    m_settings.sync();
    tellWhenNotWritten(m_settings);
}

void TarnPreferences::remove(const char *key)
{
    m_settings.remove(keyName(key));
    m_settings.sync();
    tellWhenNotWritten(m_settings);
}


TarnPreferences::AppIconMode TarnPreferences::appIconMode()
{
    const QString stored = read(appIconModeKey).toString();
    for (const AppIconMode mode : {AppIconMode::dock, AppIconMode::menuBar, AppIconMode::both}) {
        if (stored == rawModeName(mode))
            return mode;
    }
    write(appIconModeKey, rawModeName(AppIconMode::dock));
    return AppIconMode::dock;
}

void TarnPreferences::setAppIconMode(AppIconMode mode)
{
    write(appIconModeKey, rawModeName(mode));
    emit appIconModeChanged();
    emit appIconRawModeChanged();
}

QString TarnPreferences::appIconRawMode()
{
    return rawModeName(appIconMode());
}

QString TarnPreferences::externalEditor()
{
    const QString stored = read(externalEditorKey).toString();
    return stored.isEmpty() ? builtinEditors().constFirst() : stored;
}

void TarnPreferences::setExternalEditor(const QString &bundleIdentifier)
{
    if (bundleIdentifier.isEmpty())
        remove(externalEditorKey);
    else
        write(externalEditorKey, bundleIdentifier);
    emit externalEditorChanged();
}

void TarnPreferences::setAbbreviatedPath(const char *key, const QString &path)
{
    if (path.isEmpty())
        remove(key);
    else
        write(key, tildeAbbreviated(path));
}

QString TarnPreferences::customAuthAgentUnixSock()
{
    return read(authAgentUnixSockKey).toString();
}

void TarnPreferences::setCustomAuthAgentUnixSock(const QString &path)
{
    setAbbreviatedPath(authAgentUnixSockKey, path);
    emit customAuthAgentUnixSockChanged();
}

QString TarnPreferences::customConfigFilePath()
{
    return read(userConfigFilePathKey).toString();
}

void TarnPreferences::setCustomConfigFilePath(const QString &path)
{
    setAbbreviatedPath(userConfigFilePathKey, path);
    emit customConfigFilePathChanged();
}

QString TarnPreferences::defaultSystemAuthSockPath() const
{
    return qEnvironmentVariable("SSH_AUTH_SOCK");
}

namespace {

// Whether `path` as written lies inside the user's Trash, without a look at the disk.
bool isPathInTrash(const QString &path)
{
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(Paths::trashFilesFolder()) + u'/');
}

} // namespace

QUrl TarnPreferences::readFolder(FolderSetting setting)
{
    const bool isDownload = setting == FolderSetting::downloadLocation;
    QUrl &cache = isDownload ? m_cachedFileDownloadLocation : m_cachedSyncServiceFolderURL;
    const char *key = isDownload ? downloadLocationBookmarkKey : syncFolderBookmarkKey;
    if (!cache.isEmpty())
        return cache;

    const QVariant stored = read(key);
    if (stored.isValid()) {
        const QString path = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
        if (isAbsoluteFolderPath(path)) {
            // A stored path does not follow a folder that was moved, so every read applies the rules of a stale
            // bookmark: a folder in the Trash reads as none and stays stored; any other is stored again in its
            // clean form. A folder that merely does not exist (an unmounted share) is kept.
            const QString resolved = QDir::cleanPath(path);
            // The sync folder may sit on a file system that does not answer, and this read runs on the main
            // thread at start: its Trash test is the one on the path as written, which touches nothing on disk.
            if (isDownload ? isFolderInTrash(QUrl::fromLocalFile(resolved)) : isPathInTrash(resolved))
                return {};
            if (resolved != path)
                write(key, resolved);
            cache = QUrl::fromLocalFile(resolved);
            return cache;
        }
        // Discarded: this read already gives what an unset folder gives.
        remove(key);
        qWarning("The folder setting %s was removed: \"%s\" is not an absolute folder path", key,
                 qUtf8Printable(stored.toString()));
    }

    if (!isDownload)
        return {};
    const QString downloads = Paths::downloadsFolder();
    QDir().mkpath(downloads);
    const QString resolved = QFileInfo(downloads).canonicalFilePath();
    cache = resolved.isEmpty() ? QUrl() : QUrl::fromLocalFile(resolved);
    return cache;
}

bool TarnPreferences::writeFolder(FolderSetting setting, const QUrl &folder)
{
    const bool isDownload = setting == FolderSetting::downloadLocation;
    QUrl &cache = isDownload ? m_cachedFileDownloadLocation : m_cachedSyncServiceFolderURL;
    const char *key = isDownload ? downloadLocationBookmarkKey : syncFolderBookmarkKey;

    QUrl resolved;
    if (folder.isEmpty()) {
        remove(key);
    } else {
        const QString path = folder.isLocalFile() ? QDir::cleanPath(folder.toLocalFile()) : QString();
        if (!isAbsoluteFolderPath(path)) {
            const QString message = QStringLiteral("“%1” is not a folder on this computer.")
                                        .arg(folder.toDisplayString(QUrl::PreferLocalFile));
            if (isDownload && alertPresenter())
                alertPresenter()(message);
            else
                qWarning("%s", qUtf8Printable(message));
            return false;
        }
        write(key, path);
        resolved = QUrl::fromLocalFile(path);
    }
    cache = resolved;
    return true;
}

QUrl TarnPreferences::syncServiceFolderURL()
{
    return readFolder(FolderSetting::syncFolder);
}

void TarnPreferences::setSyncServiceFolderURL(const QUrl &folder)
{
    if (writeFolder(FolderSetting::syncFolder, folder))
        emit syncServiceFolderURLChanged();
}

QUrl TarnPreferences::fileDownloadLocation()
{
    return readFolder(FolderSetting::downloadLocation);
}

void TarnPreferences::setFileDownloadLocation(const QUrl &folder)
{
    if (writeFolder(FolderSetting::downloadLocation, folder)) {
        emit fileDownloadLocationImageChanged();
        emit fileDownloadLocationChanged();
    }
}

bool TarnPreferences::askForEachDownload()
{
    return read(askEachDownloadKey).toBool();
}

void TarnPreferences::setAskForEachDownload(bool ask)
{
    write(askEachDownloadKey, ask);
    emit askForEachDownloadChanged();
}

bool TarnPreferences::alwaysUseHostNameAsTabTitle()
{
    return read(alwaysUseHostNameAsTabTitleKey).toBool();
}

void TarnPreferences::setAlwaysUseHostNameAsTabTitle(bool always)
{
    write(alwaysUseHostNameAsTabTitleKey, always);
    emit alwaysUseHostNameAsTabTitleChanged();
}

TarnPreferences::ServiceType TarnPreferences::syncServiceType()
{
    bool ok = false;
    const int raw = read(syncServiceTypeKey).toInt(&ok);
    if (!ok)
        return ServiceType::none;
    return serviceTypeFromRaw(raw).value_or(ServiceType::none);
}

std::optional<TarnPreferences::ServiceType> TarnPreferences::serviceTypeFromRaw(qint64 raw)
{
    if (raw < qint64(ServiceType::none) || raw > qint64(ServiceType::folder))
        return std::nullopt;
    return ServiceType(raw);
}

void TarnPreferences::setSyncServiceType(ServiceType type)
{
    write(syncServiceTypeKey, int(type));
    emit syncServiceTypeChanged();
}

QString TarnPreferences::defaultIdentityDirectory()
{
    QSettings settings(Paths::settingsFile(), QSettings::IniFormat);
    const QString stored = settings.value(keyName(defaultIdentityDirectoryKey)).toString();
    return stored.isEmpty() ? tildeExpanded(QStringLiteral("~/.ssh")) : stored;
}

void TarnPreferences::setDefaultIdentityDirectory(const QString &folder)
{
    QSettings settings(privateSettingsFile(), QSettings::IniFormat);
    settings.setValue(keyName(defaultIdentityDirectoryKey), folder);
}

bool TarnPreferences::isFolderInTrash(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QString trash = QDir::cleanPath(Paths::trashFilesFolder());
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (isPathInTrash(path))
        return true;
    // The same test on the real paths, for a Trash or a folder reached through a symbolic link.
    const QString canonicalTrash = QFileInfo(trash).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    return !canonicalTrash.isEmpty() && !canonicalPath.isEmpty() && canonicalPath.startsWith(canonicalTrash + u'/');
}

QUrl TarnPreferences::shellAppURL()
{
    const QString mimeType = QStringLiteral("x-scheme-handler/") + QLatin1String(shellURLScheme);
    const QStringList lists = mimeAppsLists();
    for (const QLatin1String group : {QLatin1String("Default Applications"), QLatin1String("Added Associations")}) {
        for (const QString &list : lists) {
            for (const QString &id : desktopIdsIn(list, group, mimeType)) {
                const QString desktopFile = desktopFileOf(id);
                if (!desktopFile.isEmpty())
                    return QUrl::fromLocalFile(desktopFile);
            }
        }
    }
    for (const QString &folder : applicationFolders()) {
        const QStringList ids =
            desktopIdsIn(folder + QStringLiteral("/mimeinfo.cache"), QLatin1String("MIME Cache"), mimeType);
        for (const QString &id : ids) {
            const QString desktopFile = desktopFileOf(id);
            if (!desktopFile.isEmpty())
                return QUrl::fromLocalFile(desktopFile);
        }
    }
    return {};
}

QStringList TarnPreferences::shellAppSources()
{
    QStringList sources = mimeAppsLists();
    for (const QString &folder : applicationFolders())
        sources << folder << folder + QStringLiteral("/mimeinfo.cache");
    return sources;
}

TarnPreferences::DoubleClickAction TarnPreferences::doubleClickAction()
{
    QSettings settings(Paths::settingsFile(), QSettings::IniFormat);
    const QVariant stored = settings.value(keyName(actionOnDoubleClickKey));
    const QString action = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    if (action == QLatin1String("Minimize"))
        return DoubleClickAction::minimize;
    if (action == QLatin1String("Maximize"))
        return DoubleClickAction::maximize;
    return DoubleClickAction::none;
}

QByteArray TarnPreferences::windowLayout(const QString &key)
{
    QSettings settings(Paths::settingsFile(), QSettings::IniFormat);
    return settings.value(key).toByteArray();
}

void TarnPreferences::setWindowLayout(const QString &key, const QByteArray &layout)
{
    QSettings settings(privateSettingsFile(), QSettings::IniFormat);
    settings.setValue(key, layout);
}

void TarnPreferences::forceQuitAlwaysKeepsWindows()
{
    QSettings settings(privateSettingsFile(), QSettings::IniFormat);
    if (!settings.value(keyName(quitAlwaysKeepsWindowsKey)).toBool()) {
        settings.setValue(keyName(quitAlwaysKeepsWindowsKey), true);
        settings.sync();
    }
}

void TarnPreferences::setAlertPresenter(AlertPresenter presenter)
{
    alertPresenter() = std::move(presenter);
}

} // namespace tarn
