/*
 * Tests spawning children through ChildProcess::spawn with ChildProcessOptions: arguments,
 * environment, working folder and standard output, default signal state and closed inherited
 * descriptors, spawn errors reported in ChildSpawnError, pidfd readiness, reaping on drop, and
 * group signalling. runScript runs a `/bin/sh -c` script with standard output on a Pipe and hands
 * back the pipe's reading end, which readAll drains. sleeper gives a child that only ends when
 * signalled. waitForExit polls its pidfd, and isGone checks /proc for processes the test did not
 * spawn directly.
 */
#include "Misc/ChildProcess.h"
#include "Misc/Pipe.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarn;

namespace {

// arguments[0] is passed separately as "sh", so the script's $0 is "sh" whatever the program path
// is.
const QString shell = QStringLiteral("/bin/sh");

// Everything the child writes to the pipe until every writer has closed it.
QByteArray readAll(UniqueFd &fd)
{
    QByteArray all;
    char buffer[512];
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) // a hang guard only
            return all;
        // Zero means every holder of the writing end has closed it; an error also ends the read
        // with what came so far.
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n <= 0)
            return all;
        all.append(buffer, n);
    }
}

// A child of `shell -c script` whose standard output is a pipe; the pipe's reading end comes back in `output`.
std::optional<ChildProcess> runScript(const QString &script, UniqueFd &output, ChildProcessOptions options = {})
{
    Pipe pipe;
    options.program = shell;
    options.arguments = {QStringLiteral("sh"), QStringLiteral("-c"), script};
    options.standardOutput = ChildStdio::descriptor(pipe.fileHandleForWriting().get());
    auto child = ChildProcess::spawn(options);
    // The reading end is handed out even when spawn failed, so the caller owns it either way.
    output = std::move(pipe.fileHandleForReading());
    return child;
}

// A child that runs until it is stopped.
ChildProcessOptions sleeper()
{
    ChildProcessOptions options;
    options.program = QStringLiteral("/bin/sleep");
    options.arguments = {QStringLiteral("sleep"), QStringLiteral("1000")};
    return options;
}

bool waitForExit(const ChildProcess &child)
{
    // A pidfd turns readable once the child ends, so 1 means it exited; a timeout gives 0 and thus
    // false.
    pollfd p{child.pidfd(), POLLIN, 0};
    return ::poll(&p, 1, 20000) == 1; // a hang guard only
}

// Whether `pid` has ended: gone from the process table, or a zombie waiting for its parent.
bool isGone(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // No stat file means the process is no longer in the table at all.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // comm sits in parentheses and may itself hold ')', so the last one is used; the state letter
    // follows ") ". For example, in "123 (sleep) Z 1" close is 10 and mid(12, 1) is "Z".
    const auto close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

TEST(ChildProcess, RunsTheProgramWithItsArgumentsEnvironmentFolderAndDescriptors)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ChildProcessOptions options;
    options.environment = QStringList{QStringLiteral("GREETING=hello there")};
    options.workingDirectory = folder.path();
    UniqueFd output;
    // Standard input is /dev/null by default, so the read finds its end at once.
    auto child = runScript(QStringLiteral("read line; echo \"[$line] $GREETING $(pwd) $0\"; echo oops >&2; exit 3"),
                           output, options);
    ASSERT_TRUE(child);
    // Empty $line gives "[]"; GREETING comes from the given environment; pwd is the working
    // folder; "oops" goes to standard error and so never reaches the pipe.
    EXPECT_EQ(readAll(output), "[] hello there " + QFile::encodeName(folder.path()) + " sh\n");
    const int status = child->wait();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(child->isReaped());
    EXPECT_EQ(child->waitStatus(), status);
}

TEST(ChildProcess, ChildStartsWithDefaultSignalsAndOnlyItsStandardDescriptors)
{
    // What a helper does to itself must not reach its children: an ignored SIGPIPE, a blocked signal, a descriptor
    // opened without close-on-exec.
    struct sigaction ignore = {};
    struct sigaction previousPipe = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
    sigset_t usr1;
    sigset_t previousMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &previousMask), 0);
    const int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);

    UniqueFd output;
    // The signal state is read by a program the shell execs: the shell itself blocks signals around its own forks.
    auto child = runScript(QStringLiteral("if [ -e /proc/$$/fd/%1 ]; then echo leaked; else echo closed; fi; "
                                          "exec grep -E '^Sig(Blk|Ign)' /proc/self/status")
                               .arg(leaked),
                           output);
    ::close(leaked);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ASSERT_TRUE(child);
    // All-zero masks mean nothing blocked and nothing ignored in the exec'd program.
    EXPECT_EQ(readAll(output), "closed\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, FailuresBeforeTheProgramRunsAreTheSpawnsError)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString plainFile = folder.filePath(QStringLiteral("not-a-program"));
    {
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    // Without an execute bit, exec fails with EACCES even though the file is a script.
    ASSERT_TRUE(QFile::setPermissions(plainFile, QFile::ReadOwner | QFile::WriteOwner));
    const QString missingFolder = folder.filePath(QStringLiteral("missing"));
    struct Case
    {
        QString program;
        QString workingDirectory;
        int code;
        QString message;
    };
    // Each message is the path at fault followed by the errno text; the third case blames the
    // missing working folder, not the program.
    const Case cases[] = {
        {folder.filePath(QStringLiteral("absent")), {}, ENOENT,
         folder.filePath(QStringLiteral("absent")) + QStringLiteral(": No such file or directory")},
        {plainFile, {}, EACCES, plainFile + QStringLiteral(": Permission denied")},
        {QStringLiteral("/bin/true"), missingFolder, ENOENT, missingFolder + QStringLiteral(": No such file or directory")},
    };
    for (const Case &c : cases) {
        ChildProcessOptions options;
        options.program = c.program;
        options.arguments = {c.program};
        options.workingDirectory = c.workingDirectory;
        ChildSpawnError error;
        EXPECT_FALSE(ChildProcess::spawn(options, &error)) << qPrintable(c.program);
        EXPECT_EQ(error.code, c.code) << qPrintable(c.program);
        EXPECT_EQ(error.message, c.message);
    }
}

TEST(ChildProcess, PidfdSignalsTheEndAndSignalsStopAtTheReap)
{
    const ChildProcessOptions options = sleeper();
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    // nullopt means still running and not reaped.
    EXPECT_EQ(child->tryWait(), std::nullopt);
    pollfd p{child->pidfd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "readable only once the child has ended";

    EXPECT_TRUE(child->signal(SIGTERM));
    ASSERT_TRUE(waitForExit(*child));
    const auto status = child->tryWait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    EXPECT_FALSE(child->signal(SIGTERM)) << "a reaped pid may belong to someone else by now";
    EXPECT_EQ(child->wait(), *status);
}

TEST(ChildProcess, DroppingARunningChildKillsAndReapsIt)
{
    const ChildProcessOptions options = sleeper();
    pid_t pid = -1;
    {
        auto child = ChildProcess::spawn(options);
        ASSERT_TRUE(child);
        pid = child->pid();
        ChildProcess moved = std::move(*child); // the moved-from object owns nothing any more
    }
    int status = 0;
    // ECHILD from waitpid shows the child was reaped when `moved` went out of scope.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "reaped already, not left as a zombie";
}

TEST(ChildProcess, GroupLeadersTakeTheirDescendantsAlong)
{
    for (const auto grouping : {ChildProcessOptions::Grouping::ProcessGroup, ChildProcessOptions::Grouping::Session}) {
        ChildProcessOptions options;
        options.grouping = grouping;
        UniqueFd output;
        // The script prints the background sleep's pid, then fields 5 and 6 of the shell's stat
        // (its process group and session); `wait` keeps the shell alive so its group still exists.
        auto child = runScript(QStringLiteral("sleep 1000 & echo $! $(cut -d' ' -f5,6 /proc/$$/stat); wait"), output,
                               options);
        ASSERT_TRUE(child);
        QByteArray line;
        char c = 0;
        // The shell is still running, so only the first line is read; readAll would block until
        // the pipe closes.
        while (::read(output.get(), &c, 1) == 1 && c != '\n')
            line.append(c);
        const QList<QByteArray> words = line.split(' ');
        ASSERT_EQ(words.size(), 3) << line.constData();
        const pid_t grandchild = words[0].toInt();
        EXPECT_EQ(words[1].toInt(), child->pid()) << "leads its process group";
        const pid_t session = words[2].toInt();
        // Session grouping makes the child a session leader; ProcessGroup keeps the test's
        // session.
        if (grouping == ChildProcessOptions::Grouping::Session)
            EXPECT_EQ(session, child->pid());
        else
            EXPECT_EQ(session, ::getsid(0));

        // Signalling the group reaches the backgrounded sleep as well; isGone accepts it as a
        // zombie too.
        EXPECT_TRUE(child->signalGroup(SIGKILL));
        ASSERT_TRUE(waitForExit(*child));
        EXPECT_TRUE(WIFSIGNALED(child->wait()));
        EXPECT_TRUE(test::waitUntil([&] { return isGone(grandchild); }));
    }
}

TEST(ChildProcess, OnlyGroupLeadersSignalAGroup)
{
    const ChildProcessOptions options = sleeper();
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    // The default grouping gives the child no group of its own, so there is no group for it to
    // signal.
    EXPECT_FALSE(child->signalGroup(SIGKILL)) << "its group is ours";
}

} // namespace
