// The small parts of the shell: the signal pipe, the install check, and the bus name a second launch talks to.
#include "TarnTunnel/shell/InstallCheck.h"
#include "TarnTunnel/shell/ScriptingService.h"
#include "TarnTunnel/shell/SignalPipe.h"
#include "TarnTunnel/shell/SingleInstance.h"

#include "SessionBus.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/shell/ShellFixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>

#include <signal.h>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

// SIGTERM is raised twice with SIGINT and SIGHUP between, and four emissions of received are
// expected in raising order, each carrying the signal number as its first argument. So a repeated
// signal is not merged, and delivery reaches the spy through the event loop that waitUntil keeps
// turning.
TEST(SignalPipe, TerminationSignalsArriveInTheMainLoopAndTheDefaultsComeBack)
{
    // SIGSEGV's handler is recorded before install, whatever it is, so the test can later check
    // that installing the pipe left it unchanged.
    struct sigaction faultBefore;
    ASSERT_EQ(::sigaction(SIGSEGV, nullptr, &faultBefore), 0);
    QString error;
    auto pipe = SignalPipe::install(&error);
    ASSERT_TRUE(pipe) << qPrintable(error);
    QSignalSpy received(pipe.get(), &SignalPipe::received);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGTERM})
        ASSERT_EQ(::raise(signal), 0);
    ASSERT_TRUE(test::waitUntil([&] { return received.count() == 4; }));
    QList<int> numbers;
    for (const QList<QVariant> &call : received)
        numbers.append(call.at(0).toInt());
    EXPECT_EQ(numbers, (QList<int>{SIGTERM, SIGINT, SIGHUP, SIGTERM}));

    // Nothing is blocked, and the fault signals are left alone.
    sigset_t blocked;
    // sigprocmask with SIG_BLOCK and a null set only reads the current mask; it changes nothing.
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, nullptr, &blocked), 0);
    struct sigaction action;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_FALSE(::sigismember(&blocked, signal)) << signal;
    // (A sanitizer's runtime has its own handler there.)
    ASSERT_EQ(::sigaction(SIGSEGV, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, faultBefore.sa_handler);

    // Destroying the pipe is what gives the three termination signals back to SIG_DFL, so the
    // handlers that install put there must not outlive it.
    pipe.reset();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
    }
}

TEST(SignalPipe, BrokenPipesAreIgnored)
{
    // ignoreBrokenPipes sets SIGPIPE to SIG_IGN. The test's last line puts the default back so
    // later tests in the same process see the usual disposition.
    ignoreBrokenPipes();
    struct sigaction action;
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    ::signal(SIGPIPE, SIG_DFL);
}

TEST(InstallCheck, NamesEachMissingOrNotExecutableProgram)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString ssh = folder.filePath(u"ssh"_qs);
    // make creates an empty file in the folder, readable by its owner and also executable when
    // asked. The check looks only at presence and the execute bit, not at contents.
    const auto make = [&](const QString &name, bool executable) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
    };
    // requiredPrograms gives four paths for the folder and ssh path, and missingPrograms returns
    // the unusable ones in that same order. At first nothing exists, so all four are missing.
    const QStringList all = requiredPrograms(folder.path(), ssh);
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(missingPrograms(folder.path(), ssh), all);

    make(u"tarn-tunnel-helper"_qs, true);
    make(u"io.tarnssh.openssh"_qs, false);
    make(u"ssh"_qs, true);
    QDir(folder.path()).mkdir(u"tarn-askpass"_qs);
    // The helper and ssh are usable, while io.tarnssh.openssh lacks the execute bit and
    // tarn-askpass is a directory. These two come back as all[1] and all[2], so a directory in a
    // program's place counts as missing just like a non-executable file.
    EXPECT_EQ(missingPrograms(folder.path(), ssh), (QStringList{all[1], all[2]}));

    // The execute bit is added to the existing file and the directory is replaced by an executable
    // file, after which nothing is reported.
    QFile(QDir(folder.path()).filePath(u"io.tarnssh.openssh"_qs)).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    QDir(folder.path()).rmdir(u"tarn-askpass"_qs);
    make(u"tarn-askpass"_qs, true);
    EXPECT_TRUE(missingPrograms(folder.path(), ssh).isEmpty());
}

// Without the askpass program ssh still runs: the warning says which tunnels cannot connect instead of all.
TEST(InstallCheck, TheWarningSaysWhichTunnelsCannotConnect)
{
    // With one argument, only the positions in the list matter here, not whether the files exist.
    const QStringList all = requiredPrograms(u"/opt/tarn"_qs);
    const QString askpass = all[2];
    // Each case lists what is missing and whether the narrower warning, that only tunnels needing
    // an answer fail, is expected. Only askpass on its own yields it. Askpass together with
    // another program gives the full "Tunnels cannot connect" text.
    const struct
    {
        QStringList missing;
        bool onlyPrompting;
    } cases[] = {
        {{askpass}, true},
        {{all[0]}, false},
        {{all[1], askpass}, false},
        {{all[3]}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.missing.join(u", "_qs).toStdString());
        const Alert alert = installIncompleteWarning(c.missing);
        // The informative text names the missing programs joined by ", " in the given order.
        EXPECT_TRUE(alert.informativeText.contains(c.missing.join(u", "_qs)));
        EXPECT_EQ(alert.informativeText.contains(u"a password, a key's passphrase or another answer"_qs),
                  c.onlyPrompting);
        EXPECT_EQ(alert.informativeText.contains(u"a key without a passphrase still connect"_qs), c.onlyPrompting);
        EXPECT_EQ(alert.informativeText.contains(u"Tunnels cannot connect"_qs), !c.onlyPrompting);
    }
}

using ApplicationServiceTest = test::ShellStoreTest;

TEST_F(ApplicationServiceTest, ASecondLaunchIsAnsweredAlsoByAnInstanceStillTakingItsName)
{
    test::SessionBus bus;
    ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
    makeSessions();
    ScriptingService objects(view(), *sessions);
    ASSERT_TRUE(objects.registerOn(bus.connection(u"first"_qs)));
    ApplicationService service;
    QSignalSpy shown(&objects, &ScriptingService::showMainWindowRequested);

    // Nobody answers: false with the reason once the limit has passed.
    QString error;
    const QDBusConnection second = bus.connection(u"second"_qs);
    // Nothing is registered under the application's name yet, so a call from another connection
    // gives up once 300 ms have passed and fills in a reason.
    EXPECT_FALSE(showRunningInstance(second, 300ms, &error));
    EXPECT_FALSE(error.isEmpty());

    // The caller waits on its own thread; the instance takes its name a moment later.
    auto answered = std::async(std::launch::async, [second] {
        QString reason;
        const bool ok = showRunningInstance(second, 5s, &reason);
        return ok ? QString() : reason.isEmpty() ? u"?"_qs : reason;
    });
    // The name is taken 300 ms after the call starts, well inside its 5 s limit. Success therefore
    // means the caller keeps waiting for the name instead of failing at once.
    QTimer::singleShot(300ms, [&] { EXPECT_TRUE(service.registerOn(bus.connection(u"first"_qs), &error)) << qPrintable(error); });
    ASSERT_TRUE(test::waitUntil([&] { return answered.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(answered.get(), QString());
    // The request reached the ScriptingService registered on the first connection, which emitted
    // showMainWindowRequested exactly once.
    EXPECT_EQ(shown.count(), 1);

    // The name is one per bus.
    ApplicationService other;
    // The first connection still holds the name, so a registration from a third connection fails.
    EXPECT_FALSE(other.registerOn(bus.connection(u"third"_qs), &error));
}

} // namespace
