#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace tarn {

// The folder shared by the application group (`Paths::appGroupContainerFolder()`): the application's ssh files,
// the imported private keys and certificates, and the log folders of the group's programs. Creating the object
// creates the folders and the default ssh configuration file. Main thread only.
class AppGroupContainer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QVariantMap> identities READ identities WRITE setIdentities NOTIFY identitiesChanged)
    Q_PROPERTY(QList<QVariantMap> privateKeys READ privateKeys WRITE setPrivateKeys NOTIFY privateKeysChanged)
    Q_PROPERTY(QList<QVariantMap> certificates READ certificates WRITE setCertificates NOTIFY certificatesChanged)

public:
    enum class IdentityKind { privateKey = 0, certificate = 1 };
    Q_ENUM(IdentityKind)

    // An identity as the user interface shows it, under the keys below.
    using IdentityEntry = QVariantMap;
    static constexpr char typeKey[] = "type";         // "private key" or "certificate"
    static constexpr char urlKey[] = "url";           // QUrl of the file in its identity folder
    static constexpr char pathKey[] = "path";         // that path with the home folder abbreviated to "~"
    static constexpr char nameKey[] = "name";         // the file name
    static constexpr char typeNameKey[] = "typeName"; // the localized kind

    // What the identity file panel shows. The panel lets the user choose several files (no folders), shows hidden
    // files and file extensions, and starts in `startFolder`.
    struct IdentityPanel
    {
        QString title;
        QString message;
        QString prompt;
        QString startFolder;
    };
    // Asks the user for identity files, shown over `window` (a widget of the application), and waits for the
    // answer: the chosen paths, empty when the user cancels. The application installs one at start-up.
    using IdentityFileChooser = std::function<QStringList(const IdentityPanel &panel, QObject *window)>;

    static constexpr int folderMode = 0700;
    static constexpr int configFileMode = 0644;
    static constexpr int identityFileMode = 0600;

    // The address named on line 4 of the default ssh configuration file.
    static constexpr char globalDefaultsHelpAddress[] = "https://tarnssh.io/help/global-defaults";

    // The process-wide instance, created on first use; the program stops when the container cannot be had.
    static AppGroupContainer &shared();

    // An instance over `Paths::appGroupContainerFolder()` as it is now (tests point Paths at a temporary folder).
    explicit AppGroupContainer(QObject *parent = nullptr);

    QUrl groupFolderURL() const { return m_groupFolderURL; }
    QUrl sshUserURL() const;
    QUrl privateKeyURL() const;
    QUrl certificateURL() const;
    QUrl knownHostsURL() const;
    QUrl userConfigURL() const;
    QUrl tunnelLogsDirectoryURL() const;
    QUrl shellOutputDirectoryURL() const;
    QUrl transferLogDirectoryURL() const;
    QUrl syncLogDirectoryURL() const;
    // The folders made at creation, in the order they are made (the sync log folder is not among them).
    QList<QUrl> createDirectories() const;

    // The text of the ssh configuration file written when there is none.
    static QByteArray defaultConfigText();

    // A key or certificate name from outside (a profile, a pasted or synced object) names a file of an identity
    // folder only when it is a plain file name: not empty, no "/", not "." or "..".
    static bool isPlainFileName(const QString &name);
    // The file of the identity `name` in the kind's folder; empty when `name` is no plain file name or names an item
    // that the identity lists pass over (a link, a folder, an unreadable or hidden file).
    QUrl identityFileURL(IdentityKind kind, const QString &name) const;

    QList<IdentityEntry> identities() const { return m_identities; }
    void setIdentities(const QList<IdentityEntry> &identities);
    QList<IdentityEntry> privateKeys() const { return m_privateKeys; }
    void setPrivateKeys(const QList<IdentityEntry> &privateKeys);
    QList<IdentityEntry> certificates() const { return m_certificates; }
    void setCertificates(const QList<IdentityEntry> &certificates);

    // Rescans both folders: private keys, then certificates, then all identities (both merged by name).
    void reloadIdentities();
    // The readable regular files of the kind's folder, hidden ones skipped, in code-point order of their names.
    QList<IdentityEntry> listIdentities(IdentityKind kind) const;

    // Asks the user for files and copies them into the kind's folder (see importIdentityFiles). Empty when the user
    // chooses nothing or no chooser is installed.
    QList<IdentityEntry> importIdentities(IdentityKind kind, QObject *window, QString *errorString = nullptr);
    // Copies `files` into the kind's folder under free names with the identity mode, remembers the folder of the
    // last one as the next start folder, reloads the lists and returns the entries of the copies. On the first
    // failure returns nothing more and sets `errorString`; copies made before it stay.
    QList<IdentityEntry> importIdentityFiles(IdentityKind kind, const QStringList &files,
                                             QString *errorString = nullptr);
    // Removes the files of the entries of `identities()` at `positions`, highest first; true when any file was
    // removed (the lists are then reloaded).
    bool deleteIdentities(const QList<int> &positions);

    // Copies the regular file `source` to `destination`, or to the first free name "stem(N).ext" beside it, as a
    // new file of mode 0600 that is never a symbolic link. Returns the copy; on failure nothing is left behind,
    // the result is empty and `errorString` says why.
    static QUrl copyIdentity(const QUrl &source, const QUrl &destination, QString *errorString = nullptr);

    static void setIdentityFileChooser(IdentityFileChooser chooser);

signals:
    void identitiesChanged();
    void privateKeysChanged();
    void certificatesChanged();

private:
    QUrl folderOf(IdentityKind kind) const;
    IdentityEntry entry(IdentityKind kind, const QString &path) const;
    void createFolders() const;

    QUrl m_groupFolderURL;
    QList<IdentityEntry> m_identities;
    QList<IdentityEntry> m_privateKeys;
    QList<IdentityEntry> m_certificates;
};

} // namespace tarn
