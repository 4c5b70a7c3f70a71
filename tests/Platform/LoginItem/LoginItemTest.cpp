#include "Misc/ChildProcess.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Platform/IPC/Socket.h"
#include "Platform/LoginItem/LoginItem.h"
#include "Platform/LoginItem/ServiceLock.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

using namespace tarn;
using namespace std::chrono_literals;
using test::waitUntil;

namespace {

// The helper's own service name is the login item's identifier.
const QString identifier = QStringLiteral("Q7RX2KW5MB.io.tarnssh.TunnelHelper");

bool isGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class LoginItem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        qputenv(ipc::socket::directoryOverrideVariable, QFile::encodeName(folder.path()));
        // The helper only needs an executable wrapper to start; none is run here.
        qputenv("TARN_OPENSSH_PATH", "/bin/true");
        loginitem::setProgram(identifier, helperProgram());
    }

    void TearDown() override
    {
        QString error;
        EXPECT_TRUE(loginitem::setEnabled(identifier, false, &error)) << qPrintable(error);
        EXPECT_EQ(loginitem::lockHolder(identifier), std::nullopt);
        qunsetenv("TARN_OPENSSH_PATH");
        qunsetenv(ipc::socket::directoryOverrideVariable);
    }

    static QString helperProgram() { return test::buildBinDir() + QStringLiteral("/tarn-tunnel-helper"); }

    // Enables the item and gives the pid of the helper that serves.
    pid_t enable()
    {
        QString error;
        EXPECT_TRUE(loginitem::setEnabled(identifier, true, &error)) << qPrintable(error);
        return loginitem::readyHolder(identifier).value_or(-1);
    }

    QTemporaryDir folder;
};

TEST_F(LoginItem, EnablingStartsOneDetachedHelperAndDisablingStopsIt)
{
    const pid_t first = enable();
    ASSERT_GT(first, 0);
    EXPECT_TRUE(loginitem::isEnabled(identifier));
    EXPECT_EQ(::getsid(first), first) << "a session of its own";
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/0").arg(first)), QStringLiteral("/dev/null"));
    EXPECT_EQ(enable(), first) << "enabled twice, still one helper";

    QString error;
    ASSERT_TRUE(loginitem::setEnabled(identifier, false, &error)) << qPrintable(error);
    EXPECT_FALSE(loginitem::isEnabled(identifier));
    EXPECT_EQ(loginitem::lockHolder(identifier), std::nullopt) << "returns once the lock is free";
    EXPECT_TRUE(isGone(first)) << "ended and reaped";

    const pid_t fresh = enable();
    EXPECT_GT(fresh, 0);
    EXPECT_NE(fresh, first);

    // The fresh helper may serve before its first line reaches the log.
    const auto banners = [this] {
        QFile log(folder.filePath(identifier + QStringLiteral(".log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("Embedded Helper 6.") : -1;
    };
    EXPECT_TRUE(waitUntil([&] { return banners() == 2; })) << "both helpers wrote to the item's log: " << banners();
}

TEST_F(LoginItem, AHelperStartedElsewhereIsAdoptedAndStopped)
{
    ChildProcessOptions options;
    options.program = helperProgram();
    options.arguments = {helperProgram()};
    auto other = ChildProcess::spawn(options);
    ASSERT_TRUE(other);
    ASSERT_TRUE(waitUntil([&] { return loginitem::readyHolder(identifier) == other->pid() || other->tryWait(); }));

    EXPECT_EQ(enable(), other->pid()) << "one helper per user";
    QString error;
    ASSERT_TRUE(loginitem::setEnabled(identifier, false, &error)) << qPrintable(error);
    const int status = other->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stopped by SIGTERM, in order";

    const pid_t fresh = enable();
    EXPECT_GT(fresh, 0);
    EXPECT_NE(fresh, other->pid());
}

TEST_F(LoginItem, AHelperThatEndsWhileEnabledIsStartedAgainAtMostEvery10Seconds)
{
    dispatch::ScopedVirtualClock clock;
    const pid_t first = enable();
    ASSERT_GT(first, 0);

    // Dead right after its start: the next start waits for 10 s to have passed since that start.
    ::kill(first, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return clock.clock().pendingCount() == 1; }));
    EXPECT_EQ(loginitem::lockHolder(identifier), std::nullopt);
    clock.advance(9999ms);
    EXPECT_EQ(loginitem::lockHolder(identifier), std::nullopt);
    clock.advance(1ms);
    const auto second = loginitem::readyHolder(identifier);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, first);

    // Long after its start: started again at once.
    clock.advance(60s);
    ::kill(*second, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return clock.clock().pendingCount() == 1; }));
    clock.advance(0ms);
    const auto third = loginitem::readyHolder(identifier);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *second);
}

TEST_F(LoginItem, DisablingKillsAHelperThatDoesNotEndOnSigterm)
{
    const pid_t stuck = enable();
    ASSERT_GT(stuck, 0);
    ASSERT_EQ(::kill(stuck, SIGSTOP), 0); // a stopped process leaves SIGTERM pending; SIGKILL still ends it
    QString error;
    EXPECT_TRUE(loginitem::setEnabled(identifier, false, &error)) << qPrintable(error);
    EXPECT_TRUE(isGone(stuck));
    EXPECT_EQ(loginitem::lockHolder(identifier), std::nullopt);
}

TEST_F(LoginItem, AProgramThatCannotStartIsAnError)
{
    const QString absent = folder.filePath(QStringLiteral("absent"));
    loginitem::setProgram(identifier, absent);
    QString error;
    EXPECT_FALSE(loginitem::setEnabled(identifier, true, &error));
    EXPECT_EQ(error, absent + QStringLiteral(": No such file or directory"));
    EXPECT_EQ(loginitem::lockHolder(identifier), std::nullopt);
}

// The warnings of the login items this process logs, while one is alive.
class LoggedWarnings
{
public:
    LoggedWarnings() { m_previous = qInstallMessageHandler(record); }
    ~LoggedWarnings() { qInstallMessageHandler(m_previous); }
    static QStringList take()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type != QtWarningMsg || !message.startsWith(u"login item "))
            return;
        const std::lock_guard lock(mutex);
        lines.append(message);
    }
    static inline std::mutex mutex;
    static inline QStringList lines;
    QtMessageHandler m_previous = nullptr;
};

// A program that cannot start is tried again every 10 s without a word while it fails for the reason the caller
// was given; a new reason is said once; once it is there, it is started and serves.
TEST_F(LoginItem, AProgramThatCannotStartIsTriedAgainQuietlyAndReportedOncePerReason)
{
    dispatch::ScopedVirtualClock clock;
    LoggedWarnings warnings;
    const QString program = folder.filePath(QStringLiteral("helper"));
    loginitem::setProgram(identifier, program);
    QString error;
    EXPECT_FALSE(loginitem::setEnabled(identifier, true, &error));
    EXPECT_EQ(error, program + QStringLiteral(": No such file or directory"));
    for (int i = 0; i < 6; ++i)
        clock.advance(10s);
    EXPECT_EQ(warnings.take(), QStringList());

    // There, but not a program.
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (int i = 0; i < 6; ++i)
        clock.advance(10s);
    EXPECT_EQ(warnings.take(),
              QStringList(QStringLiteral("login item %1: %2: Permission denied").arg(identifier, program)));

    // The helper arrives: the next restart starts it.
    ASSERT_TRUE(file.remove());
    ASSERT_TRUE(QFile::link(helperProgram(), program));
    clock.advance(10s);
    EXPECT_TRUE(loginitem::readyHolder(identifier));
    EXPECT_EQ(warnings.take(), QStringList());
}

} // namespace
