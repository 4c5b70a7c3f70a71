/*
 * Tests OpenSSHProcess and ProcessSupervisor against real children started through /bin/sh or
 * spawned directly. Each OpenSSHProcess is launched through a supervisor, and its failure messages
 * reach a Reports collector from the supervisor's side, so the collectors lock around their lists.
 * Exit handling is asynchronous, so each test waits with allEnded for the running count to reach
 * zero before it reads any report or status. For direct supervisor tests, stubbornChild and
 * obedientChild spawn raw ChildProcess objects for watch, and ExitStatuses records by name the
 * signal that ended each one.
 */
#include "TarnTunnelHelper/OpenSSHProcess.h"
#include "TarnTunnelHelper/ProcessSupervisor.h"

#include "Misc/Pipe.h"

#include "TestSupport.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

using namespace tarn;
using namespace tarn::helper;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// What reached a process's failure report, from the supervisor's queue.
class Reports
{
public:
    // The returned callback captures this, so the Reports object must outlive every call of it;
    // the tests keep it in scope until allEnded has returned.
    OpenSSHProcess::FailureReport receiver()
    {
        return [this](const QString &message) {
            // The callback runs off the test thread while get may run on it, so both sides take
            // the same mutex.
            std::lock_guard lock(m_mutex);
            m_messages.append(message);
        };
    }
    QStringList get() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    // Mutable so that the const get can still lock it.
    mutable std::mutex m_mutex;
    QStringList m_messages;
};

// The environment holds only PATH, so that the scripts can find sleep, head, tr and printf by
// name.
std::shared_ptr<OpenSSHProcess> launchScript(ProcessSupervisor &supervisor, const QString &script, Reports &reports)
{
    return OpenSSHProcess::launch(supervisor, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script},
                                  {QStringLiteral("PATH=/usr/bin:/bin")}, reports.receiver());
}

// Every exit handler has finished once its process has left the running set.
bool allEnded(const ProcessSupervisor &supervisor)
{
    return test::waitUntil([&] { return supervisor.runningCount() == 0; });
}

// Before its endpoint is handed over every end is a failure the application must hear of; after it, only a death by
// a signal with something written to standard error.
TEST(OpenSSHProcess, EveryEndBeforeTheHandOverAndADeathBySignalAfterItIsReported)
{
    // The script runs only after the go file appears, and expected is the exact list of reports,
    // in order, with an empty list for silence.
    struct Case
    {
        const char *script;
        bool handedOver;
        QStringList expected;
    };
    // Example: the first case writes "Connection refused\r\n" and dies by SIGKILL after the
    // hand-over, so that text is reported byte for byte, "\r\n" included. The same death after
    // writing bytes that are not UTF-8 reports nothing after the hand-over. Before the hand-over
    // it falls back to the generic "ended by signal 9" message.
    const Case cases[] = {
        {"printf 'ssh: connect to host x port 22: Connection refused\\r\\n' >&2; kill -KILL $$", true,
         {QStringLiteral("ssh: connect to host x port 22: Connection refused\r\n")}},
        {"printf 'caf\\303\\251\\n' >&2; kill -SEGV $$", true, {QStringLiteral("café\n")}},
        {"printf 'bad host\\n' >&2; exit 3", true, {}}, // a normal exit, whatever its status
        {"kill -KILL $$", true, {}},                     // nothing written
        {"printf '\\377\\376\\n' >&2; kill -KILL $$", true, {}}, // not UTF-8
        {"printf 'bad host\\n' >&2; exit 3", false, {QStringLiteral("bad host\n")}},
        // A silent normal end before the hand-over: another program stands where the wrapper should.
        {"exit 0", false,
         {QStringLiteral("The ssh wrapper /bin/sh ended with status 0 before it was ready, without a word: it did not "
                         "answer as the ssh wrapper does, and the installation looks damaged. Install the "
                         "application again.")}},
        {"kill -KILL $$", false, {QStringLiteral("The ssh wrapper ended by signal 9 before it was ready.")}},
        {"printf '\\377\\376\\n' >&2; kill -KILL $$", false,
         {QStringLiteral("The ssh wrapper ended by signal 9 before it was ready.")}},
    };
    // One temporary folder serves every case; its go file is removed at the start of each case.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(QString::fromUtf8(c.script) + (c.handedOver ? u" (handed over)"_s : QString())));
        // The script waits for the go file, so that the hand-over surely comes first.
        const QString go = folder.filePath(QStringLiteral("go"));
        // A go file left by the previous case would release the new script at once, before the
        // hand-over below.
        QFile::remove(go);
        ProcessSupervisor supervisor;
        Reports reports;
        const auto process = launchScript(
            supervisor, u"while [ ! -e '"_s + go + u"' ]; do sleep 0.01; done; "_s + QString::fromUtf8(c.script),
            reports);
        // A null launchError means the spawn succeeded and the script is now polling for the go
        // file.
        ASSERT_FALSE(process->launchError());
        // This call must come before the go file is created; otherwise the script could end first
        // and be judged as a pre-hand-over end.
        if (c.handedOver)
            process->endpointHandedOver();
        // Creating the file is enough to release the script; the QFile temporary closes it again
        // at once.
        QFile(go).open(QIODevice::WriteOnly);
        ASSERT_TRUE(allEnded(supervisor));
        EXPECT_EQ(reports.get(), c.expected);
        EXPECT_FALSE(process->isRunning());
    }
}

// 300000 bytes of 'a' go to standard error before SIGKILL. The single report holds exactly
// standardErrorLimit of them, so the excess is read and dropped rather than left to fill the pipe.
TEST(OpenSSHProcess, StandardErrorIsCollectedUpToItsCapWithoutBlockingTheProcess)
{
    // Far more than a pipe holds: the process would hang on a full pipe if nobody read while it ran.
    ProcessSupervisor supervisor;
    Reports reports;
    // The handle is dropped at once, and the report still arrives. No hand-over is made, so this
    // signal death counts as a failure and its standard error is reported.
    launchScript(supervisor, QStringLiteral("head -c 300000 /dev/zero | tr '\\0' a >&2; kill -KILL $$"), reports);
    ASSERT_TRUE(allEnded(supervisor));
    ASSERT_EQ(reports.get().size(), 1);
    EXPECT_EQ(reports.get().front(), QString(OpenSSHProcess::standardErrorLimit, u'a'));
}

// A spawn that fails yields a process object anyway: launchError holds "path: reason", the pid is
// -1, and nothing is added to the supervisor.
TEST(OpenSSHProcess, AFailedStartIsALaunchErrorAndNeverRuns)
{
    ProcessSupervisor supervisor;
    Reports reports;
    const auto process = OpenSSHProcess::launch(supervisor, QStringLiteral("/nonexistent/io.tarnssh.openssh"),
                                                {QStringLiteral("ssh"), QStringLiteral("service")}, {},
                                                reports.receiver());
    EXPECT_EQ(process->launchError(),
              QStringLiteral("/nonexistent/io.tarnssh.openssh: No such file or directory"));
    EXPECT_EQ(process->pid(), -1);
    EXPECT_FALSE(process->isRunning());
    // A pid of -1 never matches, even though pid() itself returns -1 here.
    EXPECT_FALSE(process->isRunningWithPid(-1));
    // With no child, terminate has nothing to signal, and the running count stays zero.
    process->terminate(); // nothing to end
    EXPECT_EQ(supervisor.runningCount(), 0u);
    EXPECT_TRUE(reports.get().isEmpty()) << "a launch error is the caller's to report";
}

TEST(OpenSSHProcess, ItsPidMatchesOnlyUntilItIsReaped)
{
    ProcessSupervisor supervisor;
    Reports reports;
    // exec makes the shell's pid the sleep's pid, so terminate signals the sleep itself.
    const auto process = launchScript(supervisor, QStringLiteral("exec sleep 1000"), reports);
    const pid_t pid = process->pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process->isRunningWithPid(pid));
    // Only the exact pid matches; a neighbouring pid does not.
    EXPECT_FALSE(process->isRunningWithPid(pid + 1));
    process->terminate();
    ASSERT_TRUE(allEnded(supervisor));
    EXPECT_FALSE(process->isRunningWithPid(pid)) << "a reaped pid may be someone else's by now";
}

// A child that ignores SIGTERM (an ignored signal stays ignored through exec); returned once it does.
ChildProcess stubbornChild()
{
    // The pipe's write end becomes the child's standard output. The child echoes only after trap
    // has set SIGTERM to ignored, so the read below returns once the child is already immune.
    Pipe ready;
    ChildProcessOptions options;
    options.program = QStringLiteral("/bin/sh");
    options.arguments = {QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("trap '' TERM; echo ready; exec sleep 1000")};
    options.standardOutput = ChildStdio::descriptor(ready.fileHandleForWriting().get());
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child);
    // Closing the parent's copy of the write end means the read gets end of file, not a hang, if
    // the child dies before echoing.
    ready.fileHandleForWriting().reset();
    char c = 0;
    // Reads the first byte of "ready"; one byte is enough to know that the trap is in place.
    EXPECT_EQ(::read(ready.fileHandleForReading().get(), &c, 1), 1);
    return std::move(*child);
}

// A plain sleep with default signal handling, so it ends on the first SIGTERM; arguments here
// include argv[0].
ChildProcess obedientChild()
{
    ChildProcessOptions options;
    options.program = QStringLiteral("/bin/sleep");
    options.arguments = {QStringLiteral("sleep"), QStringLiteral("1000")};
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child);
    return std::move(*child);
}

// Maps each child's name to the signal that ended it, or 0 for a normal exit, so "exit 3" and
// "exit 0" both store 0.
class ExitStatuses
{
public:
    std::function<void(int)> receiver(const QString &name)
    {
        return [this, name](int status) {
            std::lock_guard lock(m_mutex);
            // WIFSIGNALED selects between the two cases; for example, a SIGKILL death stores
            // SIGKILL.
            m_signals.insert(name, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        };
    }
    QMap<QString, int> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_signals;
    }

private:
    mutable std::mutex m_mutex;
    QMap<QString, int> m_signals;
};

TEST(ProcessSupervisor, TerminateEscalatesToSigkillAfterTheGracePeriod)
{
    // A grace period of 100ms: the stubborn child ignores SIGTERM, so after 100ms it gets SIGKILL,
    // which ExitStatuses then records.
    ProcessSupervisor supervisor(100ms);
    ExitStatuses statuses;
    const auto stubborn = supervisor.watch(stubbornChild(), statuses.receiver(QStringLiteral("stubborn")));
    stubborn->terminate();
    ASSERT_TRUE(allEnded(supervisor));
    EXPECT_EQ(statuses.get().value(QStringLiteral("stubborn")), SIGKILL);
    EXPECT_FALSE(stubborn->isRunning());
}

TEST(ProcessSupervisor, TerminateAllReturnsOnceEveryChildIsReaped)
{
    ProcessSupervisor supervisor(100ms);
    ExitStatuses statuses;
    const auto obedient = supervisor.watch(obedientChild(), statuses.receiver(QStringLiteral("obedient")));
    const auto stubborn = supervisor.watch(stubbornChild(), statuses.receiver(QStringLiteral("stubborn")));
    EXPECT_EQ(supervisor.runningCount(), 2u);
    // terminateAll is synchronous: the running count is checked straight after it, with no
    // waitUntil. The obedient child ends by SIGTERM, and the stubborn one by SIGKILL once the
    // grace period has passed.
    supervisor.terminateAll();
    EXPECT_EQ(supervisor.runningCount(), 0u);
    EXPECT_EQ(statuses.get(), (QMap<QString, int>{{QStringLiteral("obedient"), SIGTERM},
                                                  {QStringLiteral("stubborn"), SIGKILL}}));
}

TEST(ProcessSupervisor, ADroppedHandleLeavesTheChildWatchedUntilItEnds)
{
    ProcessSupervisor supervisor;
    ExitStatuses statuses;
    // The pid is kept after the handle is gone, so that the test can still signal the child.
    pid_t pid;
    {
        const auto process = supervisor.watch(obedientChild(), statuses.receiver(QStringLiteral("child")));
        pid = process->pid();
    }
    EXPECT_EQ(supervisor.runningCount(), 1u);
    EXPECT_EQ(::kill(pid, 0), 0) << "still running, not killed with its handle";
    ::kill(pid, SIGTERM); // unreaped, so the pid is still this child's
    ASSERT_TRUE(allEnded(supervisor));
    EXPECT_EQ(statuses.get().value(QStringLiteral("child")), SIGTERM);
}

} // namespace
