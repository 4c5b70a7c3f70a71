// The session registry over a real profile store: sessions following the store's changes, the preference that
// rebuilds every launch setting, the summary of all states on virtual time, and the group operations. Sessions run
// against a launcher that only counts; the test plays the ssh side through the session.
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/ParameterBuilder.h"

#include "Misc/Dispatch/MainQueue.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/ProfileImport.h"
#include "TarnTunnel/model/ProfileJSON.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/model/BackupRuns.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/TarnTunnel/session/FewDescriptorsLeft.h"
#include "tests/TarnTunnel/session/ScriptedConfirmation.h"
#include "tests/TarnTunnel/session/SyncedMachine.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>


using namespace tarn;
using namespace std::chrono_literals;
using tarn::test::processEvents;
using tarn::test::waitUntil;
using S = SessionState;

namespace {

using test::FakeLauncher;
using test::FewDescriptorsLeft;
using test::LauncherRecord;

using test::SyncedMachine;

class SessionContainerTest : public tarn::testing::ProfileStoreTest
{
protected:
    void makeContainer()
    {
        // The registry's own notifications are kept; the sessions' are not looked at here.
        const auto poster = [this](const QString &subtitle, const QUuid &identifier, const QUuid &session,
                                   const QString &title) { notifications.append({subtitle, identifier, session, title}); };
        const auto factory = [this](Profile &profile) {
            auto record = std::make_shared<LauncherRecord>();
            records.insert(profile.uuid(), record);
            return dispatch::MainQueue::makeShared<TunnelSession>(
                profile,
                std::make_unique<FakeLauncher>(record,
                                               [this, name = profile.name()](const QString &call) {
                                                   calls.append((call == u"launch" ? QStringLiteral("connect ")
                                                                                    : QStringLiteral("disconnect "))
                                                                + name);
                                               }),
                [](const QString &, const QUuid &, const QUuid &, const QString &) {});
        };
        container = std::make_unique<SessionContainer>(view(), factory, nullptr, poster);
    }

    Profile *tunnel(const QString &name, qint16 priority = 0, qint16 retryAttempts = 0)
    {
        Profile *profile = addProfile(name, name + QStringLiteral(".example.org"));
        profile->setPriority(priority);
        profile->setRetryAttempts(retryAttempts);
        return profile;
    }
    TunnelSession &sessionOf(const Profile *profile)
    {
        const auto session = container->session(*profile);
        EXPECT_TRUE(session) << profile->name().toStdString();
        return *session;
    }
    LauncherRecord &recordOf(const Profile *profile) { return *records.value(profile->uuid()); }

    // The ssh process ends with `status`.
    static void end(SecureSession &session, int status)
    {
        session.reportExit(status);
        session.runDidEnd();
    }
    void endAllRuns()
    {
        for (const auto &session : container->sessions()) {
            if (session->canDisconnect())
                end(*session, 0);
        }
    }
    // Brings a session from rest into `state`.
    static void drive(TunnelSession &session, S state)
    {
        if (session.lastState() == S::retrying) {
            session.disconnect();
        } else if (session.canDisconnect()) {
            session.disconnect();
            end(session, 0);
        }
        switch (state) {
        case S::disconnected:
            if (session.lastState() != S::disconnected) {
                session.connect();
                end(session, 0);
            }
            break;
        case S::connecting: session.connect(); break;
        case S::authenticating:
            session.connect();
            session.reportAuthenticating();
            break;
        case S::connected:
            session.connect();
            session.reportConnected();
            break;
        case S::abnormalDisconnect: // a run the helper could not start: never retried
            session.connect();
            session.launchDidFail(QStringLiteral("refused"));
            end(session, 255);
            break;
        case S::retrying:
            session.connect();
            end(session, 255);
            processEvents(); // the retry check
            break;
        default: break;
        }
        ASSERT_EQ(session.lastState(), state);
    }
    // Moves virtual time on and runs what came due.
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        processEvents();
    }

    // A notification the registry posted itself.
    struct Notification
    {
        QString subtitle;
        QUuid identifier;
        QUuid session;
        QString title;
    };

    dispatch::ScopedVirtualClock clock;
    QHash<QUuid, std::shared_ptr<LauncherRecord>> records;
    QStringList calls;
    QList<Notification> notifications;
    std::unique_ptr<SessionContainer> container;
};

TEST_F(SessionContainerTest, OneSessionPerTunnelProfileFollowingTheStore)
{
    Profile *alpha = tunnel(QStringLiteral("alpha"));
    Profile *beta = tunnel(QStringLiteral("beta"));
    Profile *local = addProfile(QStringLiteral("Local shell"), QLatin1String(Profile::localShellAddress));
    view().save();
    makeContainer();
    EXPECT_EQ(container->sessions().size(), 2);
    EXPECT_EQ(container->currentState(), SessionContainer::allIdle);
    EXPECT_FALSE(container->session(*local));
    EXPECT_FALSE(container->canConnectAny({local}));
    EXPECT_TRUE(container->canConnectAny({local, alpha}));
    EXPECT_FALSE(container->canDisconnectAny({local, alpha, beta}));
    QSignalSpy sessionChanges(container.get(), &SessionContainer::sessionChanged);

    // An insert adds a session.
    Profile *gamma = tunnel(QStringLiteral("gamma"));
    processEvents();
    ASSERT_TRUE(container->session(*gamma));
    EXPECT_EQ(sessionChanges.count(), 1);
    EXPECT_EQ(sessionChanges.takeFirst().at(0).value<QUuid>(), gamma->uuid());

    // An update rebuilds the launch settings of a connected session at once; its run goes on.
    TunnelSession &alphaSession = sessionOf(alpha);
    alphaSession.connect();
    alphaSession.reportConnected();
    alpha->setAddress(QStringLiteral("alpha2.example.org"));
    processEvents();
    EXPECT_EQ(alphaSession.config().address, QStringLiteral("alpha2.example.org"));
    EXPECT_TRUE(alphaSession.equivalentCommand().contains(QStringLiteral("alpha2.example.org")));
    EXPECT_EQ(alphaSession.destination(), QStringLiteral("alpha2.example.org"));
    EXPECT_EQ(recordOf(alpha).launches, 1);
    EXPECT_EQ(alphaSession.lastState(), S::connected);

    // A rename that moves the profile in the sort order comes as a move: a move only comes for a changed profile,
    // so it rebuilds too (the session would otherwise keep the old name in its notifications and dialogs).
    beta->setName(QStringLiteral("aardvark"));
    processEvents();
    EXPECT_EQ(sessionOf(beta).config().name, QStringLiteral("aardvark"));
    // Through all of this, only the session that ran has made its log.
    EXPECT_TRUE(alphaSession.hasConnectionLog());
    EXPECT_FALSE(sessionOf(beta).hasConnectionLog());
    EXPECT_FALSE(sessionOf(gamma).hasConnectionLog());

    // The same profile delivered again as another object keeps its session, now bound to that object, unannounced.
    const auto betaSession = container->session(*beta);
    Profile *betaAgain = tunnel(QStringLiteral("beta again"));
    betaAgain->setUuid(beta->uuid());
    processEvents();
    EXPECT_EQ(container->session(*betaAgain), betaSession);
    EXPECT_EQ(betaSession->profile(), betaAgain);
    EXPECT_EQ(betaSession->config().name, QStringLiteral("beta again"));
    EXPECT_EQ(sessionChanges.count(), 0);
    EXPECT_EQ(container->sessions().size(), 3);

    // A delete drops the session without a disconnect: its launcher goes with it, no state is announced.
    QSignalSpy stateChanges(&SessionEvents::shared(), &SessionEvents::sessionStateDidChange);
    const std::weak_ptr<TunnelSession> dropped = container->session(*alpha);
    view().deleteObject(alpha);
    processEvents();
    EXPECT_FALSE(container->session(*alpha));
    EXPECT_TRUE(dropped.expired());
    EXPECT_TRUE(recordOf(alpha).destroyed);
    EXPECT_EQ(recordOf(alpha).terminations, 0);
    EXPECT_EQ(stateChanges.count(), 0);
    ASSERT_EQ(sessionChanges.count(), 1);
    EXPECT_EQ(sessionChanges.takeFirst().at(0).value<QUuid>(), alpha->uuid());
    EXPECT_EQ(container->sessions().size(), 2);
}

// A start paints its window before it makes thousands of sessions: the registry makes them when first asked for, all
// at once and unannounced, from the store as it is then. Until then it answers for each tunnel as a new session would.
TEST_F(SessionContainerTest, SessionsAreMadeWhenFirstAskedForFromTheStoreAsItIsThen)
{
    Profile *alpha = tunnel(QStringLiteral("alpha"));
    Profile *beta = tunnel(QStringLiteral("beta"));
    Profile *local = addProfile(QStringLiteral("Local shell"), QLatin1String(Profile::localShellAddress));
    view().save();
    makeContainer();
    QSignalSpy sessionChanges(container.get(), &SessionContainer::sessionChanged);
    EXPECT_FALSE(container->sessionsMade());
    EXPECT_TRUE(container->canConnectAny());
    EXPECT_FALSE(container->canConnectAny({local}));
    EXPECT_TRUE(container->canConnectAny({local, alpha}));
    EXPECT_FALSE(container->canDisconnectAny());
    EXPECT_FALSE(container->sessionIfMade(*alpha));

    // Changes before then: an insert, a delete, a rename.
    Profile *gamma = tunnel(QStringLiteral("gamma"));
    const QUuid betaUuid = beta->uuid();
    view().deleteObject(beta);
    alpha->setName(QStringLiteral("alpha renamed"));
    processEvents();
    EXPECT_TRUE(records.isEmpty()) << "a session was made before it was asked for";
    EXPECT_EQ(sessionChanges.count(), 0);

    ASSERT_TRUE(container->session(*gamma));
    EXPECT_TRUE(container->sessionsMade());
    EXPECT_EQ(records.size(), 2);
    EXPECT_FALSE(records.contains(betaUuid));
    EXPECT_EQ(container->sessions().size(), 2);
    EXPECT_EQ(sessionOf(alpha).config().name, QStringLiteral("alpha renamed"));
    EXPECT_EQ(sessionChanges.count(), 0);

    // From then on, each change is told.
    Profile *delta = tunnel(QStringLiteral("delta"));
    processEvents();
    EXPECT_TRUE(container->sessionIfMade(*delta));
    EXPECT_EQ(sessionChanges.count(), 1);
}

// Every road by which a profile comes into the store gives it its session at once, as one made in the window gets:
// it connects without a restart.
TEST_F(SessionContainerTest, AProfileThatArrivesByAnyRoadHasItsSessionAtOnce)
{
    // An entry as another machine's export or copy holds it: made in a store of its own.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ProfileStack otherStack(elsewhere.filePath(QStringLiteral("other.sqlite")));
    const auto entryFromElsewhere = [&](const QString &name) {
        Profile *made = addProfile(name, name + QStringLiteral(".example.org"), &otherStack.viewContext());
        const QJsonObject entry = exportJSON(*made);
        otherStack.viewContext().rollback();
        return entry;
    };
    // Each road brings the profile of this name into the view context, or fails.
    const struct
    {
        const char *road;
        std::function<void(const QString &name)> bring;
    } roads[] = {
        {"import",
         [&](const QString &name) {
             EXPECT_EQ(test::importEntries(view(), QJsonArray{entryFromElsewhere(name)}).imported, 1);
         }},
        {"paste", [&](const QString &name) { insertPasted(QJsonArray{entryFromElsewhere(name)}, view()); }},
        {"undo of a delete",
         [&](const QString &name) {
             Profile *profile = tunnel(name);
             view().save();
             processEvents();
             view().deleteObject(profile);
             processEvents();
             ASSERT_FALSE(container->session(*profile));
             view().rollback();
         }},
        // The synchronisation saves on a queue of its own; the view context takes the save in a later turn, and
        // a fetch here (a list, a menu, a script) may meet the new profile before that.
        {"save on another queue, fetched here first",
         [&](const QString &name) {
             const auto worker = stack().store().newWorkerContext(QStringLiteral("sync"));
             worker->performAndWait([&] {
                 addProfile(name, name + QStringLiteral(".example.org"), worker.get());
                 worker->save();
             });
             EXPECT_TRUE(Profile::named(name, &view()));
         }},
        {"merge from another store",
         [&](const QString &name) {
             const QString folder = elsewhere.filePath(QStringLiteral("sync"));
             ASSERT_TRUE(QDir().mkpath(folder));
             SyncedMachine here(stack(), folder);
             SyncedMachine there(otherStack, folder);
             addProfile(name, name + QStringLiteral(".example.org"), &otherStack.viewContext());
             otherStack.viewContext().save();
             ASSERT_TRUE(there.syncNow());
             ASSERT_TRUE(here.syncNow());
             ASSERT_TRUE(waitUntil([&] { return Profile::named(name, &view()) != nullptr; }));
         }},
    };
    makeContainer();
    for (const auto &road : roads) {
        SCOPED_TRACE(road.road);
        const QString name = QString::fromLatin1(road.road);
        road.bring(name);
        if (::testing::Test::HasFatalFailure())
            return;
        processEvents();
        Profile *profile = Profile::named(name, &view());
        ASSERT_TRUE(profile);
        const auto session = container->session(*profile);
        ASSERT_TRUE(session) << "no session";
        EXPECT_EQ(session->profile(), profile);
        EXPECT_TRUE(container->canConnectAny({profile}));
        container->connectProfiles({profile});
        EXPECT_EQ(recordOf(profile).launches, 1);
        EXPECT_EQ(calls.last(), u"connect " + name);
    }
}

// A factory may give no session (the benchmarks spare the pipes of thousands): that profile then has none, and the
// registry's walks over its sessions pass it by.
TEST_F(SessionContainerTest, AProfileTheFactoryGivesNoSessionHasNone)
{
    Profile *alpha = tunnel(QStringLiteral("alpha"));
    Profile *beta = tunnel(QStringLiteral("beta"));
    view().save();
    const auto some = test::fakeSessionFactory(records);
    container = std::make_unique<SessionContainer>(
        view(), [&](Profile &profile) { return profile.name() == u"beta" ? nullptr : some(profile); });
    QSignalSpy sessionChanges(container.get(), &SessionContainer::sessionChanged);
    Profile *gamma = tunnel(QStringLiteral("beta"));
    processEvents();
    EXPECT_FALSE(container->session(*beta));
    EXPECT_FALSE(container->session(*gamma));
    EXPECT_EQ(container->sessions().size(), 1);
    EXPECT_EQ(sessionChanges.count(), 0);

    container->connectAll();
    container->refreshAllConfigs();
    advance(SessionContainer::statesUpdateDelay);
    EXPECT_EQ(sessionOf(alpha).lastState(), S::connecting);
    EXPECT_EQ(container->currentState(), SessionContainer::someBusy);
}

TEST_F(SessionContainerTest, EveryProfileHasASessionAndRunsBeyondTheOpenFileLimitFailSayingSo)
{
    QList<Profile *> profiles;
    for (int i = 0; i < 30; ++i)
        profiles.append(tunnel(QStringLiteral("tunnel %1").arg(i)));
    view().save();
    // Room for the reserve and the pipes of a few runs.
    FewDescriptorsLeft limit(int(TunnelSession::descriptorReserve) + 3 * 6 + 3);

    // An idle session holds no descriptor, however many there are.
    ASSERT_NO_THROW(makeContainer());
    EXPECT_EQ(container->sessions().size(), profiles.size());

    // The runs that fit start; every other one ends at once, with the reason as its summary.
    container->connectAll();
    EXPECT_GT(calls.size(), 0);
    EXPECT_LT(calls.size(), profiles.size());
    qsizetype failed = 0;
    for (Profile *profile : profiles) {
        SCOPED_TRACE(profile->name().toStdString());
        const TunnelSession &session = sessionOf(profile);
        if (calls.contains(QStringLiteral("connect ") + profile->name())) {
            EXPECT_EQ(session.lastState(), S::connecting);
        } else {
            ++failed;
            EXPECT_EQ(session.lastState(), S::abnormalDisconnect);
            EXPECT_EQ(session.statusSummary(), localized("ssh.openssh.too-many-open-files"));
        }
    }
    EXPECT_EQ(failed + calls.size(), profiles.size());

    // Runs that end give their descriptors back: a failed tunnel then connects.
    endAllRuns();
    calls.clear();
    Profile *last = profiles.last();
    container->connectProfiles({last});
    EXPECT_EQ(calls, QStringList{QStringLiteral("connect ") + last->name()});
}

TEST_F(SessionContainerTest, AHeldSessionOutlivesItsProfileUntilLetGo)
{
    Profile *alpha = tunnel(QStringLiteral("alpha"));
    view().save();
    makeContainer();
    std::shared_ptr<TunnelSession> held = container->session(*alpha);
    ASSERT_TRUE(held);
    view().deleteObject(alpha);
    processEvents();
    EXPECT_FALSE(container->session(*alpha));
    EXPECT_FALSE(recordOf(alpha).destroyed);
    held.reset();
    EXPECT_TRUE(recordOf(alpha).destroyed);
}

TEST_F(SessionContainerTest, TheCustomConfigFileRebuildsEverySessionsSettings)
{
    Profile *alpha = tunnel(QStringLiteral("alpha"));
    Profile *beta = tunnel(QStringLiteral("beta"));
    makeContainer();
    sessionOf(alpha).connect();
    const QStringList running = recordOf(alpha).lastParams();
    const QString configFile = tarn::testing::testRoot() + QStringLiteral("/ssh_config");

    TarnPreferences::shared().setCustomConfigFilePath(configFile);
    for (const Profile *profile : {alpha, beta}) {
        const QStringList params = sessionOf(profile).launchArguments();
        EXPECT_TRUE(params.contains(configFile)) << params.join(u' ').toStdString();
    }
    EXPECT_EQ(recordOf(alpha).lastParams(), running);

    TarnPreferences::shared().setCustomConfigFilePath(QString());
    EXPECT_FALSE(sessionOf(beta).launchArguments().contains(configFile));
    end(sessionOf(alpha), 0);
    sessionOf(alpha).connect();
    EXPECT_FALSE(recordOf(alpha).lastParams().contains(configFile));
}

TEST_F(SessionContainerTest, TheSummaryPutsBusyBeforeConnectedBeforeIdle)
{
    Profile *first = tunnel(QStringLiteral("first"), 0, 1);
    Profile *second = tunnel(QStringLiteral("second"), 0, 1);
    makeContainer();
    const struct
    {
        S first;
        S second;
        int summary;
    } rows[] = {
        {S::connected, S::retrying, SessionContainer::someBusy},
        {S::connected, S::abnormalDisconnect, SessionContainer::someConnected},
        {S::disconnected, S::disconnected, SessionContainer::allIdle},
        {S::authenticating, S::connected, SessionContainer::someBusy},
        {S::abnormalDisconnect, S::connecting, SessionContainer::someBusy},
        {S::connected, S::connected, SessionContainer::someConnected},
        {S::abnormalDisconnect, S::disconnected, SessionContainer::allIdle},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1, %2").arg(int(row.first)).arg(int(row.second)).toStdString());
        drive(sessionOf(first), row.first);
        drive(sessionOf(second), row.second);
        advance(SessionContainer::statesUpdateDelay);
        EXPECT_EQ(container->currentState(), row.summary);
    }
}

TEST_F(SessionContainerTest, ManyChangesGiveOneSummaryUpdateThatLaterChangesDoNotPushBack)
{
    Profile *profile = tunnel(QStringLiteral("busy"));
    makeContainer();
    TunnelSession &session = sessionOf(profile);
    QList<int> updates;
    QObject::connect(container.get(), &SessionContainer::currentStateChanged,
                     [&updates](int state) { updates.append(state); });

    session.connect(); // the first change opens the window
    advance(300ms);
    for (int i = 0; i < 49; ++i) {
        drive(session, S::disconnected);
        drive(session, S::connecting);
    }
    session.reportConnected(); // a hundred changes in all
    advance(199ms);
    EXPECT_TRUE(updates.isEmpty());
    advance(1ms);
    EXPECT_EQ(updates, QList<int>{SessionContainer::someConnected});

    // A change after the update opens a new window of its own.
    advance(100ms);
    drive(session, S::disconnected);
    advance(499ms);
    EXPECT_EQ(updates.size(), 1);
    advance(1ms);
    EXPECT_EQ(updates, (QList<int>{SessionContainer::someConnected, SessionContainer::allIdle}));
    advance(10s);
    EXPECT_EQ(updates.size(), 2);
}

TEST_F(SessionContainerTest, GroupOperationsGoInTheirListsOrder)
{
    Profile *web = tunnel(QStringLiteral("web"), 0);
    Profile *db = tunnel(QStringLiteral("db"), 5);
    Profile *pinned = tunnel(QStringLiteral("pinned"));
    pinned->setPinned(true);
    Profile *autoStarted = tunnel(QStringLiteral("auto"), 1);
    autoStarted->setAutoConnect(true);
    Profile *local = addProfile(QStringLiteral("Local shell"), QLatin1String(Profile::localShellAddress));
    Tag *prod = addTag(QStringLiteral("prod"));
    for (Profile *profile : {web, db, pinned, local})
        profile->addTagsObject(prod);
    view().save();
    makeContainer();

    const auto expectCalls = [this](const QStringList &expected) {
        EXPECT_EQ(calls, expected);
        calls.clear();
    };

    // Every tunnel by descending priority, the pinned one first.
    container->connectAll();
    expectCalls({QStringLiteral("connect pinned"), QStringLiteral("connect db"), QStringLiteral("connect auto"),
                 QStringLiteral("connect web")});
    EXPECT_TRUE(container->canDisconnectAny({local, web}));
    // Sessions that cannot connect now are left alone.
    container->connectAll();
    expectCalls({});

    // A tag's profiles by ascending priority, the pinned one last.
    container->disconnectTag(*prod);
    expectCalls({QStringLiteral("disconnect web"), QStringLiteral("disconnect db"),
                 QStringLiteral("disconnect pinned")});
    endAllRuns();
    container->connectTag(*prod);
    expectCalls({QStringLiteral("connect web"), QStringLiteral("connect db"), QStringLiteral("connect pinned")});

    container->disconnectAll();
    expectCalls({QStringLiteral("disconnect pinned"), QStringLiteral("disconnect db"),
                 QStringLiteral("disconnect web")}); // auto's run had ended: nothing to disconnect
    endAllRuns();
    EXPECT_FALSE(container->canDisconnectAny({web, db, pinned, autoStarted}));

    // Given profiles in the given order; one without a session is skipped.
    container->connectProfiles({db, local, web});
    expectCalls({QStringLiteral("connect db"), QStringLiteral("connect web")});
    container->disconnectProfiles({web, local});
    expectCalls({QStringLiteral("disconnect web")});
    endAllRuns();

    container->connectAutoConnectProfiles();
    expectCalls({QStringLiteral("connect auto")});
}

// At start-up no one is at the screen to be asked: a profile that would run a program here with values not
// confirmed on this machine is left alone, and one notification names every such profile.
TEST_F(SessionContainerTest, TheConnectAtStartUpSkipsUnconfirmedProgramsWithOneNotification)
{
    const auto withProxy = [this](const QString &name, const QString &option) {
        Profile *profile = tunnel(name);
        TextDictionary options = profile->safeOptions();
        options.insert(option, QStringLiteral("nc startup-%1 22").arg(QUuid::createUuid().toString()));
        profile->setSafeOptions(options);
        profile->setAutoConnect(true);
        return profile;
    };
    Profile *plain = tunnel(QStringLiteral("plain"));
    plain->setAutoConnect(true);
    Profile *typed = withProxy(QStringLiteral("typed"), QStringLiteral("ProxyCommand"));
    ASSERT_TRUE(LocalCommandApprovals::shared().confirm(*typed));
    Profile *importedA = withProxy(QStringLiteral("imported A"), QStringLiteral("ProxyCommand"));
    Profile *importedB = withProxy(QStringLiteral("imported B"), QStringLiteral("LocalCommand"));
    Profile *manual = withProxy(QStringLiteral("manual"), QStringLiteral("ProxyCommand"));
    manual->setAutoConnect(false);
    view().save();
    test::ScriptedConfirmation::Scope scope;
    makeContainer();

    container->connectAutoConnectProfiles();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("connect plain"), QStringLiteral("connect typed")}));
    EXPECT_TRUE(scope.confirmation->requests.isEmpty());
    ASSERT_EQ(notifications.size(), 1);
    EXPECT_EQ(notifications[0].title, QStringLiteral("Not Connected Automatically"));
    EXPECT_EQ(notifications[0].subtitle,
              QStringLiteral("\u2068imported A\u2069, \u2068imported B\u2069: options that make ssh run a program on "
                             "this computer wait for your confirmation. Connect to confirm them."));
    EXPECT_EQ(notifications[0].identifier, SessionContainer::autoConnectSkippedNotification());
    EXPECT_EQ(notifications[0].session, importedA->uuid());
    for (const Profile *skipped : {importedA, importedB}) {
        const ConnectionLog *log = sessionOf(skipped).connectionLog().get();
        EXPECT_TRUE(test::waitUntil([&] {
            return log->toPlainText().contains(QStringLiteral("Not connected: these options would make ssh run a program"));
        })) << qPrintable(log->toPlainText());
        EXPECT_EQ(sessionOf(skipped).lastState(), S::notConnected);
    }

    // Once confirmed they connect like the others, and nothing is left to tell.
    calls.clear();
    ASSERT_TRUE(LocalCommandApprovals::shared().confirm(*importedA));
    ASSERT_TRUE(LocalCommandApprovals::shared().confirm(*importedB));
    container->connectAutoConnectProfiles();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("connect imported A"), QStringLiteral("connect imported B")}));
    EXPECT_EQ(notifications.size(), 1);
}

// The shared registry over the shared store, reached through the profile.
TEST(SessionOf, TheSharedRegistryKeepsOneSessionPerTunnelProfile)
{
    tarn::testing::testRoot();
    ostore::Context &view = ProfileStack::shared().viewContext();
    auto *tunnelProfile = view.insert<Profile>();
    tunnelProfile->setName(QStringLiteral("shared"));
    tunnelProfile->setAddress(QStringLiteral("example.org"));
    auto *local = view.insert<Profile>();
    local->setAddress(QLatin1String(Profile::localShellAddress));
    auto *withoutUuid = view.insert<Profile>();
    withoutUuid->setUuid(QUuid());

    const auto session = tarn::sessionOf(*tunnelProfile);
    ASSERT_TRUE(session);
    EXPECT_EQ(session, SessionContainer::shared().session(*tunnelProfile));
    EXPECT_EQ(session->config().name, QStringLiteral("shared"));
    EXPECT_EQ(&SessionContainer::shared(), &SessionContainer::shared());
    EXPECT_FALSE(tarn::sessionOf(*local));
    EXPECT_FALSE(tarn::sessionOf(*withoutUuid));
    view.rollback();
    processEvents();
}

} // namespace

namespace {

// The editor changes a forwarding, not its profile: the session's settings must follow all the same, or the next
// connect would still open the old port.
TEST_F(SessionContainerTest, AForwardingChangedAddedOrRemovedRebuildsItsProfilesSession)
{
    Profile *profile = tunnel(QStringLiteral("web"));
    auto *forwarding = view().insert<Forwarding>();
    forwarding->setType(ForwardingType::local);
    forwarding->setBindPort(10001);
    forwarding->setTargetAddress(QStringLiteral("localhost"));
    forwarding->setTargetPort(80);
    forwarding->setEnabled(true);
    forwarding->setProfile(profile);
    view().save();
    makeContainer();
    // Launched once, the session holds its arguments from then on: they are what must follow.
    sessionOf(profile).connect();
    end(sessionOf(profile), 0);
    const auto params = [&] { return sessionOf(profile).config().params.join(u' '); };
    ASSERT_TRUE(params().contains(QStringLiteral("10001"))) << qPrintable(params());

    forwarding->setBindPort(10002);
    processEvents();
    EXPECT_TRUE(params().contains(QStringLiteral("10002"))) << qPrintable(params());

    auto *second = view().insert<Forwarding>();
    second->setType(ForwardingType::dynamic);
    second->setBindPort(10003);
    second->setEnabled(true);
    second->setProfile(profile);
    processEvents();
    EXPECT_TRUE(params().contains(QStringLiteral("10003"))) << qPrintable(params());

    view().deleteObject(forwarding);
    processEvents();
    EXPECT_FALSE(params().contains(QStringLiteral("10002"))) << qPrintable(params());
}

} // namespace

namespace {

// The editor saves in a context of its own and the session reads the view context's copy, which took that save in
// a merge. A profile whose stored options were empty (an imported entry without any) used to keep, in that copy,
// the empty dictionary its session's first read had put there, over every later save.
TEST_F(SessionContainerTest, EverySavedChangeOfTheOptionsReachesTheNextConnect)
{
    const QString timeout = QStringLiteral("ConnectTimeout");
    const QString keepAlive = QStringLiteral("ServerAliveInterval");
    const auto entry = [](const QString &name, std::optional<QJsonObject> options) {
        QJsonObject made{{QStringLiteral("name"), name},
                         {QStringLiteral("address"), QString(name + QStringLiteral(".example.org"))},
                         {QStringLiteral("port"), 22},
                         {QStringLiteral("user"), QStringLiteral("u")},
                         {QStringLiteral("forwardings"), QJsonArray()}};
        if (options)
            made.insert(QStringLiteral("options"), *options);
        return made;
    };
    const struct
    {
        const char *origin;
        std::function<void(const QString &name)> bring;
        // What the profile brings along and every later launch keeps.
        std::optional<QString> keptAlive;
    } origins[] = {
        {"imported without options",
         [&](const QString &name) {
             ASSERT_EQ(test::importEntries(view(), QJsonArray{entry(name, std::nullopt)}).imported, 1);
         },
         std::nullopt},
        {"imported with options",
         [&](const QString &name) {
             const QJsonObject options{{keepAlive, QStringLiteral("20")}};
             ASSERT_EQ(test::importEntries(view(), QJsonArray{entry(name, options)}).imported, 1);
         },
         QStringLiteral("20")},
        {"made by New",
         [&](const QString &name) {
             const auto editor = stack().newContext();
             addProfile(name, name + QStringLiteral(".example.org"), editor.get());
             editor->save();
         },
         QStringLiteral("15")},
    };
    // Each step is one save of the editor, followed by a connect.
    const struct
    {
        const char *step;
        std::optional<QString> value;
    } steps[] = {{"set", QStringLiteral("7")}, {"changed", QStringLiteral("9")}, {"cleared", std::nullopt}};

    makeContainer();
    for (const auto &origin : origins) {
        SCOPED_TRACE(origin.origin);
        const QString name = QString::fromLatin1(origin.origin);
        origin.bring(name);
        if (::testing::Test::HasFatalFailure())
            return;
        processEvents();
        Profile *profile = Profile::named(name, &view());
        ASSERT_TRUE(profile);
        // The tunnel ran once before it was edited, as one the user tries first.
        sessionOf(profile).connect();
        end(sessionOf(profile), 0);

        for (const auto &step : steps) {
            SCOPED_TRACE(step.step);
            const auto editor = stack().newContext();
            Profile *edited = Profile::withUUID(profile->uuid(), editor.get());
            ASSERT_TRUE(edited);
            TextDictionary options = edited->safeOptions();
            if (step.value)
                options.insert(timeout, *step.value);
            else
                options.remove(timeout);
            edited->setSafeOptions(options);
            editor->save();
            processEvents();

            sessionOf(profile).connect();
            const QStringList params = recordOf(profile).lastParams();
            end(sessionOf(profile), 0);
            const auto launched = [&](const QString &option) {
                const QStringList given = params.filter(QRegularExpression(u'^' + option + u'='));
                return given.isEmpty() ? std::nullopt : std::optional<QString>(given.last().mid(option.size() + 1));
            };
            EXPECT_EQ(launched(timeout), step.value) << qPrintable(params.join(u' '));
            EXPECT_EQ(launched(keepAlive), origin.keptAlive) << qPrintable(params.join(u' '));
            // Without a value of the profile's own, the command shows the program's bound, which the wrapper gives
            // the run beside its arguments.
            const QString shown = step.value.value_or(QString::number(defaultConnectTimeoutSeconds));
            EXPECT_TRUE(sessionOf(profile).equivalentCommand().contains(timeout + u'=' + shown))
                << qPrintable(sessionOf(profile).equivalentCommand());
        }
    }
}

} // namespace
