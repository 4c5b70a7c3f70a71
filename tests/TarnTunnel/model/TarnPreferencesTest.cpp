/*
 * Tests TarnPreferences against a settings file under a temporary root. For each test the fixture
 * points Paths at a fresh QTemporaryDir and builds a new TarnPreferences. Its helpers read and
 * write the same INI file through a QSettings of their own, or append to it directly to act as
 * another process. SignalRecorder connects to every signal the watched class declares beyond
 * QObject's and lists their names in firing order, so a test can compare what each write
 * announces. The tests cover defaults, written and unusable values, folder resolution and caching,
 * file modes, the scheme handler lookup and writes that fail.
 */
#include "Misc/FileSystem.h"
#include "Misc/ShellString.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "StallingFolder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using tarn::TarnPreferences;
namespace Paths = tarn::Paths;

// Records the names of the signals an object emits, in order.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    explicit SignalRecorder(QObject *watched)
    {
        const QMetaObject *meta = watched->metaObject();
        // Starting past QObject's own methods leaves out destroyed and objectNameChanged, so only
        // the watched class's signals are recorded.
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                QObject::connect(watched, meta->method(i), this, recordSlot());
        }
    }
    QStringList fired;

    // Looked up by signature, which works because record is declared under public slots and is
    // thus known to moc.
    QMetaMethod recordSlot() const { return metaObject()->method(metaObject()->indexOfSlot("record()")); }

public slots:
    void record()
    {
        // All signals share this one slot, so senderSignalIndex tells which of them called.
        fired.append(QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name()));
    }
};

namespace {

class TarnPreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every path the test uses lies under this directory, so the test stops if it could not be
        // made.
        ASSERT_TRUE(root.isValid());
        // Set before the preferences object is built, so every path it resolves lies under the
        // temporary root.
        Paths::setOverrideRoot(root.path());
        preferences = std::make_unique<TarnPreferences>();
    }
    void TearDown() override
    {
        // The object goes before the override is cleared, while its paths still point into the
        // temporary root.
        preferences.reset();
        Paths::setOverrideRoot({});
    }

    // Another writer of the same settings file.
    std::optional<QString> stored(const char *key) const
    {
        // A QSettings of its own on the same INI file, as another writer in this process would
        // use.
        QSettings settings(Paths::settingsFile(), QSettings::IniFormat);
        const QVariant value = settings.value(QLatin1String(key));
        // A missing key gives nullopt; any stored value comes back as text, so a stored bool reads
        // "true".
        if (!value.isValid())
            return std::nullopt;
        return value.toString();
    }
    void store(const char *key, const QVariant &value) const
    {
        QSettings settings(Paths::settingsFile(), QSettings::IniFormat);
        settings.setValue(QLatin1String(key), value);
    }
    void storeElsewhere(const char *key, const QVariant &value) const
    {
        // Written by another process: straight into the file, past this process's settings cache.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Paths::settingsFile()).path()));
        // Opened for append, so the lines already in the file stay.
        QFile file(Paths::settingsFile());
        ASSERT_TRUE(file.open(QIODevice::Append | QIODevice::Text));
        // One key=value line, the value as its plain text with nothing escaped.
        file.write(QByteArray(key) + '=' + value.toString().toUtf8() + '\n');
    }
    // Joins a relative path onto the temporary root.
    QString path(const QString &relative) const { return root.path() + u'/' + relative; }

    QTemporaryDir root;
    std::unique_ptr<TarnPreferences> preferences;
};

TEST_F(TarnPreferencesTest, DefaultsWhenNothingIsStored)
{
    struct Case
    {
        const char *property;
        QVariant expected;
        const char *key;
        std::optional<QString> storedAfterRead;
    };
    // Reading the default app icon mode writes "dock" to the file; every other default leaves its
    // key absent after the read.
    const Case cases[] = {
        {"appIconMode", QVariant::fromValue(TarnPreferences::AppIconMode::dock), "app_icon_mode",
         QStringLiteral("dock")},
        {"externalEditor", QStringLiteral("com.apple.TextEdit"), "external_editor", std::nullopt},
        {"customAuthAgentUnixSock", QString(), "auth_agent_unix_sock", std::nullopt},
        {"customConfigFilePath", QString(), "user_config_file_path", std::nullopt},
        {"syncServiceFolderURL", QUrl(), "sync_folder_bookmark", std::nullopt},
        {"askForEachDownload", false, "ask_each_download", std::nullopt},
        {"alwaysUseHostNameAsTabTitle", false, "always_use_host_name_as_tab_title", std::nullopt},
        {"syncServiceType", QVariant::fromValue(TarnPreferences::ServiceType::none), "sync_service_type2",
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(preferences->property(c.property), c.expected);
        EXPECT_EQ(stored(c.key), c.storedAfterRead);
    }
    EXPECT_EQ(preferences->appIconRawMode(), QStringLiteral("dock"));
    EXPECT_EQ(TarnPreferences::builtinEditors().constFirst(), QStringLiteral("com.apple.TextEdit"));
    // Ten built-in editors, the first of them also the default external editor.
    EXPECT_EQ(TarnPreferences::builtinEditors().size(), 10);
}

TEST_F(TarnPreferencesTest, EveryWriteIsStoredReadBackAndAnnounced)
{
    // The home folder as a local path, so the cases can write paths under it and expect them back
    // in ~ form.
    const QString home = tarn::userHomeDirectoryURL().toLocalFile();
    struct Case
    {
        const char *property;
        QVariant written;
        const char *key;
        QString storedText;
        QVariant readBack;
        QStringList signalNames;
    };
    // Each case gives the value written, the text stored, the value read back and the signals in
    // order. The app icon mode announces two signals, the download location announces its image
    // before itself, and the folder service type is stored as 2.
    const Case cases[] = {
        {"appIconMode", QVariant::fromValue(TarnPreferences::AppIconMode::both), "app_icon_mode",
         QStringLiteral("both"), QVariant::fromValue(TarnPreferences::AppIconMode::both),
         {QStringLiteral("appIconModeChanged"), QStringLiteral("appIconRawModeChanged")}},
        {"appIconMode", QVariant::fromValue(TarnPreferences::AppIconMode::menuBar), "app_icon_mode",
         QStringLiteral("menuBar"), QVariant::fromValue(TarnPreferences::AppIconMode::menuBar),
         {QStringLiteral("appIconModeChanged"), QStringLiteral("appIconRawModeChanged")}},
        {"externalEditor", QStringLiteral("com.microsoft.VSCode"), "external_editor",
         QStringLiteral("com.microsoft.VSCode"), QStringLiteral("com.microsoft.VSCode"),
         {QStringLiteral("externalEditorChanged")}},
        {"customAuthAgentUnixSock", QString(home + QStringLiteral("/.agent/sock")), "auth_agent_unix_sock",
         QStringLiteral("~/.agent/sock"), QStringLiteral("~/.agent/sock"),
         {QStringLiteral("customAuthAgentUnixSockChanged")}},
        {"customConfigFilePath", QString(home + QStringLiteral("/ssh/my config")), "user_config_file_path",
         QStringLiteral("~/ssh/my config"), QStringLiteral("~/ssh/my config"),
         {QStringLiteral("customConfigFilePathChanged")}},
        {"customConfigFilePath", QStringLiteral("/etc/ssh/ssh_config"), "user_config_file_path",
         QStringLiteral("/etc/ssh/ssh_config"), QStringLiteral("/etc/ssh/ssh_config"),
         {QStringLiteral("customConfigFilePathChanged")}},
        {"syncServiceFolderURL", QUrl::fromLocalFile(QStringLiteral("/srv/shared/tarn")), "sync_folder_bookmark",
         QStringLiteral("/srv/shared/tarn"), QUrl::fromLocalFile(QStringLiteral("/srv/shared/tarn")),
         {QStringLiteral("syncServiceFolderURLChanged")}},
        {"fileDownloadLocation", QUrl::fromLocalFile(QStringLiteral("/srv/incoming")), "download_location_bookmark",
         QStringLiteral("/srv/incoming"), QUrl::fromLocalFile(QStringLiteral("/srv/incoming")),
         {QStringLiteral("fileDownloadLocationImageChanged"), QStringLiteral("fileDownloadLocationChanged")}},
        {"askForEachDownload", true, "ask_each_download", QStringLiteral("true"), true,
         {QStringLiteral("askForEachDownloadChanged")}},
        {"alwaysUseHostNameAsTabTitle", true, "always_use_host_name_as_tab_title", QStringLiteral("true"), true,
         {QStringLiteral("alwaysUseHostNameAsTabTitleChanged")}},
        {"syncServiceType", QVariant::fromValue(TarnPreferences::ServiceType::folder), "sync_service_type2",
         QStringLiteral("2"), QVariant::fromValue(TarnPreferences::ServiceType::folder),
         {QStringLiteral("syncServiceTypeChanged")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.property);
        // A new recorder per case, so only that case's signals are listed.
        SignalRecorder recorder(preferences.get());
        // setProperty returns false for a name that is no declared property, so a misspelled case
        // fails here.
        ASSERT_TRUE(preferences->setProperty(c.property, c.written));
        EXPECT_EQ(recorder.fired, c.signalNames);
        EXPECT_EQ(stored(c.key), c.storedText);
        EXPECT_EQ(preferences->property(c.property), c.readBack);
        // A second write of the same value is announced again.
        recorder.fired.clear();
        ASSERT_TRUE(preferences->setProperty(c.property, c.written));
        EXPECT_EQ(recorder.fired, c.signalNames);
    }
    // The last app icon case wrote menuBar, so the raw mode reads the same word.
    EXPECT_EQ(preferences->appIconRawMode(), QStringLiteral("menuBar"));
}

TEST_F(TarnPreferencesTest, UnusableStoredValuesReadAsDefaults)
{
    struct Case
    {
        const char *key;
        QString stored;
        const char *property;
        QVariant expected;
        QString storedAfterRead;
    };
    // A wrongly cased or unknown icon mode reads as dock and is rewritten as "dock". A service
    // type that is out of range or not a number reads none and is left as stored. An unknown
    // editor id and a ~ path are taken as they are.
    const Case cases[] = {
        {"app_icon_mode", QStringLiteral("Dock"), "appIconMode",
         QVariant::fromValue(TarnPreferences::AppIconMode::dock), QStringLiteral("dock")},
        {"app_icon_mode", QStringLiteral("tray"), "appIconRawMode", QStringLiteral("dock"), QStringLiteral("dock")},
        {"sync_service_type2", QStringLiteral("3"), "syncServiceType",
         QVariant::fromValue(TarnPreferences::ServiceType::none), QStringLiteral("3")},
        {"sync_service_type2", QStringLiteral("-1"), "syncServiceType",
         QVariant::fromValue(TarnPreferences::ServiceType::none), QStringLiteral("-1")},
        {"sync_service_type2", QStringLiteral("folder"), "syncServiceType",
         QVariant::fromValue(TarnPreferences::ServiceType::none), QStringLiteral("folder")},
        {"sync_service_type2", QStringLiteral("1"), "syncServiceType",
         QVariant::fromValue(TarnPreferences::ServiceType::iCloud), QStringLiteral("1")},
        {"external_editor", QStringLiteral("org.example.unknown"), "externalEditor",
         QStringLiteral("org.example.unknown"), QStringLiteral("org.example.unknown")},
        {"auth_agent_unix_sock", QStringLiteral("~/relative/as it is"), "customAuthAgentUnixSock",
         QStringLiteral("~/relative/as it is"), QStringLiteral("~/relative/as it is")},
        {"ask_each_download", QStringLiteral("false"), "askForEachDownload", false, QStringLiteral("false")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toStdString());
        // Each case writes over the same file between reads, so a replaced value must be seen at
        // once.
        store(c.key, c.stored);
        EXPECT_EQ(preferences->property(c.property), c.expected);
        EXPECT_EQ(stored(c.key), c.storedAfterRead);
    }
    // The same rule for a raw value from elsewhere (the service popup's tags).
    EXPECT_EQ(TarnPreferences::serviceTypeFromRaw(2), TarnPreferences::ServiceType::folder);
    EXPECT_EQ(TarnPreferences::serviceTypeFromRaw(3), std::nullopt);
    EXPECT_EQ(TarnPreferences::serviceTypeFromRaw(-1), std::nullopt);
}

TEST_F(TarnPreferencesTest, ChangesOfAnotherProcessAreSeenAtTheNextRead)
{
    // Read once before the file changes, so the reads below show that no stale value is kept.
    EXPECT_FALSE(preferences->askForEachDownload());
    storeElsewhere("ask_each_download", QStringLiteral("true"));
    storeElsewhere("external_editor", QStringLiteral("org.vim.MacVim"));
    EXPECT_TRUE(preferences->askForEachDownload());
    EXPECT_EQ(preferences->externalEditor(), QStringLiteral("org.vim.MacVim"));
}

TEST_F(TarnPreferencesTest, WritingEmptyRemovesTheKey)
{
    preferences->setExternalEditor(QStringLiteral("com.github.atom"));
    preferences->setCustomConfigFilePath(QStringLiteral("/etc/ssh/ssh_config"));
    preferences->setCustomAuthAgentUnixSock(QStringLiteral("/run/agent"));
    preferences->setSyncServiceFolderURL(QUrl::fromLocalFile(path(QStringLiteral("sync"))));

    // Empty values remove the keys rather than storing empty text.
    preferences->setExternalEditor({});
    preferences->setCustomConfigFilePath({});
    preferences->setCustomAuthAgentUnixSock({});
    preferences->setSyncServiceFolderURL({});

    EXPECT_EQ(stored("external_editor"), std::nullopt);
    EXPECT_EQ(stored("user_config_file_path"), std::nullopt);
    EXPECT_EQ(stored("auth_agent_unix_sock"), std::nullopt);
    EXPECT_EQ(stored("sync_folder_bookmark"), std::nullopt);
    // With its key gone the editor reads its built-in default again.
    EXPECT_EQ(preferences->externalEditor(), QStringLiteral("com.apple.TextEdit"));
    EXPECT_TRUE(preferences->customConfigFilePath().isEmpty());
    EXPECT_TRUE(preferences->syncServiceFolderURL().isEmpty());
}

TEST_F(TarnPreferencesTest, DownloadLocationDefaultsToTheDownloadsFolderWithLinksResolved)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("elsewhere/real downloads"))));
    // Downloads is made a symbolic link to a folder elsewhere; the location must read as the
    // link's canonical target.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere/real downloads")), Paths::downloadsFolder()));

    EXPECT_EQ(preferences->fileDownloadLocation(),
              QUrl::fromLocalFile(QFileInfo(path(QStringLiteral("elsewhere/real downloads"))).canonicalFilePath()));
    // Resolving the default stores nothing.
    EXPECT_EQ(stored("download_location_bookmark"), std::nullopt);
}

TEST_F(TarnPreferencesTest, MissingDownloadsFolderIsCreated)
{
    // Nothing exists yet under the temporary root, so this read itself must create Downloads;
    // canonicalFilePath of a missing folder would be empty and the comparison would fail.
    const QUrl location = preferences->fileDownloadLocation();
    EXPECT_EQ(location, QUrl::fromLocalFile(QFileInfo(Paths::downloadsFolder()).canonicalFilePath()));
    EXPECT_TRUE(QFileInfo(Paths::downloadsFolder()).isDir());
}

TEST_F(TarnPreferencesTest, AResolvedFolderStaysUntilItIsWritten)
{
    const QString chosen = path(QStringLiteral("chosen"));
    store("download_location_bookmark", chosen);
    // The first read resolves the stored path and keeps it.
    EXPECT_EQ(preferences->fileDownloadLocation(), QUrl::fromLocalFile(chosen));

    store("download_location_bookmark", path(QStringLiteral("other")));
    // A later change by another writer is not read again; the kept folder still holds.
    EXPECT_EQ(preferences->fileDownloadLocation(), QUrl::fromLocalFile(chosen));

    // Writing empty drops the folder; the next read falls back to Downloads.
    preferences->setFileDownloadLocation({});
    EXPECT_EQ(stored("download_location_bookmark"), std::nullopt);
    const QUrl fallback = preferences->fileDownloadLocation();
    EXPECT_EQ(fallback, QUrl::fromLocalFile(QFileInfo(Paths::downloadsFolder()).canonicalFilePath()));
}

TEST_F(TarnPreferencesTest, StoredFolderRules)
{
    struct Case
    {
        const char *name;
        QString stored;
        QUrl syncFolder;                      // what syncServiceFolderURL reads
        std::optional<QString> storedAfterRead;
    };
    const QString trashed = Paths::trashFilesFolder() + QStringLiteral("/old share");
    // Each case uses a fresh TarnPreferences, so no folder is cached from an earlier one. An
    // unclean path is cleaned both in what is read and in what is stored. Relative and resource
    // paths are removed and read as empty. A folder inside the Trash reads empty but stays stored.
    const Case cases[] = {
        // A folder that does not exist now (an unmounted share) is kept.
        {"missing folder", QStringLiteral("/mnt/not mounted/tarn"),
         QUrl::fromLocalFile(QStringLiteral("/mnt/not mounted/tarn")), QStringLiteral("/mnt/not mounted/tarn")},
        {"unclean path is stored clean", QStringLiteral("/srv/a/../b/"), QUrl::fromLocalFile(QStringLiteral("/srv/b")),
         QStringLiteral("/srv/b")},
        {"relative path cannot be resolved", QStringLiteral("relative/folder"), QUrl(), std::nullopt},
        {"resource path cannot be resolved", QStringLiteral(":/folder"), QUrl(), std::nullopt},
        {"folder in the Trash reads none and stays", trashed, QUrl(), trashed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store("sync_folder_bookmark", c.stored);
        TarnPreferences fresh;
        EXPECT_EQ(fresh.syncServiceFolderURL(), c.syncFolder);
        EXPECT_EQ(stored("sync_folder_bookmark"), c.storedAfterRead);
        // Without a cached folder every read repeats the rules.
        EXPECT_EQ(fresh.syncServiceFolderURL(), c.syncFolder);
    }

    // A download location that cannot be resolved is removed, so that very read gives Downloads.
    store("download_location_bookmark", QStringLiteral("not/absolute"));
    TarnPreferences fresh;
    // The unresolved download location is removed during this read, and this same read returns
    // Downloads.
    const QUrl fallback = fresh.fileDownloadLocation();
    EXPECT_FALSE(fallback.isEmpty());
    EXPECT_EQ(fallback, QUrl::fromLocalFile(QFileInfo(Paths::downloadsFolder()).canonicalFilePath()));
    EXPECT_EQ(stored("download_location_bookmark"), std::nullopt);
}

TEST_F(TarnPreferencesTest, AFolderThatIsNoLocalPathIsRefusedAndChangesNothing)
{
    QStringList alerts;
    // Alerts are collected in a list instead of being shown.
    TarnPreferences::setAlertPresenter([&alerts](const QString &message) { alerts.append(message); });
    const QUrl chosen = QUrl::fromLocalFile(path(QStringLiteral("downloads")));
    preferences->setFileDownloadLocation(chosen);
    // Both folders first get a valid value, so the refused writes below can be seen to change
    // nothing.
    preferences->setSyncServiceFolderURL(chosen);

    SignalRecorder recorder(preferences.get());
    // An https URL and a relative URL are no local paths.
    preferences->setFileDownloadLocation(QUrl(QStringLiteral("https://example.org/files")));
    preferences->setSyncServiceFolderURL(QUrl(QStringLiteral("relative/folder")));
    // The presenter is cleared so nothing later reports into this test's list.
    TarnPreferences::setAlertPresenter({});

    // Only the download location shows an alert; the sync folder is logged.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.constFirst().contains(QStringLiteral("https://example.org/files")));
    EXPECT_TRUE(recorder.fired.isEmpty());
    EXPECT_EQ(preferences->fileDownloadLocation(), chosen);
    EXPECT_EQ(preferences->syncServiceFolderURL(), chosen);
    EXPECT_EQ(stored("download_location_bookmark"), chosen.toLocalFile());
}

TEST_F(TarnPreferencesTest, FolderInTrash)
{
    const QString trash = Paths::trashFilesFolder();
    // A folder inside the Trash, and a link outside the Trash that leads into it.
    ASSERT_TRUE(QDir().mkpath(trash + QStringLiteral("/gone")));
    ASSERT_TRUE(QFile::link(trash + QStringLiteral("/gone"), path(QStringLiteral("link to trashed"))));
    struct Case
    {
        QString path;
        bool inTrash;
    };
    // The Trash folder itself is not in the Trash, nor is a sibling whose name merely begins with
    // the same text; a link is judged by where it leads.
    const Case cases[] = {
        {trash + QStringLiteral("/gone"), true},
        {trash + QStringLiteral("/gone/deeper"), true},
        {trash, false},
        {trash + QStringLiteral("-like/folder"), false},
        {path(QStringLiteral("link to trashed")), true},
        {path(QStringLiteral("ordinary")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(TarnPreferences::isFolderInTrash(QUrl::fromLocalFile(c.path)), c.inTrash);
    }
}

TEST_F(TarnPreferencesTest, DefaultSystemAuthSockPathFollowsTheEnvironment)
{
    const QByteArray saved = qgetenv("SSH_AUTH_SOCK");
    // Whether it was set is kept apart from its value, so an empty value can be restored as set.
    const bool wasSet = qEnvironmentVariableIsSet("SSH_AUTH_SOCK");
    qunsetenv("SSH_AUTH_SOCK");
    EXPECT_TRUE(preferences->defaultSystemAuthSockPath().isEmpty());
    qputenv("SSH_AUTH_SOCK", "/run/user/1000/agent.sock");
    EXPECT_EQ(preferences->defaultSystemAuthSockPath(), QStringLiteral("/run/user/1000/agent.sock"));
    // The EXPECTs above do not end the test, so the environment is always restored here.
    if (wasSet)
        qputenv("SSH_AUTH_SOCK", saved);
    else
        qunsetenv("SSH_AUTH_SOCK");
}

TEST_F(TarnPreferencesTest, DoubleClickActionReadsTheExactWords)
{
    struct Case
    {
        std::optional<QString> stored;
        TarnPreferences::DoubleClickAction expected;
    };
    // Only the exact words Minimize and Maximize count. The cases share one file: the missing case
    // runs first, before any write, and each later case overwrites the last.
    const Case cases[] = {
        {std::nullopt, TarnPreferences::DoubleClickAction::none},
        {QStringLiteral("Minimize"), TarnPreferences::DoubleClickAction::minimize},
        {QStringLiteral("Maximize"), TarnPreferences::DoubleClickAction::maximize},
        {QStringLiteral("minimize"), TarnPreferences::DoubleClickAction::none},
        {QStringLiteral("None"), TarnPreferences::DoubleClickAction::none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(missing)")).toStdString());
        if (c.stored)
            store("AppleActionOnDoubleClick", *c.stored);
        // A static read with no instance involved, from the same settings file.
        EXPECT_EQ(TarnPreferences::doubleClickAction(), c.expected);
    }
}

TEST_F(TarnPreferencesTest, QuitAlwaysKeepsWindowsIsForcedOn)
{
    TarnPreferences::forceQuitAlwaysKeepsWindows();
    EXPECT_EQ(stored("NSQuitAlwaysKeepsWindows"), QStringLiteral("true"));
    // Set false by another writer, then forced back to true by the next call.
    store("NSQuitAlwaysKeepsWindows", false);
    TarnPreferences::forceQuitAlwaysKeepsWindows();
    EXPECT_EQ(stored("NSQuitAlwaysKeepsWindows"), QStringLiteral("true"));
}

TEST_F(TarnPreferencesTest, DefaultIdentityDirectory)
{
    // The default comes tilde-expanded, while a stored value is returned just as stored, ~
    // included.
    EXPECT_EQ(TarnPreferences::defaultIdentityDirectory(), tarn::tildeExpanded(QStringLiteral("~/.ssh")));
    store("default_identity_directory", QStringLiteral("~/keys"));
    EXPECT_EQ(TarnPreferences::defaultIdentityDirectory(), QStringLiteral("~/keys"));
}

TEST_F(TarnPreferencesTest, TheSettingsFileAndItsFolderAreTheUsersAloneWhateverTheUmask)
{
    // The fixture's object is dropped so only the writers below touch the files.
    preferences.reset();
    const QString file = Paths::settingsFile();
    const QString folder = QFileInfo(file).path();
    // Three ways of writing the file, one through an instance and two through static functions;
    // each must set the modes itself.
    const std::pair<const char *, std::function<void()>> writers[] = {
        {"the preferences", [] { TarnPreferences().setAskForEachDownload(true); }},
        {"the identity folder", [] { TarnPreferences::setDefaultIdentityDirectory(QStringLiteral("/keys")); }},
        {"the windows setting", [] { TarnPreferences::forceQuitAlwaysKeepsWindows(); }},
    };
    // With umask 0, modes left to the umask would make the file 0666 and the folders 0777, so 0600
    // and 0700 must come from the code.
    tarn::test::ScopedUmask umask(0);
    for (const auto &[what, write] : writers) {
        // Each writer starts with the config folder gone, so it has to create the folders itself.
        ASSERT_TRUE(QDir(path(QStringLiteral("config"))).removeRecursively());
        write();
        EXPECT_EQ(tarn::test::modeOf(path(QStringLiteral("config"))), 0700) << what;
        EXPECT_EQ(tarn::test::modeOf(folder), 0700) << what;
        EXPECT_EQ(tarn::test::modeOf(file), 0600) << what;
        // Found looser (made by an earlier build): tightened at the next write.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
        write();
        EXPECT_EQ(tarn::test::modeOf(folder), 0700) << what;
        EXPECT_EQ(tarn::test::modeOf(file), 0600) << what;
    }
}

TEST_F(TarnPreferencesTest, ShellAppURLIsTheRegisteredHandlerOfTheScheme)
{
    // Desktop files go under the data home's applications folder, and the user's default choices
    // under the config home.
    const QString applications = Paths::dataHome() + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    ASSERT_TRUE(QDir().mkpath(Paths::configHome()));
    const auto writeFile = [](const QString &name, const QByteArray &text) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    writeFile(applications + QStringLiteral("/tarn-shell.desktop"), "[Desktop Entry]\nName=Tarn Shell\n");
    writeFile(applications + QStringLiteral("/other.desktop"), "[Desktop Entry]\nName=Other\n");

    // The desktop files exist, but nothing names the scheme yet, so there is no handler.
    EXPECT_TRUE(TarnPreferences::shellAppURL().isEmpty());

    // An application that declares the scheme is found through the MIME cache.
    writeFile(applications + QStringLiteral("/mimeinfo.cache"),
              "[MIME Cache]\nx-scheme-handler/tarnssh=other.desktop;\n");
    EXPECT_EQ(TarnPreferences::shellAppURL(), QUrl::fromLocalFile(applications + QStringLiteral("/other.desktop")));

    // The user's default wins; an id that names a path or a missing file is passed over.
    writeFile(Paths::configHome() + QStringLiteral("/mimeapps.list"),
              "[Added Associations]\nx-scheme-handler/tarnssh=other.desktop;\n"
              "[Default Applications]\ntext/plain=other.desktop\n"
              "x-scheme-handler/tarnssh=../../evil.desktop;missing.desktop;tarn-shell.desktop;\n");
    // Default Applications wins over the cache and Added Associations. Of its ids, the one with a
    // path is passed over and missing.desktop has no file, so tarn-shell.desktop, the third, is
    // taken; the text/plain line belongs to another type.
    EXPECT_EQ(TarnPreferences::shellAppURL(),
              QUrl::fromLocalFile(applications + QStringLiteral("/tarn-shell.desktop")));
}

} // namespace

#include "TarnPreferencesTest.moc"

// A preference that cannot be written takes effect for the run and is said once (the settings keep the first error
// they met, so a later failure of the same file is not told again in the run).
TEST_F(TarnPreferencesTest, APreferenceThatCannotBeWrittenIsSaidOnce)
{
    const struct
    {
        const char *name;
        std::function<void(bool)> spoil; // true: writes fail; false: they work again
    } cases[] = {
        {"read-only folder",
         [](bool on) {
             const QString folder = QFileInfo(Paths::settingsFile()).path();
             // Without write permission on the folder no file can be created or replaced in it,
             // and without it on the file the file cannot be rewritten in place.
             QFile::setPermissions(folder, on ? QFile::ReadOwner | QFile::ExeOwner
                                              : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
             QFile::setPermissions(Paths::settingsFile(),
                                   on ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner);
         }},
        {"full disk", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared in the loop body, so the mount lasts until the end of the case, after the
        // preferences object on it has been reset.
        std::optional<tarn::test::StallingFolder> disk;
        std::function<void(bool)> spoil = c.spoil;
        if (!spoil) {
            // A full disk needs a FUSE mount of its own.
            if (!tarn::test::StallingFolder::isAvailable())
                continue;
            disk.emplace();
            ASSERT_TRUE(disk->isMounted()) << qPrintable(disk->errorString());
            // The preferences object is rebuilt with its settings on the mount.
            preferences.reset();
            Paths::setOverrideRoot(disk->path());
            preferences = std::make_unique<TarnPreferences>();
            // Captured by reference; the lambda lives in this iteration only, as the mount does.
            spoil = [&disk](bool on) { disk->setFull(on); };
        } else if (::geteuid() == 0) {
            // The super-user writes whatever the modes say.
            continue;
        }
        QStringList alerts;
        TarnPreferences::setAlertPresenter([&alerts](const QString &message) { alerts.append(message); });
        // Written before spoiling, so the folder and file exist when their modes are changed.
        preferences->setExternalEditor(QStringLiteral("org.vim.MacVim"));
        spoil(true);
        // Two failing writes, which must yield a single alert between them.
        preferences->setExternalEditor(QStringLiteral("com.microsoft.VSCode"));
        preferences->setAskForEachDownload(true);
        // Pending events run before the count is checked, so an alert posted for later is counted
        // too.
        tarn::test::processEvents();
        EXPECT_EQ(preferences->externalEditor(), QStringLiteral("com.microsoft.VSCode")) << "it holds for the run";
        ASSERT_EQ(alerts.size(), 1) << "said once";
        EXPECT_TRUE(alerts.front().startsWith(u"Your preferences could not be saved to “" % Paths::settingsFile() % u"”"))
            << qPrintable(alerts.front());
        spoil(false);
        // After repair the next write succeeds and brings the value of the failed write to the
        // file with it.
        preferences->setAskForEachDownload(false);
        tarn::test::processEvents();
        EXPECT_EQ(alerts.size(), 1) << "nothing to say once it is written";
        EXPECT_EQ(stored("external_editor"), QStringLiteral("com.microsoft.VSCode"));
        TarnPreferences::setAlertPresenter({});
        // The fixture's root and object are restored for the next case and for TearDown.
        preferences.reset();
        Paths::setOverrideRoot(root.path());
        preferences = std::make_unique<TarnPreferences>();
    }
}
