// The launcher against the real helper program, which starts fake-openssh in place of the ssh wrapper: the fake
// writes "ran <arguments>" to the output handle it is given, reports connected and exit 0, and ends on terminate or
// when its helper connection ends.

#include "TarnTunnel/session/OpenSSHLauncher.h"

#include "Misc/Pipe.h"
#include "TarnTunnel/session/HelpLinks.h"
#include "TarnTunnel/session/SSHResponder.h"

#include "HelperProcess.h"
#include "TestSupport.h"
#include "tests/support/RecordingResponder.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

using namespace tarn;
using test::waitUntil;

namespace {

// Events that arrive on connection queues and are read on the main thread.
using test::EventLog;

using Responder = test::RecordingResponder;

// The session's side: every call checks that it comes on the main thread.
class Client final : public SessionLauncherClient
{
public:
    void runDidEnd() override { add(QStringLiteral("end")); }
    void didConnectHelper(const QString &description) override { add(QStringLiteral("helper ") + description); }
    void launchDidFail(const QString &message) override { add(QStringLiteral("failed ") + message); }
    void launchWasRefused(const QString &message) override { add(QStringLiteral("refused ") + message); }

    qsizetype count(const QString &prefix) const
    {
        return std::count_if(events.begin(), events.end(), [&](const QString &e) { return e.startsWith(prefix); });
    }

    QStringList events;
    bool offMainThread = false;

private:
    void add(const QString &event)
    {
        if (QThread::currentThread() != qApp->thread())
            offMainThread = true;
        events.append(event);
    }
};

// A run asking for a jump, whose jump's responder says when it is destroyed: its last holder may be the jump's
// connection queue, and then it goes later, on the main thread.
class AskingResponder final : public SSHResponder
{
public:
    using SSHResponder::SSHResponder;
    std::shared_ptr<SSHResponder> makeJumpResponder() override { return make<JumpResponder>(jumpGone); }

    const std::shared_ptr<bool> jumpGone = std::make_shared<bool>(false);

private:
    struct JumpResponder final : SSHResponder
    {
        explicit JumpResponder(std::shared_ptr<bool> gone) : m_gone(std::move(gone)) {}
        ~JumpResponder() override { *m_gone = true; }
        const std::shared_ptr<bool> m_gone;
    };
};

class OpenSSHLauncherRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        wrapper = folder.filePath(QStringLiteral("io.tarnssh.openssh"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_OPENSSH_PATH), wrapper));
        ASSERT_TRUE(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("TARN_FAKE_OPENSSH_RECORD", QFile::encodeName(folder.filePath(QStringLiteral("runs"))));
        qputenv("TARN_FAKE_OPENSSH_SERVED", QFile::encodeName(folder.filePath(QStringLiteral("served"))));
        helper.emplace(wrapper);
        ASSERT_TRUE(helper->useServiceFolder()) << qPrintable(helper->error());
        launcher->setClient(&client);
        ASSERT_EQ(::fcntl(output.fileHandleForReading().get(), F_SETFL, O_NONBLOCK), 0);
    }

    void TearDown() override
    {
        launcher.reset();
        helper.reset();
        qunsetenv("TARN_FAKE_OPENSSH_RECORD");
        qunsetenv("TARN_FAKE_OPENSSH_SERVED");
    }

    void startHelper() { ASSERT_TRUE(helper->start()) << qPrintable(helper->error()); }

    SecureSessionConfig config(const QStringList &params)
    {
        SecureSessionConfig config;
        config.params = params;
        config.stdoutHandle = std::make_shared<UniqueFd>(::dup(output.fileHandleForWriting().get()));
        return config;
    }

    // What the wrappers wrote to the output handle so far.
    QByteArray readOutput()
    {
        char buffer[512];
        const ssize_t n = ::read(output.fileHandleForReading().get(), buffer, sizeof buffer);
        if (n > 0)
            written.append(buffer, n);
        return written;
    }

    // The wrappers that were asked for a run, once for each run, as the fake recorded them.
    QList<pid_t> servingWrappers() const
    {
        QList<pid_t> pids;
        QFile file(folder.filePath(QStringLiteral("served")));
        if (!file.open(QIODevice::ReadOnly))
            return pids;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                pids.append(pid_t(line.split(' ').first().toInt()));
        return pids;
    }

    // The wrappers that served a run have ended; what may run on is the one spare the helper keeps started ahead,
    // which has served nothing.
    bool allWrappersGone() const
    {
        const QList<pid_t> served = servingWrappers();
        const QList<pid_t> running = helper->wrapperPids();
        return running.size() <= 1
               && std::none_of(running.begin(), running.end(), [&](pid_t pid) { return served.contains(pid); });
    }

    // Lets every handler already queued run, so that a second report would show.
    static void settle()
    {
        for (int i = 0; i < 10; ++i)
            test::processEvents();
    }

    QTemporaryDir folder;
    QString wrapper;
    std::optional<test::HelperProcess> helper;
    Pipe output;
    QByteArray written;
    Client client;
    std::shared_ptr<Responder> responder = std::make_shared<Responder>();
    std::optional<OpenSSHLauncher> launcher{std::in_place};
};

TEST_F(OpenSSHLauncherRun, RunReachesTheWrapperAndEndsOnceAfterTerminate)
{
    startHelper();
    const xpc::Environment environment = launcher->environment(false, std::nullopt);
    launcher->launch(responder, config({QStringLiteral("-N"), QStringLiteral("alice@example.org")}), environment);
    // Refused: the running one goes on, and no second wrapper is started for it.
    launcher->launch(responder, config({QStringLiteral("second")}), environment);
    EXPECT_TRUE(launcher->isRunning());

    ASSERT_TRUE(waitUntil([&] { return readOutput().contains("\n"); }));
    EXPECT_EQ(written, "ran -N alice@example.org\n");
    ASSERT_TRUE(waitUntil([&] { return responder->log.get().contains(QStringLiteral("exit 0")); }));
    EXPECT_EQ(responder->log.get(), (QStringList{QStringLiteral("connected"), QStringLiteral("exit 0")}));
    ASSERT_EQ(client.count(QStringLiteral("helper ")), 1);
    EXPECT_EQ(client.count(QStringLiteral("end")), 0);

    launcher->terminate();
    ASSERT_TRUE(waitUntil([&] { return client.count(QStringLiteral("end")) > 0; }));
    settle();
    EXPECT_EQ(client.count(QStringLiteral("end")), 1);
    EXPECT_EQ(client.count(QStringLiteral("failed ")), 0);
    EXPECT_FALSE(client.offMainThread);
    EXPECT_FALSE(launcher->isRunning());
    EXPECT_TRUE(waitUntil([&] { return allWrappersGone(); }));

    // Idle again: the next launch is a new run.
    launcher->launch(responder, config({QStringLiteral("again")}), environment);
    ASSERT_TRUE(waitUntil([&] { return readOutput().contains("ran again\n"); }));
    launcher->terminate();
    ASSERT_TRUE(waitUntil([&] { return client.count(QStringLiteral("end")) == 2; }));
    EXPECT_TRUE(waitUntil([&] { return allWrappersGone(); }));
    // A wrapper of its own for each run, and no run for the refused launch.
    const QList<pid_t> served = servingWrappers();
    ASSERT_EQ(served.size(), 2);
    EXPECT_NE(served[0], served[1]);
}

TEST_F(OpenSSHLauncherRun, TerminateBeforeTheEndpointDropsTheHelperConnection)
{
    startHelper();
    launcher->launch(responder, config({QStringLiteral("-N"), QStringLiteral("host")}), launcher->environment(false, {}));
    launcher->terminate();

    ASSERT_TRUE(waitUntil([&] { return client.count(QStringLiteral("end")) > 0; }));
    settle();
    EXPECT_EQ(client.count(QStringLiteral("end")), 1);
    EXPECT_EQ(client.count(QStringLiteral("failed ")), 0);
    EXPECT_TRUE(responder->log.get().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return allWrappersGone(); }));
    EXPECT_FALSE(readOutput().contains("ran"));
}

// Runs asked for while runs are held start nothing until the release: then each runs, or is refused when the
// install was found damaged meanwhile; one stopped while held ends once with nothing started.
TEST_F(OpenSSHLauncherRun, AHeldRunWaitsForTheReleaseThenRunsOrIsRefused)
{
    startHelper();
    const xpc::Environment environment = launcher->environment(false, std::nullopt);
    struct Row
    {
        const char *damage; // the install's damage found before the release, if any
        bool stopWhileHeld;
    };
    const Row rows[] = {{nullptr, false}, {"the install is damaged", false}, {nullptr, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << (row.damage ? row.damage : "sound") << (row.stopWhileHeld ? ", stopped" : ""));
        client.events.clear();
        written.clear();
        OpenSSHLauncher::holdRuns();
        launcher->launch(responder, config({QStringLiteral("held")}), environment);
        EXPECT_TRUE(launcher->isRunning());
        bool none = false;
        OpenSSHLauncher::whenNoRunGoes([&] { none = true; });
        settle();
        EXPECT_TRUE(client.events.isEmpty()) << qPrintable(client.events.join(u", "));
        EXPECT_FALSE(readOutput().contains("ran")) << "a wrapper ran while runs were held";
        if (row.stopWhileHeld) {
            launcher->terminate();
            launcher->terminate();
            settle();
        }
        if (row.damage)
            OpenSSHLauncher::setInstallDamage(QString::fromLatin1(row.damage));
        OpenSSHLauncher::releaseRuns();
        OpenSSHLauncher::setInstallDamage(std::nullopt);
        if (row.stopWhileHeld || row.damage) {
            settle();
            const QString expected = row.damage ? u"refused "_qs + QLatin1String(row.damage) : u"end"_qs;
            EXPECT_EQ(client.events, QStringList{expected});
            EXPECT_FALSE(launcher->isRunning());
            EXPECT_TRUE(none);
            EXPECT_FALSE(readOutput().contains("ran"));
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return readOutput().contains("ran held\n"); }));
        launcher->terminate();
        ASSERT_TRUE(waitUntil([&] { return client.count(QStringLiteral("end")) > 0; }));
        EXPECT_TRUE(waitUntil([&] { return none; }));
    }
    EXPECT_TRUE(waitUntil([&] { return allWrappersGone(); }));
}

// The quit waits for the runs it stopped: a wait for no run going ends only once every launcher's run has ended,
// however it ended (a terminate, a launcher let go).
TEST_F(OpenSSHLauncherRun, AWaitForNoRunEndsOnceEveryLaunchersRunHasEnded)
{
    bool none = false;
    OpenSSHLauncher::whenNoRunGoes([&] { none = true; });
    EXPECT_TRUE(none) << "nothing was going";

    startHelper();
    const xpc::Environment environment = launcher->environment(false, std::nullopt);
    Client otherClient;
    std::optional<OpenSSHLauncher> other{std::in_place};
    other->setClient(&otherClient);
    launcher->launch(responder, config({QStringLiteral("-N"), QStringLiteral("one")}), environment);
    other->launch(std::make_shared<Responder>(), config({QStringLiteral("-N"), QStringLiteral("two")}), environment);
    ASSERT_TRUE(waitUntil([&] { return readOutput().contains("ran -N one\n") && written.contains("ran -N two\n"); }));

    none = false;
    OpenSSHLauncher::whenNoRunGoes([&] { none = true; });
    launcher->terminate();
    ASSERT_TRUE(waitUntil([&] { return client.count(QStringLiteral("end")) > 0; }));
    settle();
    EXPECT_FALSE(none) << "the other run still goes";

    other.reset();
    EXPECT_TRUE(waitUntil([&] { return none; }));
    EXPECT_TRUE(waitUntil([&] { return allWrappersGone(); }));
}

TEST_F(OpenSSHLauncherRun, NoHelperListeningIsSaidAtCriticalThenEndsTheRun)
{
    QStringList lines;
    launcher->setLogCallback([&](spdlog::level::level_enum level, const QString &message) {
        lines.append(QString::number(int(level)) + u' ' + message);
    });
    launcher->launch(responder, config({QStringLiteral("host")}), launcher->environment(false, {}));

    ASSERT_TRUE(waitUntil([&] { return client.count(QStringLiteral("end")) > 0; }));
    settle();
    // Not a launch failure: a helper that is not there yet may be there for a retry.
    EXPECT_EQ(client.events, QStringList{QStringLiteral("end")});
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QString::number(int(spdlog::level::critical)) + u' '));
    EXPECT_GT(lines[0].size(), 3) << "the line says why";
    EXPECT_FALSE(client.offMainThread);
    EXPECT_FALSE(launcher->isRunning());
}

TEST_F(OpenSSHLauncherRun, ReleasedLauncherReportsNothingAndItsWrapperEnds)
{
    startHelper();
    launcher->launch(responder, config({QStringLiteral("host")}), launcher->environment(false, {}));
    ASSERT_TRUE(waitUntil([&] { return responder->log.get().contains(QStringLiteral("exit 0")); }));
    const QStringList before = client.events;

    launcher.reset();
    EXPECT_TRUE(waitUntil([&] { return allWrappersGone(); }));
    settle();
    EXPECT_EQ(client.events, before);
}

// The wrapper asks for a jump with handles that are the application's only to pass on: the jump run gets them,
// its lines reach the asking run's log marked with the jump host, and our copies are closed, so the proxy side
// sees its end once the jump's wrapper is gone.
TEST_F(OpenSSHLauncherRun, AProxyJumpRunsThroughAWrapperOfItsOwnAndGivesUpItsHandles)
{
    startHelper();
    EventLog lines; // filled on the jump's connection queue
    auto asking = SSHResponder::make<AskingResponder>(
        QStringLiteral("web"),
        [&](spdlog::level::level_enum level, const QString &line) { lines.add(QString::number(int(level)) + u' ' + line); });
    Pipe jumpOutput;
    ASSERT_EQ(::fcntl(jumpOutput.fileHandleForReading().get(), F_SETFL, O_NONBLOCK), 0);
    asking->proxyJump(QStringLiteral("bastion"), xpc::FileHandle::adopt(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
                      xpc::FileHandle::adopt(jumpOutput.fileHandleForWriting().release()), xpc::FileHandle(),
                      {QStringLiteral("-W"), QStringLiteral("target:22"), QStringLiteral("bastion")}, {});

    QByteArray jumpWritten;
    bool ended = false;
    ASSERT_TRUE(waitUntil([&] {
        char buffer[256];
        const ssize_t n = ::read(jumpOutput.fileHandleForReading().get(), buffer, sizeof buffer);
        if (n > 0)
            jumpWritten.append(buffer, n);
        ended = n == 0;
        return ended;
    })) << jumpWritten.constData();
    EXPECT_EQ(jumpWritten, "ran -W target:22 bastion\n");
    // The wrapper lets go of the handle before it reports; the line may still be on its way.
    const QString served = QString::number(int(spdlog::level::info)) + QStringLiteral(" [bastion] served");
    EXPECT_TRUE(waitUntil([&] { return lines.contains(served); })) << qPrintable(lines.get().join(u'\n'));

    const std::shared_ptr<bool> jumpGone = asking->jumpGone;
    asking.reset();
    EXPECT_TRUE(waitUntil([&] { return allWrappersGone(); }));
    EXPECT_TRUE(waitUntil([&] { return *jumpGone; })) << "the jump's responder goes with its run";
}

TEST(OpenSSHClientTest, VersionCheckAcceptsSixAndAboveAndNamesTheHelperPageOtherwise)
{
    const struct
    {
        double version;
        bool accepted;
    } cases[] = {
        {6.0, true},
        {6.2, true},
        {7.0, true},
        {5.9, false},
        {0.0, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        QStringList events;
        OpenSSHClient client({
            [&](const QString &description) { events.append(QStringLiteral("helper ") + description); },
            [&](const QString &message) { events.append(QStringLiteral("failed ") + message); },
            {},
        });
        client.checkProtocolVersion(c.version, QStringLiteral("Helper 6.x"), [&](bool accepted) {
            events.append(accepted ? QStringLiteral("yes") : QStringLiteral("no"));
        });
        ASSERT_EQ(events.size(), c.accepted ? 2 : 3) << qPrintable(events.join(u'\n'));
        EXPECT_EQ(events[0], QStringLiteral("helper Helper 6.x"));
        EXPECT_EQ(events[1], c.accepted ? QStringLiteral("yes") : QStringLiteral("no"));
        if (!c.accepted) {
            EXPECT_TRUE(events[2].startsWith(QStringLiteral("failed ")));
            EXPECT_TRUE(events[2].contains(requireTarnHelperURL().toString())) << qPrintable(events[2]);
        }
    }
}

} // namespace
