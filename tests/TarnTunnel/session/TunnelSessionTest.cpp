// A tunnel session over a real profile in a real store, with a fake launcher in place of the helper: the connection
// log fed through the session's real pipes, and the launch settings rebuilt after profile edits.
#include "TarnTunnel/session/TunnelSession.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Plain/OpenFileLimit.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/ParameterBuilder.h"
#include "TarnTunnel/session/StatusImages.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/TarnTunnel/session/FewDescriptorsLeft.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarn;
using tarn::test::processEvents;
using tarn::test::waitUntil;
using S = SessionState;

namespace {

using test::FakeLauncher;
using test::FewDescriptorsLeft;

// Bytes still in a pipe, seen from either end.
int unread(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

class TunnelSessionTest : public tarn::testing::ProfileStoreTest
{
protected:
    void make(Profile &profile)
    {
        auto fake = std::make_unique<FakeLauncher>();
        launcher = fake.get();
        session = std::make_unique<TunnelSession>(
            profile, std::move(fake), [this](const QString &, const QUuid &, const QUuid &, const QString &title) {
                notifications.append(title);
            });
    }

    // A run whose output pipes the test writes as ssh would.
    void makeRunning(Profile &profile)
    {
        make(profile);
        session->connect();
        processEvents();
    }
    // What ssh would write to its standard output or error; returns once the session has read all of it.
    void write(int fd, const QByteArray &bytes)
    {
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ASSERT_TRUE(waitUntil([fd] { return unread(fd) == 0; }));
        processEvents();
    }
    int stdoutFd() const { return session->config().stdoutHandle->get(); }
    int stderrFd() const { return session->config().stderrHandle->get(); }

    // The log's lines (an entry with line ends inside spans several).
    QStringList logLines() const { return session->connectionLog()->toPlainText().split(u'\n'); }
    bool logEndsWith(const QString &line) const { return logLines().endsWith(line); }
    QColor colorOfLastLine() const
    {
        // As a view shows the log.
        QTextDocument shown;
        session->connectionLog()->render(shown);
        const QTextBlock last = shown.lastBlock();
        return last.begin().fragment().charFormat().foreground().color();
    }

    Profile *webProfile()
    {
        Profile *profile = addProfile(QStringLiteral("Web"), QStringLiteral("web.example.org"));
        profile->setUser(QStringLiteral("deploy"));
        profile->setRetryAttempts(2);
        return profile;
    }

    dispatch::ScopedVirtualClock clock;
    FakeLauncher *launcher = nullptr;
    std::unique_ptr<TunnelSession> session;
    QStringList notifications;
};

TEST_F(TunnelSessionTest, TheLogOpensWithTheNameBetweenDoubleHashes)
{
    const struct
    {
        QString name;
        QString firstLine;
    } rows[] = {
        {QStringLiteral("Web"), QStringLiteral("## Web ##")},
        {QString(), QStringLiteral("##  ##")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.firstLine.toStdString());
        Profile *profile = addProfile(row.name);
        make(*profile);
        ASSERT_TRUE(waitUntil([this] { return !session->connectionLog()->isEmpty(); }));
        // The line's own line end leaves an empty line after it.
        EXPECT_EQ(session->connectionLog()->toPlainText(), row.firstLine + u'\n');
        EXPECT_EQ(session->lastState(), S::notConnected);
        EXPECT_EQ(session->stateImage().cacheKey(), statusNoneImage().cacheKey());
    }
}

// An idle session makes no log; it comes at the first line or the first look, whole either way.
TEST_F(TunnelSessionTest, TheLogComesAtTheFirstLineOrLookAndHoldsEverythingFromTheNameOn)
{
    Profile *profile = webProfile();
    make(*profile);
    profile->setName(QStringLiteral("Renamed"));
    session->refreshConfig();
    processEvents();
    EXPECT_FALSE(session->hasConnectionLog());
    // It opens with the name the session was made with, as it did when the log came with the session.
    ASSERT_TRUE(waitUntil([this] { return !session->connectionLog()->isEmpty(); }));
    EXPECT_EQ(session->connectionLog()->toPlainText(), QStringLiteral("## Web ##\n"));

    // A run that nobody watched: its lines follow the name, in order.
    make(*addProfile(QStringLiteral("Db")));
    session->connect();
    EXPECT_TRUE(session->hasConnectionLog());
    write(stdoutFd(), "from ssh\n");
    launcher->end(*session, 0);
    processEvents();
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("## Db ##"));
    const qsizetype separator = lines.indexOf(SecureSession::separatorLine());
    EXPECT_GT(separator, 0);
    EXPECT_GT(lines.indexOf(QStringLiteral("from ssh")), separator);
}

TEST_F(TunnelSessionTest, OutputAndErrorOfSshBecomeLogEntries)
{
    makeRunning(*webProfile());
    const QStringList opening = logLines();

    // One chunk is one entry however many lines it holds; line ends go from its ends, blanks stay.
    write(stdoutFd(), "\r\nfirst line\nsecond line\n\n");
    EXPECT_EQ(logLines().mid(opening.size()),
              (QStringList{QStringLiteral("first line"), QStringLiteral("second line")}));
    EXPECT_EQ(colorOfLastLine(), TextStorageLogHandler::color(spdlog::level::info));

    // Standard error is at level error, so it is the session's last error too; neither has a time stamp.
    write(stderrFd(), "  channel 2: open failed: connect failed: Connection refused \n");
    EXPECT_TRUE(logEndsWith(QStringLiteral("  channel 2: open failed: connect failed: Connection refused ")));
    EXPECT_EQ(colorOfLastLine(), TextStorageLogHandler::color(spdlog::level::err));
    EXPECT_EQ(session->lastErrorMessage(),
              QStringLiteral("channel 2: open failed: connect failed: Connection refused"));
}

TEST_F(TunnelSessionTest, ACharacterSplitBetweenTwoReadsArrivesWholeAndBytesThatAreNotUtf8AreDropped)
{
    makeRunning(*webProfile());
    const QStringList opening = logLines();

    // "é" is C3 A9: the session reads the first chunk, up to C3, before the second is written. Chunks stay entries
    // of their own; the character goes whole with the second.
    write(stdoutFd(), "caf\xC3");
    write(stdoutFd(), "\xA9 ok\n");
    write(stderrFd(), "\xF0\x9F");
    write(stderrFd(), "\x94\x91 key\n");
    write(stdoutFd(), "bad \xFF\xFE bytes\n");
    write(stdoutFd(), "next\n");

    EXPECT_EQ(logLines().mid(opening.size()),
              (QStringList{QStringLiteral("caf"), QStringLiteral("é ok"), QStringLiteral("\U0001F511 key"),
                           QStringLiteral("next")}));
}

// The pipes this process holds open: a session's ssh run takes three, both ends of each.
int openPipes()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat info {};
        if (::stat(QFile::encodeName(fds.filePath(name)).constData(), &info) == 0 && S_ISFIFO(info.st_mode))
            ++count;
    }
    return count;
}

TEST_F(TunnelSessionTest, ASessionHoldsDescriptorsOnlyWhileARunGoesOn)
{
    Profile *profile = webProfile();
    profile->setRetryAttempts(0);
    // Pipes are counted, not descriptors: a worker thread may make its own wake-up descriptor at any time.
    make(*profile);
    session->connect();
    launcher->end(*session, 0);
    processEvents();
    const int pipes = openPipes();
    // Many idle sessions hold nothing.
    std::vector<std::unique_ptr<TunnelSession>> idle;
    for (int i = 0; i < 50; ++i)
        idle.push_back(std::make_unique<TunnelSession>(*profile, std::make_unique<FakeLauncher>()));
    processEvents();
    EXPECT_EQ(openPipes(), pipes);
    EXPECT_FALSE(session->config().stdoutHandle);

    // Each run has pipes of its own, and every launch gets those of its run.
    for (const int status : {255, 0}) {
        SCOPED_TRACE(status);
        session->connect();
        ASSERT_TRUE(session->config().stdoutHandle);
        ASSERT_TRUE(session->config().stderrHandle);
        ASSERT_TRUE(session->config().stdinHandle);
        EXPECT_EQ(openPipes(), pipes + 6);
        // Written just before ssh ended, unread when the end is heard: it still belongs to this run.
        const QByteArray last = "last words " + QByteArray::number(status) + '\n';
        ASSERT_EQ(::write(stderrFd(), last.constData(), size_t(last.size())), last.size());
        launcher->end(*session, status);
        EXPECT_EQ(session->lastErrorMessage(), QString::fromLatin1(last.trimmed()));
        EXPECT_EQ(openPipes(), pipes);
        EXPECT_FALSE(session->config().stdoutHandle);
        processEvents();
        const QStringList lines = logLines();
        const auto said = lines.indexOf(QString::fromLatin1(last.trimmed()));
        ASSERT_GE(said, 0);
        EXPECT_TRUE(lines.mid(said).last().endsWith(description(status == 0 ? S::disconnected
                                                                             : S::abnormalDisconnect)));
    }
}

TEST_F(TunnelSessionTest, WithTooFewDescriptorsLeftTheConnectFailsAndSaysSo)
{
    Profile *profile = webProfile();
    make(*profile);
    processEvents();
    {
        FewDescriptorsLeft limit(int(TunnelSession::descriptorReserve));
        session->connect();
    }
    processEvents();
    const QString said = localized("ssh.openssh.too-many-open-files");
    EXPECT_EQ(launcher->record->launches, 0);
    EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
    EXPECT_EQ(session->statusSummary(), said);
    EXPECT_TRUE(logLines().last().endsWith(description(S::abnormalDisconnect)));
    EXPECT_EQ(logLines().filter(said).size(), 1);
    // No retry: the session rests until the next connect, which runs once descriptors are free again.
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds * 2));
    EXPECT_EQ(session->lastState(), S::abnormalDisconnect);
    session->connect();
    EXPECT_EQ(launcher->record->launches, 1);
    EXPECT_EQ(session->lastState(), S::connecting);
}

// The wrapper gives a run the program's bound on a connect attempt only where ssh's configuration sets none, and
// says so before ssh starts: the shown command follows what the last run was given, through later edits too.
TEST_F(TunnelSessionTest, TheShownCommandCarriesTheBoundOnlyWhenTheRunWasGivenIt)
{
    const QString bound = QStringLiteral("-o ConnectTimeout=%1").arg(defaultConnectTimeoutSeconds);
    Profile *profile = webProfile();
    make(*profile);
    EXPECT_TRUE(session->equivalentCommand().contains(bound));
    EXPECT_FALSE(session->launchArguments().join(u' ').contains(QStringLiteral("ConnectTimeout")));

    QSignalSpy commands(session.get(), &TunnelSession::equivalentCommandChanged);
    session->connect();
    launcher->record->responder->reportConnectTimeout(0);
    processEvents();
    EXPECT_FALSE(session->equivalentCommand().contains(QStringLiteral("ConnectTimeout")))
        << qPrintable(session->equivalentCommand());
    ASSERT_FALSE(commands.isEmpty());
    EXPECT_EQ(commands.last().first().toString(), session->equivalentCommand());
    const QString given = QStringLiteral("Equivalent Command: ") + session->equivalentCommand();
    EXPECT_TRUE(waitUntil([&] { return session->connectionLog()->toPlainText().contains(given); }))
        << "the run's log tells what ssh was given";
    // An edit keeps what the run said.
    profile->setAddress(QStringLiteral("db.example.org"));
    session->refreshConfig();
    EXPECT_TRUE(session->equivalentCommand().contains(QStringLiteral("db.example.org")));
    EXPECT_FALSE(session->equivalentCommand().contains(QStringLiteral("ConnectTimeout")));
    launcher->end(*session, 0);
    processEvents();

    session->connect();
    launcher->record->responder->reportConnectTimeout(defaultConnectTimeoutSeconds);
    processEvents();
    EXPECT_TRUE(session->equivalentCommand().contains(bound)) << qPrintable(session->equivalentCommand());
    EXPECT_EQ(commands.last().first().toString(), session->equivalentCommand());
    EXPECT_FALSE(session->config().params.join(u' ').contains(QStringLiteral("ConnectTimeout")));
    launcher->end(*session, 0);
}

TEST_F(TunnelSessionTest, AProfileEditRebuildsTheSettingsWithoutTouchingTheRun)
{
    Profile *profile = webProfile();
    make(*profile);
    const QStringList firstParams = session->launchArguments();
    EXPECT_EQ(session->equivalentCommand(), sshParameters(*profile).equivalentCommand);
    EXPECT_EQ(session->config().uuid, profile->uuid());
    EXPECT_EQ(session->config().retryAttempts, 2);

    session->connect();
    const auto firstStderr = session->config().stderrHandle;
    launcher->record->responder->reportHostWithHost(QStringLiteral("web.example.org"), QStringLiteral("192.0.2.7"));
    launcher->record->responder->reportConnected();
    processEvents();
    ASSERT_EQ(session->lastState(), S::connected);
    EXPECT_EQ(session->destination(), QStringLiteral("web.example.org (192.0.2.7)"));

    QSignalSpy commands(session.get(), &TunnelSession::equivalentCommandChanged);
    profile->setAddress(QStringLiteral("db.example.org"));
    profile->setPort(2222);
    profile->setRetryAttempts(-1);
    session->refreshConfig();

    const SSHParameters edited = sshParameters(*profile);
    EXPECT_EQ(session->equivalentCommand(), edited.equivalentCommand);
    EXPECT_TRUE(session->equivalentCommand().contains(QStringLiteral("db.example.org")));
    EXPECT_EQ(commands.count(), 1);
    EXPECT_EQ(session->config().params, edited.arguments);
    EXPECT_EQ(session->config().retryAttempts, -1);
    EXPECT_EQ(session->destination(), QStringLiteral("db.example.org (192.0.2.7)"));
    // The run goes on with the arguments it was started with, and its budget.
    EXPECT_EQ(session->lastState(), S::connected);
    EXPECT_EQ(launcher->record->launched, QList<QStringList>{firstParams});
    EXPECT_EQ(session->retryRemains(), 2);
    // The same pipes: standard error still reaches the log at level error.
    EXPECT_EQ(session->config().stderrHandle, firstStderr);
    write(stderrFd(), "after the rebuild\n");
    EXPECT_EQ(session->lastErrorMessage(), QStringLiteral("after the rebuild"));

    // The next launch takes the new arguments; with no IP reported yet the destination is the address alone.
    session->disconnect();
    launcher->end(*session, 0);
    ASSERT_EQ(session->lastState(), S::disconnected);
    session->connect();
    EXPECT_EQ(launcher->record->launched.last(), edited.arguments);
    EXPECT_EQ(session->destination(), QStringLiteral("db.example.org"));
    profile->setAddress(QStringLiteral("cache.example.org"));
    session->refreshConfig();
    EXPECT_EQ(session->destination(), QStringLiteral("cache.example.org"));
    launcher->record->responder->reportHostWithHost(QStringLiteral("cache.example.org"), QStringLiteral("192.0.2.9"));
    processEvents();
    EXPECT_EQ(session->destination(), QStringLiteral("cache.example.org (192.0.2.9)"));
}

// A library holds thousands of sessions that never run: one builds its ssh arguments and command at its first
// launch, and keeps them up to date from then on; before, they are made for whoever looks, and kept by none.
TEST_F(TunnelSessionTest, TheSshArgumentsAreHeldFromTheFirstLaunchOn)
{
    Profile *profile = webProfile();
    make(*profile);
    EXPECT_TRUE(session->config().params.isEmpty());
    EXPECT_TRUE(session->config().command.isEmpty());
    EXPECT_EQ(session->launchArguments(), sshParameters(*profile).arguments);
    EXPECT_EQ(session->equivalentCommand(), sshParameters(*profile).equivalentCommand);
    EXPECT_TRUE(session->config().params.isEmpty()) << "a look keeps nothing";

    // A change reaches whoever shows the command, and the look after it.
    QSignalSpy commands(session.get(), &TunnelSession::equivalentCommandChanged);
    profile->setAddress(QStringLiteral("db.example.org"));
    session->refreshConfig();
    const SSHParameters edited = sshParameters(*profile);
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands.first().first().toString(), edited.equivalentCommand);
    EXPECT_EQ(session->equivalentCommand(), edited.equivalentCommand);
    EXPECT_TRUE(session->config().params.isEmpty());

    session->connect();
    ASSERT_EQ(launcher->record->launched, QList<QStringList>{edited.arguments});
    EXPECT_EQ(session->config().params, edited.arguments);
    EXPECT_EQ(session->config().command, edited.equivalentCommand);
    EXPECT_TRUE(waitUntil([&] { return session->connectionLog()->toPlainText().contains(edited.equivalentCommand); }))
        << qPrintable(session->connectionLog()->toPlainText());
    launcher->end(*session, 0);
    profile->setPort(2222);
    session->refreshConfig();
    EXPECT_EQ(session->config().params, sshParameters(*profile).arguments);
}

// The settings are kept between sessions; a change of the custom configuration file reaches the next one made.
TEST_F(TunnelSessionTest, ASessionMadeAfterTheConfigFileChangedRunsWithIt)
{
    Profile *profile = webProfile();
    make(*profile);
    const QString configFile = tarn::testing::testRoot() + QStringLiteral("/ssh_config");
    EXPECT_FALSE(session->launchArguments().contains(configFile));

    TarnPreferences::shared().setCustomConfigFilePath(configFile);
    make(*profile);
    EXPECT_TRUE(session->launchArguments().contains(configFile)) << session->equivalentCommand().toStdString();

    TarnPreferences::shared().setCustomConfigFilePath(QString());
    session->refreshConfig();
    EXPECT_FALSE(session->launchArguments().contains(configFile));
}

TEST_F(TunnelSessionTest, AProfileWithoutUuidGetsAFreshOneAtEachBuild)
{
    Profile *profile = webProfile();
    profile->setUuid(QUuid());
    make(*profile);
    const QUuid first = session->config().uuid;
    session->refreshConfig();
    EXPECT_FALSE(first.isNull());
    EXPECT_FALSE(session->config().uuid.isNull());
    EXPECT_NE(session->config().uuid, first);
}

TEST_F(TunnelSessionTest, TheStateImageFollowsEveryStateChange)
{
    make(*webProfile());
    QList<qint64> images;
    QObject::connect(session.get(), &TunnelSession::stateImageChanged,
                     [&images](const QIcon &image) { images.append(image.cacheKey()); });

    session->connect();
    launcher->record->responder->reportAuthenticating();
    launcher->record->responder->reportConnected();
    processEvents();
    launcher->end(*session, 255);
    processEvents(); // the retry check: retrying
    session->disconnect();

    const qint64 none = statusNoneImage().cacheKey();
    const qint64 partial = statusPartiallyAvailableImage().cacheKey();
    const qint64 available = statusAvailableImage().cacheKey();
    const qint64 unavailable = statusUnavailableImage().cacheKey();
    EXPECT_EQ(images, (QList<qint64>{partial, partial, available, unavailable, partial, none}));
    EXPECT_EQ(session->stateImage().cacheKey(), none);
    EXPECT_EQ(session->lastState(), S::disconnected);
}

} // namespace
