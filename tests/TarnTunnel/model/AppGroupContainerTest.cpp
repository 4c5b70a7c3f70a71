/*
 * Checks AppGroupContainer against a throwaway root. SetUp points Paths at a QTemporaryDir, so the
 * container folder, the settings file and a stand-alone source folder all sit under it. Each test
 * builds a container, then lays down files, links, FIFOs and folders with chosen modes through the
 * small helpers. It then checks the folders made on start, the default config, how identities are
 * listed and merged, how imports pick free names, which profile names resolve to files, deletion
 * by position, and the chooser hook. TearDown clears the chooser and the override root so no state
 * carries into the next test.
 */
#include "Misc/ShellString.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/TarnPreferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>

using tarn::AppGroupContainer;
using Kind = tarn::AppGroupContainer::IdentityKind;
namespace Paths = tarn::Paths;

namespace {

// Uses lstat, so a link reports its own mode, not its target's. The mask keeps the setuid, setgid
// and sticky bits as well as the permissions, and a failed lstat gives -1, which never equals an
// expected mode.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Uses lstat, so a dangling link counts as present; the link tests check the link's target
// separately to see whether anything was written through it.
bool existsAt(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Keeps the entries' order. An entry without the name key gives an empty string, because a missing
// QVariantMap value converts to an empty QString.
QStringList namesOf(const QList<AppGroupContainer::IdentityEntry> &entries)
{
    QStringList names;
    for (const auto &entry : entries)
        names.append(entry.value(QLatin1String(AppGroupContainer::nameKey)).toString());
    return names;
}

// The sentinel differs from every expected content, including an empty file, so a file that cannot
// be opened fails the comparison instead of matching.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The ASSERTs return only from this helper, not from the calling test. chmod runs after the write
// so the umask cannot decide the final mode, and mode 0000 makes the file unreadable to anyone but
// root.
void writeFile(const QString &path, const QByteArray &data, int mode = 0644)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

class AppGroupContainerTest : public ::testing::Test
{
protected:
    // The override root must be set before any AppGroupContainer is built, because container() and
    // Paths::dataHome() are derived from it. The source folder is made here so imports have
    // somewhere to copy from.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        Paths::setOverrideRoot(root.path());
        ASSERT_TRUE(QDir().mkpath(source()));
    }
    // Both hooks are static, so leaving either set would leak a chooser or a root into later
    // tests.
    void TearDown() override
    {
        AppGroupContainer::setIdentityFileChooser({});
        Paths::setOverrideRoot({});
    }

    QString container() const { return Paths::appGroupContainerFolder(); }
    QString source(const QString &name = {}) const
    {
        // With no name this gives the folder itself without a trailing slash, which is the exact
        // string the remembered import folder is compared to.
        return root.path() + QStringLiteral("/home/.ssh") + (name.isEmpty() ? QString() : u'/' + name);
    }
    // An empty name leaves a trailing slash; QDir accepts that when the tests list or count the
    // folder.
    QString privateKeys(const QString &name) const { return container() + QStringLiteral("/.ssh/privatekey/") + name; }
    QString certificates(const QString &name) const
    {
        return container() + QStringLiteral("/.ssh/certificate/") + name;
    }

    // QTemporaryDir removes itself and everything under it when the fixture is destroyed, so no
    // test sees another's files.
    QTemporaryDir root;
};

TEST_F(AppGroupContainerTest, FirstStartMakesThePrivateFoldersAndTheDefaultConfig)
{
    AppGroupContainer group;

    EXPECT_EQ(group.groupFolderURL(), QUrl::fromLocalFile(root.path() + QStringLiteral("/data/io.tarnssh.ssh")));
    // The empty entry stands for the container folder itself; every folder in the list must be
    // created with mode 0700.
    const QStringList folders = {
        QString(),           QStringLiteral(".ssh"),      QStringLiteral(".ssh/privatekey"),
        QStringLiteral(".ssh/certificate"), QStringLiteral("Logs"), QStringLiteral("Logs/Tarn Tunnel"),
        QStringLiteral("Logs/Tarn Shell"),  QStringLiteral("Logs/Transfer"),
    };
    for (const QString &folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        const QString path = container() + u'/' + folder;
        EXPECT_TRUE(QFileInfo(path).isDir());
        EXPECT_EQ(modeOf(path), 0700);
    }
    // The sync log folder and known_hosts are only named by the container, not created on start.
    EXPECT_FALSE(existsAt(group.syncLogDirectoryURL().toLocalFile()));
    EXPECT_FALSE(existsAt(group.knownHostsURL().toLocalFile()));

    const QString config = group.userConfigURL().toLocalFile();
    EXPECT_EQ(config, container() + QStringLiteral("/.ssh/config"));
    EXPECT_EQ(modeOf(config), 0644);
    EXPECT_EQ(contentsOf(config),
              QByteArray("# This is the Tarn SSH system-wide configuration file.\n"
                         "\n"
                         "# Not all options listed in ssh_config(5) are supported, please see:\n"
                         "# - [Tarn SSH global defaults](https://tarnssh.io/help/global-defaults)\n"
                         "# for more information.\n"
                         "\n"
                         "Host *\n"
                         "\tSendEnv LANG LC_*\n"));

    const QList<QUrl> expected = {group.sshUserURL(), group.privateKeyURL(), group.certificateURL(),
                                  group.tunnelLogsDirectoryURL(), group.shellOutputDirectoryURL(),
                                  group.transferLogDirectoryURL()};
    // createDirectories must return the six folder URLs in exactly this order; the sync log folder
    // is not among them.
    EXPECT_EQ(group.createDirectories(), expected);
}

TEST_F(AppGroupContainerTest, WithoutAContainerTheProgramStopsNamingTheGroup)
{
    ASSERT_TRUE(QDir().mkpath(Paths::dataHome()));
    // A regular file where the container folder should be makes construction abort. EXPECT_DEATH
    // runs the constructor in a child process and matches its stderr against this regex, with the
    // dots escaped.
    writeFile(container(), "not a folder");
    EXPECT_DEATH(AppGroupContainer(), "Q7RX2KW5MB\\.io\\.tarnssh\\.ssh");
}

TEST_F(AppGroupContainerTest, LaterStartsKeepAnEditedConfigAndRestoreADeletedOne)
{
    const QString config = AppGroupContainer().userConfigURL().toLocalFile();
    // Rewriting the config with mode 0600 lets the second start show that it keeps both the edited
    // contents and the mode. Removing the file then shows that the third start writes the default
    // text again.
    writeFile(config, "Host *\n\tUser me\n", 0600);
    AppGroupContainer second;
    EXPECT_EQ(contentsOf(config), QByteArray("Host *\n\tUser me\n"));
    EXPECT_EQ(modeOf(config), 0600);

    ASSERT_TRUE(QFile::remove(config));
    AppGroupContainer third;
    EXPECT_EQ(contentsOf(config), AppGroupContainer::defaultConfigText());
}

TEST_F(AppGroupContainerTest, AConfigNameTakenByALinkIsNotWrittenThrough)
{
    ASSERT_TRUE(QDir().mkpath(container() + QStringLiteral("/.ssh")));
    const QString target = root.path() + QStringLiteral("/target");
    // The config name is taken by a dangling link; construction must not follow it and create the
    // target.
    ASSERT_TRUE(QFile::link(target, container() + QStringLiteral("/.ssh/config")));
    AppGroupContainer group;
    EXPECT_FALSE(existsAt(target));
}

TEST_F(AppGroupContainerTest, ExistingFoldersKeepTheirModes)
{
    // privatekey exists beforehand with 0750 and keeps that mode, while the missing certificate
    // folder is still created with 0700.
    ASSERT_TRUE(QDir().mkpath(container() + QStringLiteral("/.ssh/privatekey")));
    ASSERT_EQ(::chmod(QFile::encodeName(container() + QStringLiteral("/.ssh/privatekey")).constData(), 0750), 0);
    AppGroupContainer group;
    EXPECT_EQ(modeOf(container() + QStringLiteral("/.ssh/privatekey")), 0750);
    EXPECT_EQ(modeOf(container() + QStringLiteral("/.ssh/certificate")), 0700);
}

TEST_F(AppGroupContainerTest, ListsReadableRegularFilesInCodePointOrder)
{
    AppGroupContainer group;
    // U+FF21 (fullwidth A) sorts before U+1F511 (a key emoji) by code point, not by UTF-16 unit.
    const QString fullwidthA = QString(QChar(0xFF21));
    const QString keyEmoji = QString::fromUcs4(U"\U0001F511");
    // Order is case-sensitive by code point: "A.pub" and "Z.pub" come before "a.pub" because 'Z'
    // is 0x5A and 'a' is 0x61.
    for (const QString &name : {QStringLiteral("b.pub"), QStringLiteral("A.pub"), QStringLiteral("a.pub"),
                                QStringLiteral("Z.pub"), fullwidthA, keyEmoji}) {
        writeFile(certificates(name), "cert");
    }
    // A hidden file, an unreadable file, a subfolder and a link must all be left out. The key in
    // the privatekey folder shows the two folders are listed separately.
    writeFile(certificates(QStringLiteral(".hidden.pub")), "hidden");
    writeFile(certificates(QStringLiteral("unreadable.pub")), "secret", 0000);
    ASSERT_TRUE(QDir().mkpath(certificates(QStringLiteral("subfolder"))));
    ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/outside"), certificates(QStringLiteral("link.pub"))));
    writeFile(privateKeys(QStringLiteral("id_rsa")), "key", 0600);

    group.reloadIdentities();
    QStringList expectedCertificates = {QStringLiteral("A.pub"), QStringLiteral("Z.pub"), QStringLiteral("a.pub"),
                                        QStringLiteral("b.pub"), fullwidthA, keyEmoji};
    // Root reads every file; the unreadable one is listed there.
    if (::geteuid() == 0)
        expectedCertificates.insert(4, QStringLiteral("unreadable.pub"));
    // For root, "unreadable.pub" goes at index 4: 'u' (0x75) sorts after "b.pub" and before
    // U+FF21.
    EXPECT_EQ(namesOf(group.certificates()), expectedCertificates);
    EXPECT_EQ(namesOf(group.privateKeys()), QStringList{QStringLiteral("id_rsa")});

    // Each entry carries its type, URL, tilde-abbreviated path and display name; keys and
    // certificates differ only in type and display name.
    const auto key = group.privateKeys().constFirst();
    EXPECT_EQ(key.value(QStringLiteral("type")).toString(), QStringLiteral("private key"));
    EXPECT_EQ(key.value(QStringLiteral("url")).toUrl(), QUrl::fromLocalFile(privateKeys(QStringLiteral("id_rsa"))));
    EXPECT_EQ(key.value(QStringLiteral("path")).toString(),
              tarn::tildeAbbreviated(privateKeys(QStringLiteral("id_rsa"))));
    EXPECT_EQ(key.value(QStringLiteral("typeName")).toString(), QStringLiteral("Private Key"));
    const auto certificate = group.certificates().constFirst();
    EXPECT_EQ(certificate.value(QStringLiteral("type")).toString(), QStringLiteral("certificate"));
    EXPECT_EQ(certificate.value(QStringLiteral("typeName")).toString(), QStringLiteral("Certificate"));
}

// The pane shows one list in which the user finds a name: keys and certificates merged by name, a key before the
// certificate of the same name.
TEST_F(AppGroupContainerTest, IdentitiesAreKeysAndCertificatesMergedByName)
{
    AppGroupContainer group;
    for (const QString &name : {QStringLiteral("id_rsa"), QStringLiteral("work"), QStringLiteral("Zeta")})
        writeFile(privateKeys(name), "key", 0600);
    for (const QString &name : {QStringLiteral("id_rsa"), QStringLiteral("id_rsa-cert.pub"), QStringLiteral("alpha.pub")})
        writeFile(certificates(name), "cert");

    group.reloadIdentities();

    // The merged list follows the same code-point order, so "Zeta" precedes "alpha.pub". The two
    // "id_rsa" entries sit at positions 2 and 3, key first.
    EXPECT_EQ(namesOf(group.identities()),
              QStringList({QStringLiteral("Zeta"), QStringLiteral("alpha.pub"), QStringLiteral("id_rsa"),
                           QStringLiteral("id_rsa"), QStringLiteral("id_rsa-cert.pub"), QStringLiteral("work")}));
    QStringList types;
    for (const auto &entry : group.identities())
        types.append(entry.value(QLatin1String(AppGroupContainer::typeKey)).toString());
    EXPECT_EQ(types.mid(2, 2), QStringList({QStringLiteral("private key"), QStringLiteral("certificate")}));

    // Positions index the merged list: 1 is "alpha.pub" and 3 is the certificate "id_rsa", so the
    // key "id_rsa" at 2 survives.
    ASSERT_TRUE(group.deleteIdentities({1, 3}));
    EXPECT_EQ(namesOf(group.identities()),
              QStringList({QStringLiteral("Zeta"), QStringLiteral("id_rsa"), QStringLiteral("id_rsa-cert.pub"),
                           QStringLiteral("work")}));
    EXPECT_FALSE(existsAt(certificates(QStringLiteral("alpha.pub"))));
    EXPECT_FALSE(existsAt(certificates(QStringLiteral("id_rsa"))));
}

// What a profile names is handed to ssh by the rule by which the pane lists the folder: what the pane leaves out
// ssh is not given; a name with nothing under it still is, so that ssh says the key is missing.
TEST_F(AppGroupContainerTest, AnIdentityFileIsOneThePaneWouldList)
{
    AppGroupContainer group;
    writeFile(privateKeys(QStringLiteral("plain")), "key", 0600);
    writeFile(privateKeys(QStringLiteral(".hidden")), "key", 0600);
    writeFile(privateKeys(QStringLiteral("unreadable")), "key", 0000);
    writeFile(root.path() + QStringLiteral("/outside"), "key", 0600);
    ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/outside"), privateKeys(QStringLiteral("link"))));
    ASSERT_TRUE(QFile::link(privateKeys(QStringLiteral("plain")), privateKeys(QStringLiteral("inner link"))));
    ASSERT_TRUE(QDir().mkpath(privateKeys(QStringLiteral("folder"))));
    group.reloadIdentities();
    const QStringList listed = namesOf(group.privateKeys());

    struct Case
    {
        QString name;
        bool given;
    };
    // Each case pairs a name with whether ssh is given its URL; that answer must match whether the
    // pane lists the name. "inner link" shows that even a link to a file in the same folder is
    // refused.
    const Case cases[] = {
        {QStringLiteral("plain"), true},
        {QStringLiteral("missing"), true},
        {QStringLiteral(".hidden"), false},
        {QStringLiteral("unreadable"), ::geteuid() == 0},
        {QStringLiteral("link"), false},
        {QStringLiteral("inner link"), false},
        {QStringLiteral("folder"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A refused name yields an empty QUrl rather than a path.
        const QUrl url = group.identityFileURL(Kind::privateKey, c.name);
        EXPECT_EQ(url, c.given ? QUrl::fromLocalFile(privateKeys(c.name)) : QUrl());
        // "missing" has no file, so it cannot be listed, yet it still resolves to a URL.
        if (c.name != QLatin1String("missing")) {
            EXPECT_EQ(listed.contains(c.name), c.given);
        }
    }
}

TEST_F(AppGroupContainerTest, ImportCopiesWithTheIdentityModeUnderFreeNames)
{
    AppGroupContainer group;
    writeFile(source(QStringLiteral("id_rsa")), "private", 0644);
    writeFile(source(QStringLiteral("id_rsa.pub")), "public", 0644);
    writeFile(source(QStringLiteral("key.pem")), "pem", 0444);
    writeFile(source(QStringLiteral(".hidden")), "hidden", 0600);
    writeFile(privateKeys(QStringLiteral("key.pem")), "older pem", 0600);

    QString error;
    // The sources have modes 0644 and 0444, but every copy must end up 0600. The import does not
    // filter hidden files, so ".hidden" is copied too. "key.pem" already exists in the folder, so
    // its copy becomes "key(2).pem", with the number placed before the extension.
    const auto first = group.importIdentityFiles(
        Kind::privateKey,
        {source(QStringLiteral("id_rsa")), source(QStringLiteral("id_rsa.pub")), source(QStringLiteral("key.pem")),
         source(QStringLiteral(".hidden"))},
        &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(namesOf(first), (QStringList{QStringLiteral("id_rsa"), QStringLiteral("id_rsa.pub"),
                                           QStringLiteral("key(2).pem"), QStringLiteral(".hidden")}));
    // Importing the same file twice in one call gives "id_rsa(2)" and then "id_rsa(3)", because
    // the first copy already holds (2) when the second name is chosen.
    const auto again = group.importIdentityFiles(
        Kind::privateKey, {source(QStringLiteral("id_rsa")), source(QStringLiteral("id_rsa"))}, &error);
    EXPECT_EQ(namesOf(again), (QStringList{QStringLiteral("id_rsa(2)"), QStringLiteral("id_rsa(3)")}));

    for (const QString &name : {QStringLiteral("id_rsa"), QStringLiteral("id_rsa.pub"), QStringLiteral("key(2).pem"),
                                QStringLiteral(".hidden"), QStringLiteral("id_rsa(2)"), QStringLiteral("id_rsa(3)")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(modeOf(privateKeys(name)), 0600);
    }
    EXPECT_EQ(contentsOf(privateKeys(QStringLiteral("id_rsa(3)"))), QByteArray("private"));
    EXPECT_EQ(contentsOf(privateKeys(QStringLiteral("key(2).pem"))), QByteArray("pem"));
    EXPECT_EQ(contentsOf(privateKeys(QStringLiteral("key.pem"))), QByteArray("older pem"));

    // The hidden copy is returned by the import but not listed.
    EXPECT_EQ(namesOf(group.privateKeys()),
              (QStringList{QStringLiteral("id_rsa"), QStringLiteral("id_rsa(2)"), QStringLiteral("id_rsa(3)"),
                           QStringLiteral("id_rsa.pub"), QStringLiteral("key(2).pem"), QStringLiteral("key.pem")}));
    // The folder of the last file is remembered in full, without a tilde.
    EXPECT_EQ(tarn::TarnPreferences::defaultIdentityDirectory(), source());
}

TEST_F(AppGroupContainerTest, ImportNeverWritesThroughALink)
{
    AppGroupContainer group;
    writeFile(source(QStringLiteral("id_ed25519")), "private", 0600);
    const QString target = root.path() + QStringLiteral("/planted target");
    // A dangling link already holds the destination name. The import must treat that name as taken
    // and copy to "id_ed25519(2)", never creating the link's target.
    ASSERT_TRUE(QFile::link(target, privateKeys(QStringLiteral("id_ed25519"))));

    QString error;
    const auto imported = group.importIdentityFiles(Kind::privateKey, {source(QStringLiteral("id_ed25519"))}, &error);
    EXPECT_EQ(namesOf(imported), QStringList{QStringLiteral("id_ed25519(2)")});
    EXPECT_FALSE(existsAt(target));
    EXPECT_EQ(contentsOf(privateKeys(QStringLiteral("id_ed25519(2)"))), QByteArray("private"));
}

TEST_F(AppGroupContainerTest, AFailedCopyEndsTheImportAndLeavesNoPartialFile)
{
    AppGroupContainer group;
    writeFile(source(QStringLiteral("good")), "good", 0600);
    ASSERT_EQ(::mkfifo(QFile::encodeName(source(QStringLiteral("fifo"))).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(source(QStringLiteral("folder"))));
    struct Case
    {
        const char *name;
        QString file;
    };
    // Each case fails in a different way: a missing source, a FIFO, a folder, and ".." which names
    // no file inside the source folder.
    const Case cases[] = {
        {"missing file", source(QStringLiteral("missing"))},
        {"FIFO", source(QStringLiteral("fifo"))},
        {"folder", source(QStringLiteral("folder"))},
        {"name that leaves the folder", source(QStringLiteral(".."))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The remembered folder is cleared on every pass, so the later check sees the default and
        // not a value left by an earlier case.
        QSettings(Paths::settingsFile(), QSettings::IniFormat).remove(QStringLiteral("default_identity_directory"));
        QString error;
        // "good" is copied before the failing file, so each pass shows that an earlier copy stays
        // even though the call returns nothing.
        const auto imported =
            group.importIdentityFiles(Kind::certificate, {source(QStringLiteral("good")), c.file}, &error);
        EXPECT_TRUE(imported.isEmpty());
        EXPECT_FALSE(error.isEmpty());
        // The copy made before the failure stays; the failed one left nothing; nothing was remembered.
        EXPECT_TRUE(existsAt(certificates(QStringLiteral("good"))));
        const QString failedName = QFileInfo(c.file).fileName();
        // For "..", the failed name is not a plain file name, so there is no destination to check
        // for a partial file.
        if (AppGroupContainer::isPlainFileName(failedName)) {
            EXPECT_FALSE(existsAt(certificates(failedName)));
        }
        EXPECT_EQ(tarn::TarnPreferences::defaultIdentityDirectory(), tarn::tildeExpanded(QStringLiteral("~/.ssh")));
        // Removing the good copy lets the next pass import it under its own name instead of
        // "good(2)".
        ASSERT_TRUE(QFile::remove(certificates(QStringLiteral("good"))));
    }
    // After every case the certificate folder must be completely empty, hidden and system entries
    // included.
    EXPECT_EQ(QDir(certificates({})).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(AppGroupContainerTest, IdentityNamesFromOutsideStayInsideTheFolder)
{
    AppGroupContainer group;
    struct Case
    {
        QString name;
        bool plain;
    };
    // Dots inside a name or at its start are allowed. An empty name, "." and "..", and any name
    // containing a slash are refused, and a refused name also gets no URL.
    const Case cases[] = {
        {QStringLiteral("id_rsa"), true},
        {QStringLiteral(".id_rsa"), true},
        {QStringLiteral("key..pem"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../id_rsa"), false},
        {QStringLiteral("sub/id_rsa"), false},
        {QStringLiteral("/etc/passwd"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(AppGroupContainer::isPlainFileName(c.name), c.plain);
        const QUrl url = group.identityFileURL(Kind::privateKey, c.name);
        EXPECT_EQ(url, c.plain ? QUrl::fromLocalFile(privateKeys(c.name)) : QUrl());
    }

    writeFile(source(QStringLiteral("id_rsa")), "private", 0600);
    QString error;
    // A destination that ends in ".." leaves the folder, so the copy must fail with an error and
    // an empty URL.
    const QUrl copy = AppGroupContainer::copyIdentity(
        QUrl::fromLocalFile(source(QStringLiteral("id_rsa"))),
        QUrl::fromLocalFile(container() + QStringLiteral("/.ssh/privatekey/..")), &error);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(AppGroupContainerTest, ImportAsksThroughTheInstalledChooser)
{
    AppGroupContainer group;
    writeFile(source(QStringLiteral("id_rsa")), "private", 0600);
    AppGroupContainer::IdentityPanel shown;
    QObject window;
    QObject *shownOver = nullptr;
    QStringList answer;
    // The lambda captures by reference, so each call records the panel and parent it was shown
    // with and returns whatever answer holds at that moment. An empty answer acts as a cancel.
    AppGroupContainer::setIdentityFileChooser(
        [&](const AppGroupContainer::IdentityPanel &panel, QObject *over) {
            shown = panel;
            shownOver = over;
            return answer;
        });

    // Cancelling changes nothing, not even the remembered folder.
    EXPECT_TRUE(group.importIdentities(Kind::certificate, &window).isEmpty());
    EXPECT_EQ(shownOver, &window);
    // With nothing remembered, the panel starts in the tilde-expanded ~/.ssh.
    EXPECT_EQ(shown.startFolder, tarn::tildeExpanded(QStringLiteral("~/.ssh")));
    EXPECT_EQ(shown.title, QStringLiteral("Import Certificate"));
    EXPECT_EQ(shown.message, QStringLiteral("Please choose certificate files:"));
    EXPECT_EQ(shown.prompt, QStringLiteral("Import"));
    EXPECT_TRUE(QSettings(Paths::settingsFile(), QSettings::IniFormat)
                    .value(QStringLiteral("default_identity_directory"))
                    .isNull());
    EXPECT_TRUE(QDir(certificates({})).isEmpty());

    answer = {source(QStringLiteral("id_rsa"))};
    const auto imported = group.importIdentities(Kind::certificate, &window);
    EXPECT_EQ(namesOf(imported), QStringList{QStringLiteral("id_rsa")});
    EXPECT_EQ(namesOf(group.certificates()), QStringList{QStringLiteral("id_rsa")});

    // The next panel starts where the last file came from.
    group.importIdentities(Kind::certificate, &window);
    // After a successful import, the panel opens in the source folder; the answer is unchanged, so
    // this third call imports another copy.
    EXPECT_EQ(shown.startFolder, source());
}

TEST_F(AppGroupContainerTest, DeleteRemovesTheFilesAtThePositionsAndReloadsOnce)
{
    AppGroupContainer group;
    writeFile(privateKeys(QStringLiteral("a")), "a", 0600);
    writeFile(privateKeys(QStringLiteral("b")), "b", 0600);
    writeFile(certificates(QStringLiteral("c.pub")), "c", 0600);
    group.reloadIdentities();
    ASSERT_EQ(namesOf(group.identities()),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c.pub")}));

    int reloads = 0;
    // The counter shows how many times the lists were reloaded and the signal emitted.
    QObject::connect(&group, &AppGroupContainer::identitiesChanged, [&reloads] { ++reloads; });
    // Positions refer to the merged list "a", "b", "c.pub", so 0 and 2 delete one key and one
    // certificate in a single call, with exactly one signal.
    EXPECT_TRUE(group.deleteIdentities({0, 2}));
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(existsAt(privateKeys(QStringLiteral("a"))));
    EXPECT_FALSE(existsAt(certificates(QStringLiteral("c.pub"))));
    EXPECT_EQ(namesOf(group.identities()), QStringList{QStringLiteral("b")});
    // Bindings read the lists by name.
    EXPECT_EQ(namesOf(group.property("identities").value<QList<QVariantMap>>()), QStringList{QStringLiteral("b")});
    EXPECT_EQ(namesOf(group.property("certificates").value<QList<QVariantMap>>()), QStringList());

    // Nothing removed: a file already gone, a position outside the list.
    ASSERT_TRUE(QFile::remove(privateKeys(QStringLiteral("b"))));
    // Position 0 is now "b", whose file is already gone, while 5 and -1 lie outside the list. The
    // call must return false and emit nothing.
    EXPECT_FALSE(group.deleteIdentities({0, 5, -1}));
    EXPECT_EQ(reloads, 1);
}

} // namespace
