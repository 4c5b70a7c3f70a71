/*
 * Checks the pure functions behind a login request: choosing program, arguments and start folder,
 * expanding the client's folder, testing a command path, building the child's environment and
 * packing a wait status. Each test feeds fixed inputs and compares the result.
 */
#include "TarnTunnelHelper/LoginCommand.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/wait.h>

using namespace tarn::helper;

namespace {

// Account used by every case: user name, home folder, shell.
const LoginAccount zshUser{u"user"_qs, u"/home/user"_qs, u"/bin/zsh"_qs};

} // namespace

TEST(LoginPlan, ShellOrCustomCommandExecutedDirectly)
{
    // Without a folder the plan starts in the home folder; argv[0] is a dash plus the program's
    // base name, except for a custom command with no folder, which gets its full path.
    const struct
    {
        std::optional<QString> workingDirectory;
        std::optional<QString> customCommand;
        LoginPlan expected;
    } cases[] = {
        {std::nullopt, std::nullopt, {u"/bin/zsh"_qs, {u"-zsh"_qs}, u"/home/user"_qs}},
        {std::nullopt, u"/usr/bin/top"_qs, {u"/usr/bin/top"_qs, {u"/usr/bin/top"_qs}, u"/home/user"_qs}},
        {u"/srv/w"_qs, std::nullopt, {u"/bin/zsh"_qs, {u"-zsh"_qs}, u"/srv/w"_qs}},
        {u"/srv/w"_qs, u"/usr/bin/top"_qs, {u"/usr/bin/top"_qs, {u"-top"_qs}, u"/srv/w"_qs}},
        // One program, blanks and all: never split into words, never given to a shell.
        {std::nullopt, u"/opt/my tools/run; rm -rf ~"_qs,
         {u"/opt/my tools/run; rm -rf ~"_qs, {u"/opt/my tools/run; rm -rf ~"_qs}, u"/home/user"_qs}},
        // A relative command is found where the helper runs, not in the session's folder.
        {u"/srv/w"_qs, u"bin/tool"_qs, {u"/var/helper/bin/tool"_qs, {u"-tool"_qs}, u"/srv/w"_qs}},
    };
    for (const auto &c : cases) {
        // The last argument is the helper's own folder, which turns bin/tool into
        // /var/helper/bin/tool.
        EXPECT_EQ(loginPlan(c.workingDirectory, c.customCommand, zshUser, u"/var/helper"_qs), c.expected)
            << qPrintable(c.customCommand.value_or(u"(none)"_qs));
    }
}

TEST(LoginPlan, WorkingDirectoryExpansion)
{
    // Only ~ or a ~/ prefix becomes the home folder, and the result is cleaned; ~other stays a
    // relative name resolved against the current folder.
    EXPECT_EQ(expandedWorkingDirectory(u"~"_qs, zshUser), u"/home/user"_qs);
    EXPECT_EQ(expandedWorkingDirectory(u"~/a/../b/"_qs, zshUser), u"/home/user/b"_qs);
    EXPECT_EQ(expandedWorkingDirectory(u"/srv/./x"_qs, zshUser), u"/srv/x"_qs);
    EXPECT_EQ(expandedWorkingDirectory(u"~other/x"_qs, zshUser), QDir::current().absoluteFilePath(u"~other/x"_qs));
}

TEST(LoginPlan, CommandExistsTakesTheWholeText)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_TRUE(commandExists(u"/bin/sh"_qs));
    EXPECT_FALSE(commandExists(u"/bin/sh -x"_qs));
    EXPECT_FALSE(commandExists(QString()));
    EXPECT_FALSE(commandExists(u"~"_qs)); // no tilde expansion
    // The file is created but never made executable, so the check passes on existence alone.
    const QString spaced = folder.filePath(u"my tool -x"_qs);
    QFile file(spaced);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(commandExists(spaced));
}

TEST(LoginEnvironment, HelperVariablesAreNotInherited)
{
    // Notify and descriptor-passing variables and names starting with TARN_ are dropped;
    // XTARN_KEEP shows the match is on the start of the name.
    const QStringList helper{u"PATH=/usr/bin"_qs,        u"LISTEN_FDS=2"_qs,  u"LISTEN_PID=9"_qs,
                             u"NOTIFY_SOCKET=/run/n"_qs, u"TARN_IPC_DIR=/x"_qs, u"LANG=C.UTF-8"_qs,
                             u"XTARN_KEEP=1"_qs};
    EXPECT_EQ(inheritedEnvironment(helper), (QStringList{u"PATH=/usr/bin"_qs, u"LANG=C.UTF-8"_qs, u"XTARN_KEEP=1"_qs}));
}

TEST(LoginEnvironment, OverlayAccountAndFolder)
{
    const QStringList base{u"PATH=/usr/bin"_qs, u"PWD=/var/helper"_qs, u"LANG=C.UTF-8"_qs, u"HOME=/root"_qs,
                           u"EQ=a=b"_qs};
    const QMap<QString, QString> client{{u"FOO"_qs, u"bar"_qs},
                                        {u"LANG"_qs, u"de_DE.UTF-8"_qs},
                                        {u"PWD"_qs, u"/client"_qs},
                                        {u"USER"_qs, u"mallory"_qs},
                                        {u"TARN_HELPER_VERSION"_qs, u"604"_qs},
                                        {u"BAD=KEY"_qs, u"x"_qs}};
    // Sorted by name: client values override the base (LANG), the account's HOME, USER, LOGNAME
    // and SHELL override both, PWD comes from the folder, and a client key holding '=' is dropped.
    const QStringList expected{u"EQ=a=b"_qs,          u"FOO=bar"_qs,          u"HOME=/home/user"_qs,
                               u"LANG=de_DE.UTF-8"_qs, u"LOGNAME=user"_qs,     u"PATH=/usr/bin"_qs,
                               u"PWD=/srv/w"_qs,       u"SHELL=/bin/zsh"_qs,   u"TARN_HELPER_VERSION=604"_qs,
                               u"USER=user"_qs};
    EXPECT_EQ(environmentStrings(u"/srv/w"_qs, client, base, zshUser), expected);

    // Without a folder PWD goes, whoever set it; PATH is supplied only when nobody did.
    const QStringList bare = environmentStrings(std::nullopt, client, {u"PWD=/x"_qs}, zshUser);
    EXPECT_FALSE(bare.contains(u"PWD=/x"_qs) || bare.contains(u"PWD=/client"_qs));
    EXPECT_EQ(bare.filter(u"PATH="_qs).size(), 1);
    // An empty PATH= counts as set.
    EXPECT_TRUE(environmentStrings(std::nullopt, std::nullopt, {u"PATH="_qs}, zshUser).contains(u"PATH="_qs));
}

TEST(WaitStatus, MakesWhatWaitDelivers)
{
    // Exit code in the second byte, signal in the low byte: 255 and 4 give 0xFF04.
    EXPECT_EQ(makeWaitStatus(255, 4), 0xFF04);
    EXPECT_EQ(makeWaitStatus(255, 0), 0xFF00);
    const int exited = makeWaitStatus(7, 0);
    EXPECT_TRUE(WIFEXITED(exited));
    EXPECT_EQ(WEXITSTATUS(exited), 7);
    const int killed = makeWaitStatus(0, 9);
    EXPECT_TRUE(WIFSIGNALED(killed));
    EXPECT_EQ(WTERMSIG(killed), 9);
}
