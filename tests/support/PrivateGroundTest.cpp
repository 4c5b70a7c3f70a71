// The test mains put every test program on private ground: what a case writes under HOME or the XDG folders, and
// what Qt writes there for it (settings, the file dialog's history), stays out of the user's home.
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace {

QString realHome()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QDir(QString::fromLocal8Bit(entry->pw_dir)).canonicalPath() : QString();
}

TEST(PrivateGround, HomeAndTheXdgFoldersAreOneTemporaryFolderOfThisProgram)
{
    const QString home = QDir::homePath();
    ASSERT_FALSE(home.isEmpty());
    EXPECT_NE(QDir(home).canonicalPath(), realHome());
    EXPECT_TRUE(home.startsWith(QDir::tempPath() + u"/tarn-test-"));
    const QString ground = QFileInfo(home).path();
    for (const QByteArray variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        SCOPED_TRACE(variable.constData());
        const QString path = qEnvironmentVariable(variable.constData());
        EXPECT_TRUE(path.startsWith(ground + u'/'));
        EXPECT_EQ(tarn::test::modeOf(path), 0700);
    }
    // Qt's own files: an application's settings and those of its file dialogs (QtProject.conf).
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).startsWith(home + u'/'));
    EXPECT_TRUE(QSettings(QStringLiteral("QtProject")).fileName().startsWith(home + u'/'));
}

// GoogleTest's threadsafe death tests start the program again; the child dies without unwinding, so a ground of its
// own would be left behind in the temporary folder.
TEST(PrivateGroundDeathTest, ADeathTestsChildWorksOnItsParentsGround)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string home = QDir::homePath().toStdString();
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "home=%s;\n", qPrintable(QDir::homePath()));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "home=" + home + ";");
}

TEST(PrivateGround, ToolsStartedByATestSpeakUtf8)
{
    QProcess locale;
    locale.start(QStringLiteral("locale"), {QStringLiteral("charmap")});
    ASSERT_TRUE(locale.waitForFinished());
    EXPECT_EQ(locale.readAllStandardOutput().trimmed(), "UTF-8");
}

} // namespace
