/*
 * Checks how tarn::Paths resolves the application's folders. With an override root set through
 * setOverrideRoot, each folder checked is a fixed path below that root. Without one, the XDG_*
 * environment variables, the user-dirs.dirs file and TMPDIR decide. ScopedEnvironment changes one
 * variable per scope, so each case runs against a known environment and leaves the process as it
 * found it. Tests that set an override root clear it again at the end, because the setting
 * outlives the test and would change what later tests see.
 */
#include "TarnTunnel/model/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace Paths = tarn::Paths;

namespace {

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnvironment
{
public:
    // Records whether the variable existed as well as its value, because qgetenv gives an empty
    // array both for an unset variable and for one set to empty, and the tests below treat those
    // two cases differently.
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    // Restores according to the recorded flag, so a variable that was absent is unset again rather
    // than left set to an empty value.
    ~ScopedEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// With an override root, the system data and config search lists are expected to be empty, so
// lookups see only folders under the root; clearing the root brings back the normal resolution.
TEST(PathsTest, AnOverrideRootHoldsEveryFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    Paths::setOverrideRoot(root.path());
    const QString r = root.path();
    EXPECT_EQ(Paths::dataHome(), r + QStringLiteral("/data"));
    EXPECT_EQ(Paths::configHome(), r + QStringLiteral("/config"));
    EXPECT_EQ(Paths::applicationDataFolder(), r + QStringLiteral("/data/io.tarnssh.tunnel"));
    EXPECT_EQ(Paths::appGroupContainerFolder(), r + QStringLiteral("/data/io.tarnssh.ssh"));
    EXPECT_EQ(Paths::settingsFile(), r + QStringLiteral("/config/tarnssh/io.tarnssh.tunnel.conf"));
    EXPECT_EQ(Paths::downloadsFolder(), r + QStringLiteral("/Downloads"));
    EXPECT_EQ(Paths::trashFilesFolder(), r + QStringLiteral("/data/Trash/files"));
    EXPECT_TRUE(Paths::systemDataDirs().isEmpty());
    EXPECT_TRUE(Paths::systemConfigDirs().isEmpty());
    // An empty QString clears the override; the check after it only shows that dataHome moved away
    // from the root, not where it went.
    Paths::setOverrideRoot({});
    EXPECT_NE(Paths::dataHome(), r + QStringLiteral("/data"));
}

// An XDG_*_HOME value counts only when it is an absolute path, and a trailing slash is dropped:
// ".../xdg-data/" gives ".../xdg-data". A relative value falls back to the default below the home
// folder.
TEST(PathsTest, XdgVariablesCountOnlyWhenAbsolute)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    {
        // QFile::encodeName turns the path into the local 8-bit form that the environment holds.
        ScopedEnvironment data("XDG_DATA_HOME", QFile::encodeName(root.path() + QStringLiteral("/xdg-data/")));
        ScopedEnvironment config("XDG_CONFIG_HOME", QFile::encodeName(root.path() + QStringLiteral("/xdg-config")));
        EXPECT_EQ(Paths::dataHome(), root.path() + QStringLiteral("/xdg-data"));
        EXPECT_EQ(Paths::settingsFile(), root.path() + QStringLiteral("/xdg-config/tarnssh/io.tarnssh.tunnel.conf"));
    }
    {
        ScopedEnvironment data("XDG_DATA_HOME", "relative/data");
        // Entries of XDG_DATA_DIRS are filtered one by one: "relative" and the empty entry after
        // the last colon are dropped, leaving only /opt/share.
        ScopedEnvironment dirs("XDG_DATA_DIRS", "relative:/opt/share:");
        EXPECT_EQ(Paths::dataHome(), QDir::homePath() + QStringLiteral("/.local/share"));
        EXPECT_EQ(Paths::systemDataDirs(), QStringList{QStringLiteral("/opt/share")});
    }
    {
        // An XDG_DATA_DIRS that is set but empty gives the standard pair of system folders, the
        // same as if it were unset.
        ScopedEnvironment dirs("XDG_DATA_DIRS", "");
        const QStringList defaults{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
        EXPECT_EQ(Paths::systemDataDirs(), defaults);
    }
}

// Downloads comes from XDG_DOWNLOAD_DIR in user-dirs.dirs under XDG_CONFIG_HOME. $HOME is
// expanded, and blanks around '=' and a trailing slash are accepted. A missing file, a commented
// line, a relative path or the bare home folder all give ~/Downloads.
TEST(PathsTest, DownloadsFolderFollowsTheUserDirsFile)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ScopedEnvironment config("XDG_CONFIG_HOME", QFile::encodeName(root.path()));
    const QString home = QDir::homePath();
    struct Case
    {
        const char *line;
        QString expected;
    };
    // The cases share one file path and run in order. The first case, which has no line, relies on
    // the file not existing yet, so it must stay first: the later cases write the file and leave
    // it in place.
    const Case cases[] = {
        {nullptr, home + QStringLiteral("/Downloads")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Incoming files\"", home + QStringLiteral("/Incoming files")},
        {"  XDG_DOWNLOAD_DIR = \"/srv/downloads/\"", QStringLiteral("/srv/downloads")},
        // The home folder itself means the user turned the folder off.
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", home + QStringLiteral("/Downloads")},
        {"XDG_DOWNLOAD_DIR=\"relative\"", home + QStringLiteral("/Downloads")},
        {"# XDG_DOWNLOAD_DIR=\"/commented/out\"", home + QStringLiteral("/Downloads")},
    };
    for (const Case &c : cases) {
        // Labels any failure with the line under test.
        SCOPED_TRACE(c.line ? c.line : "(no file)");
        QFile file(root.path() + QStringLiteral("/user-dirs.dirs"));
        if (c.line) {
            // Truncate replaces the previous case's content, so only one XDG_DOWNLOAD_DIR line is
            // present at a time.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // A desktop line comes first, so the reader must pick out the download entry rather
            // than take the first line.
            file.write(QByteArray("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n") + c.line + '\n');
            file.close();
        }
        EXPECT_EQ(Paths::downloadsFolder(), c.expected);
    }
}

// runtimeFolder creates <root>/runtime with mode 0700 and returns it, and a second call takes the
// existing folder. If the folder is open to others, or the name is a symbolic link, the call
// returns an empty string.
TEST(PathsTest, TheRuntimeFolderIsPrivateAndOurs)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    Paths::setOverrideRoot(root.path());
    const QString runtime = Paths::runtimeFolder();
    EXPECT_EQ(runtime, root.path() + QStringLiteral("/runtime"));
    // lstat, not stat, so a link at this name would be examined itself rather than its target.
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(runtime).constData(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type bits.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Asking again takes the folder that is there.
    EXPECT_EQ(Paths::runtimeFolder(), runtime);

    // A folder that others may enter, or a link planted under the name, is refused.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0755), 0);
    // After chmod 0755 the folder can be read and entered by group and others, so the call is
    // expected to return an empty string.
    EXPECT_TRUE(Paths::runtimeFolder().isEmpty());
    ASSERT_TRUE(QDir(runtime).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/elsewhere")));
    // The link points at a real folder, yet runtimeFolder is still expected to refuse it.
    ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/elsewhere"), runtime));
    EXPECT_TRUE(Paths::runtimeFolder().isEmpty());
    Paths::setOverrideRoot({});
}

// With XDG_RUNTIME_DIR empty, the folder goes below TMPDIR and is named tarntunnel- plus the
// effective user id; for example, euid 1000 gives <TMPDIR>/tarntunnel-1000. The test relies on no
// override root being set, which holds because the earlier tests clear theirs.
TEST(PathsTest, TheRuntimeFolderFallsBackBelowTmpdir)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "");
    ScopedEnvironment tmp("TMPDIR", QFile::encodeName(root.path()));
    EXPECT_EQ(Paths::runtimeFolder(), root.path() + QStringLiteral("/tarntunnel-") + QString::number(::geteuid()));
}

} // namespace
