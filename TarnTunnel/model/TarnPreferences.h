#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tarn {

// The application's one preferences object: every user setting as a property with a change signal, stored in the
// INI settings file of `Paths::settingsFile()`. Only the two folder settings keep a copy in memory; every other
// read goes to the settings, so a change made by another writer is seen at the next read. Main thread only.
class TarnPreferences : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AppIconMode appIconMode READ appIconMode WRITE setAppIconMode NOTIFY appIconModeChanged)
    Q_PROPERTY(QString appIconRawMode READ appIconRawMode NOTIFY appIconRawModeChanged)
    Q_PROPERTY(QString externalEditor READ externalEditor WRITE setExternalEditor NOTIFY externalEditorChanged)
    Q_PROPERTY(QString customAuthAgentUnixSock READ customAuthAgentUnixSock WRITE setCustomAuthAgentUnixSock
                   NOTIFY customAuthAgentUnixSockChanged)
    Q_PROPERTY(QString customConfigFilePath READ customConfigFilePath WRITE setCustomConfigFilePath
                   NOTIFY customConfigFilePathChanged)
    Q_PROPERTY(QString defaultSystemAuthSockPath READ defaultSystemAuthSockPath)
    Q_PROPERTY(QUrl syncServiceFolderURL READ syncServiceFolderURL WRITE setSyncServiceFolderURL
                   NOTIFY syncServiceFolderURLChanged)
    Q_PROPERTY(QUrl fileDownloadLocation READ fileDownloadLocation WRITE setFileDownloadLocation
                   NOTIFY fileDownloadLocationChanged)
    Q_PROPERTY(bool askForEachDownload READ askForEachDownload WRITE setAskForEachDownload
                   NOTIFY askForEachDownloadChanged)
    Q_PROPERTY(bool alwaysUseHostNameAsTabTitle READ alwaysUseHostNameAsTabTitle
                   WRITE setAlwaysUseHostNameAsTabTitle NOTIFY alwaysUseHostNameAsTabTitleChanged)
    Q_PROPERTY(ServiceType syncServiceType READ syncServiceType WRITE setSyncServiceType
                   NOTIFY syncServiceTypeChanged)

public:
    enum class AppIconMode { dock = 0, menuBar = 1, both = 2 };
    Q_ENUM(AppIconMode)
    enum class DoubleClickAction { minimize = 0, maximize = 1, none = 2 };
    Q_ENUM(DoubleClickAction)
    // The synchronisation service; stored as its integer value.
    enum class ServiceType { none = 0, iCloud = 1, folder = 2 };
    Q_ENUM(ServiceType)
    // Nothing for a raw value outside the service types.
    static std::optional<ServiceType> serviceTypeFromRaw(qint64 raw);

    // The settings keys. Some are kept only as the stored file (shared with the sibling terminal application) holds
    // them, and nothing in this program acts on them: the external editor with its list of editor ids, the download
    // location and "ask for each download", the host name as tab title, the window's double-click action, and the
    // quit-keeps-windows key, written at every start.
    static constexpr char appIconModeKey[] = "app_icon_mode";
    static constexpr char externalEditorKey[] = "external_editor";
    static constexpr char authAgentUnixSockKey[] = "auth_agent_unix_sock";
    static constexpr char userConfigFilePathKey[] = "user_config_file_path";
    static constexpr char syncFolderBookmarkKey[] = "sync_folder_bookmark";
    static constexpr char downloadLocationBookmarkKey[] = "download_location_bookmark";
    static constexpr char askEachDownloadKey[] = "ask_each_download";
    static constexpr char alwaysUseHostNameAsTabTitleKey[] = "always_use_host_name_as_tab_title";
    static constexpr char syncServiceTypeKey[] = "sync_service_type2";
    static constexpr char defaultIdentityDirectoryKey[] = "default_identity_directory";
    static constexpr char actionOnDoubleClickKey[] = "AppleActionOnDoubleClick";
    static constexpr char quitAlwaysKeepsWindowsKey[] = "NSQuitAlwaysKeepsWindows";

    // The URL scheme of the sibling terminal application.
    static constexpr char shellURLScheme[] = "tarnssh";

    // Shows an error to the user and waits until it is dismissed; the application installs one at start-up.
    // Without one the message goes to the log.
    using AlertPresenter = std::function<void(const QString &message)>;

    // The process-wide instance, created on first use over `Paths::settingsFile()`.
    static TarnPreferences &shared();

    // An instance over `Paths::settingsFile()` as it is now (tests point Paths at a temporary folder first).
    explicit TarnPreferences(QObject *parent = nullptr);
    ~TarnPreferences() override;

    // The bundle identifiers offered as external editors; the first is the default of `externalEditor`.
    static const QStringList &builtinEditors();

    AppIconMode appIconMode();
    void setAppIconMode(AppIconMode mode);
    // "dock", "menuBar" or "both".
    QString appIconRawMode();

    QString externalEditor();
    void setExternalEditor(const QString &bundleIdentifier);

    // Empty means none; stored with the home folder abbreviated to "~", read back as stored.
    QString customAuthAgentUnixSock();
    void setCustomAuthAgentUnixSock(const QString &path);
    QString customConfigFilePath();
    void setCustomConfigFilePath(const QString &path);

    // "SSH_AUTH_SOCK" of this process now; empty when it is not set.
    QString defaultSystemAuthSockPath() const;

    // Folders chosen by the user, kept as absolute paths. Empty means none (the sync folder) or the Downloads
    // folder (the download location). After a successful read the value stays until it is written again.
    QUrl syncServiceFolderURL();
    void setSyncServiceFolderURL(const QUrl &folder);
    QUrl fileDownloadLocation();
    void setFileDownloadLocation(const QUrl &folder);

    bool askForEachDownload();
    void setAskForEachDownload(bool ask);
    bool alwaysUseHostNameAsTabTitle();
    void setAlwaysUseHostNameAsTabTitle(bool always);

    ServiceType syncServiceType();
    void setSyncServiceType(ServiceType type);

    // Where the identity import starts: the stored folder as it is, "~/.ssh" expanded when there is none.
    static QString defaultIdentityDirectory();
    static void setDefaultIdentityDirectory(const QString &folder);

    // Whether `url` lies inside the user's Trash (not the Trash itself).
    static bool isFolderInTrash(const QUrl &url);

    // The desktop file of the application registered for "tarnssh:" URLs; empty when there is none. Asked anew at
    // every call: the windows ask ShellAppWatch, which keeps the answer.
    static QUrl shellAppURL();
    // The files that answer shellAppURL (mimeapps.list and mimeinfo.cache files, existing or not) and the
    // application folders that hold the desktop files.
    static QStringList shellAppSources();

    // The double-click choice stored under "AppleActionOnDoubleClick": "Minimize", "Maximize", else none.
    static DoubleClickAction doubleClickAction();
    // Writes true under "NSQuitAlwaysKeepsWindows" unless it already reads true.
    static void forceQuitAlwaysKeepsWindows();

    static void setAlertPresenter(AlertPresenter presenter);

    // The layout of a part of a window (a splitter's sizes and collapsed panes) stored under `key`; empty when none
    // is stored.
    static QByteArray windowLayout(const QString &key);
    static void setWindowLayout(const QString &key, const QByteArray &layout);

signals:
    void appIconModeChanged();
    void appIconRawModeChanged();
    void externalEditorChanged();
    void customAuthAgentUnixSockChanged();
    void customConfigFilePathChanged();
    void syncServiceFolderURLChanged();
    void fileDownloadLocationChanged();
    // The icon of the download location (drawn by the user interface) changes with the folder.
    void fileDownloadLocationImageChanged();
    void askForEachDownloadChanged();
    void alwaysUseHostNameAsTabTitleChanged();
    void syncServiceTypeChanged();

private:
    enum class FolderSetting { syncFolder, downloadLocation };

    QVariant read(const char *key);
    void write(const char *key, const QVariant &value);
    void remove(const char *key);
    void setAbbreviatedPath(const char *key, const QString &path);
    QUrl readFolder(FolderSetting setting);
    bool writeFolder(FolderSetting setting, const QUrl &folder);

    QSettings m_settings;
    QUrl m_cachedSyncServiceFolderURL;
    QUrl m_cachedFileDownloadLocation;
};

} // namespace tarn
