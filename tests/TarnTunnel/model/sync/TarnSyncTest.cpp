/*
 * Tests of TarnSync, the object that keeps a profile store in step with a shared folder by merging
 * through an ensemble. Each test gets a fresh SQLite profile stack in a temporary directory, a
 * sync object whose logger writes rolling files, and a virtual clock that drives every timer.
 * Tests start the folder service on a temporary cloud folder, send requests through syncStore and
 * advance the clock past the quiet period, latency limit, folder latency or retry interval. They
 * then check the active count, timestamps, problems, the files under TarnSyncData/events and the
 * log text. OtherMachine adds a second store and sync on the same folder for exchange tests, and
 * SaveBurstTest records when each merge starts.
 */
#include "TarnTunnel/model/sync/TarnSync.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Platform/ObjectStore/Errors.h"
#include "Platform/Sync/RollingLogSink.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "tests/support/TestSupport.h"

#include <spdlog/logger.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;
using namespace tarn;
using tarn::dispatch::ScopedVirtualClock;

namespace {

// Entity name passed to insertObject and used as the entity in the global identifier test.
const QString kProfile = QStringLiteral("Profile");

// Another machine on the same folder: its own store and synchronisation.
struct OtherMachine
{
    // Members are built in declaration order, so dir and stack exist before sync is constructed
    // and its factory can read the store path.
    explicit OtherMachine(std::shared_ptr<spdlog::logger> logger)
        : sync([this] { return SyncContainer{{{sqliteStoreType, QUrl::fromLocalFile(stack.store().path())}}, stack.storePtr()}; },
               std::move(logger))
    {
    }

    // Declared first, so it is destroyed last, after the sync and the store file inside it.
    QTemporaryDir dir;
    ProfileStack stack{dir.filePath(QStringLiteral("TarnSSH.sqlite"))};
    TarnSync sync;
};

class TarnSyncTest : public ::testing::Test
{
protected:
    ScopedVirtualClock clock; // before the object: its 10 s rule runs on this clock
    QTemporaryDir dir;
    // Created in the constructor, since the folder service needs an existing folder to leech into.
    QString cloud = dir.filePath(QStringLiteral("cloud"));
    QString logFolder = dir.filePath(QStringLiteral("Logs/Sync"));
    ProfileStack stack{dir.filePath(QStringLiteral("TarnSSH.sqlite"))};
    // Kept as a member because the factory reads it on each call, so a test can change it before
    // start.
    std::vector<StoreDescription> descriptions{
        {sqliteStoreType, QUrl::fromLocalFile(dir.filePath(QStringLiteral("TarnSSH.sqlite")))}};
    // log() reads this sink's files back, so the tests can search what the sync object logged.
    std::shared_ptr<sync::RollingLogSink> sink =
        std::make_shared<sync::RollingLogSink>(logFolder, QStringLiteral("io.tarnssh.tunnel"));
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("io.tarnssh.sync", sink);
    // A pointer so the object can be made in the constructor body, after the folder and the logger
    // level are ready.
    std::unique_ptr<TarnSync> sync;

    TarnSyncTest()
    {
        QDir().mkpath(cloud);
        // Trace level lets every message reach the files that tests search.
        logger->set_level(spdlog::level::trace);
        sync = std::make_unique<TarnSync>([this] { return SyncContainer{descriptions, stack.storePtr()}; }, logger);
    }
    // Destroys the sync object while the clock, stack and logger it uses still exist.
    ~TarnSyncTest() override { sync.reset(); }

    // Starts the folder service, then waits for the leech and for the watch thread, so later steps
    // see a settled monitor.
    void startFolder(const QString &folder)
    {
        sync->start(ServiceType::folder, QUrl::fromLocalFile(folder));
        idle();
        // The folder's watches are set on a thread of their own.
        ASSERT_TRUE(tarn::test::waitUntil([&] { return !sync->folderMonitor()->isSettingWatches(); }));
    }
    // Lets the announcements of the saves made so far arrive and their burst's quiet period pass.
    void endBurst()
    {
        tarn::test::processEvents();
        clock.advance(TarnSync::saveQuietPeriod);
    }
    // Fails the test through ASSERT_TRUE if no request is still counted by the time waitUntil
    // gives up.
    void idle() { ASSERT_TRUE(tarn::test::waitUntil([&] { return sync->activeSyncCount() == 0; })); }
    // Returns the error text the completion reports, or nullopt on success.
    std::optional<QString> runSync(bool lazy)
    {
        bool done = false;
        std::optional<QString> result;
        // The comma expression stores the result first and then marks the request done.
        sync->syncStore([&](const std::optional<QString> &e) { result = e, done = true; }, lazy);
        EXPECT_TRUE(tarn::test::waitUntil([&] { return done; }));
        return result;
    }
    // Whether the request completed before syncStore returned.
    bool completesAtOnce(bool lazy)
    {
        // Stays false if the completion runs later or reports an error, so true means an immediate
        // success.
        bool done = false;
        sync->syncStore([&](const std::optional<QString> &e) { done = !e; }, lazy);
        return done;
    }
    // Flushes first so buffered messages are in the files, then joins every file the sink lists;
    // files that fail to open are skipped.
    QString log()
    {
        logger->flush();
        QString all;
        for (const auto &name : sink->logFiles()) {
            QFile f(logFolder % u'/' % name);
            if (f.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(f.readAll());
        }
        return all;
    }
};

TEST_F(TarnSyncTest, NoServiceAndPausedCompleteAtOnceAndCountNothing)
{
    // With no service started, a request has nothing to run and finishes at once.
    EXPECT_TRUE(completesAtOnce(false));
    startFolder(cloud);
    // Starting the folder leeches, so there is an ensemble before pausing is checked.
    ASSERT_TRUE(sync->ensemble() && sync->ensemble()->isLeeched());
    std::vector<bool> syncing;
    QObject::connect(sync.get(), &TarnSync::isSyncingChanged, [&](bool on) { syncing.push_back(on); });
    sync->setPaused(true);
    // While paused, a request finishes at once, is never counted and never toggles isSyncing.
    EXPECT_TRUE(completesAtOnce(false));
    EXPECT_EQ(sync->activeSyncCount(), 0);
    EXPECT_FALSE(sync->isSyncing());
    EXPECT_TRUE(syncing.empty());
    auto context = stack.newContext();
    // Merged changes may be saved only when not paused.
    EXPECT_FALSE(sync->allowsSavingMergedChanges(*context, *context));
    sync->setPaused(false);
    EXPECT_TRUE(sync->allowsSavingMergedChanges(*context, *context));
}

TEST_F(TarnSyncTest, ALazyRequestRunsOnlyTenSecondsAfterTheLastMerge)
{
    // Before any merge the timestamp is invalid.
    EXPECT_FALSE(sync->lastSyncTimestamp().isValid()) << "never synced";
    startFolder(cloud); // a leech: it merges the folder in too
    const QDateTime created = sync->lastSyncTimestamp();
    EXPECT_TRUE(created.isValid());
    clock.advance(9900ms);
    // 9900 ms after the leech's merge, a lazy request is skipped and completes at once.
    EXPECT_TRUE(completesAtOnce(true)) << "within 10 s of creation";
    EXPECT_EQ(sync->activeSyncCount(), 0);
    clock.advance(100ms);
    // At exactly 10000 ms the lazy request runs a merge and succeeds.
    EXPECT_EQ(runSync(true), std::nullopt);
    EXPECT_EQ(sync->lastSyncTimestamp(), created.addMSecs(10000)) << "the merge sets it";
    // The new timestamp restarts the window: 9900 ms later a lazy request is skipped again.
    clock.advance(9900ms);
    EXPECT_TRUE(completesAtOnce(true));
    EXPECT_EQ(runSync(false), std::nullopt) << "a non-lazy request always runs";
}

TEST_F(TarnSyncTest, OverlappingRequestsCountUpAndSyncingEndsWithTheLast)
{
    startFolder(cloud);
    std::vector<bool> syncing;
    QObject::connect(sync.get(), &TarnSync::isSyncingChanged, [&](bool on) { syncing.push_back(on); });
    int done = 0;
    // Both requests are counted before either finishes, so the count reads 2 right away.
    sync->syncStore([&](const std::optional<QString> &) { ++done; }, false);
    sync->syncStore([&](const std::optional<QString> &) { ++done; }, false);
    EXPECT_EQ(sync->activeSyncCount(), 2);
    EXPECT_TRUE(sync->isSyncing());
    ASSERT_TRUE(tarn::test::waitUntil([&] { return done == 2; }));
    EXPECT_EQ(sync->activeSyncCount(), 0);
    EXPECT_FALSE(sync->isSyncing());
    // isSyncingChanged fires only when the count leaves zero and when it returns to zero, not once
    // per request.
    EXPECT_EQ(syncing, (std::vector<bool>{true, false}));
}

TEST_F(TarnSyncTest, FolderWithoutLocationAndICloudRecordTheServiceOnly)
{
    // Without a location the folder service is recorded but builds no ensemble or monitor, so
    // requests finish at once.
    sync->start(ServiceType::folder, std::nullopt);
    EXPECT_EQ(sync->currentServiceType(), ServiceType::folder);
    EXPECT_FALSE(sync->ensemble());
    EXPECT_FALSE(sync->folderMonitor());
    EXPECT_TRUE(completesAtOnce(false));
    sync->start(ServiceType::iCloud, std::nullopt);
    sync->start(ServiceType::iCloud, std::nullopt);
    EXPECT_EQ(sync->currentServiceType(), ServiceType::iCloud);
    EXPECT_FALSE(sync->ensemble());
    // Starting iCloud twice leaves a single availability line in the log.
    EXPECT_EQ(log().count(u"iCloud is not available on this system"_qs), 1);
}

TEST_F(TarnSyncTest, StopWithoutALeechedEnsembleResetsAtOnce)
{
    // A stop with nothing started still leaves the service at none.
    sync->stop();
    EXPECT_EQ(sync->currentServiceType(), ServiceType::none);
    // Appended after the valid description, this empty URL is the one the start picks, so no store
    // is found.
    descriptions.push_back({sqliteStoreType, QUrl()}); // the last SQLite description decides: no URL
    sync->start(ServiceType::folder, QUrl::fromLocalFile(cloud));
    EXPECT_FALSE(sync->ensemble());
    EXPECT_TRUE(log().contains(u"  Could not find proper persistent store!"_qs));
    // The monitor is created even though the ensemble could not be.
    ASSERT_TRUE(sync->folderMonitor());
    sync->stop();
    EXPECT_EQ(sync->currentServiceType(), ServiceType::none);
    EXPECT_FALSE(sync->folderMonitor());

    sync->start(ServiceType::iCloud, std::nullopt);
    sync->stop();
    EXPECT_EQ(sync->currentServiceType(), ServiceType::none);
}

// The stop must end the folder service, so the failed leech is not retried by later saves or
// requests.
TEST_F(TarnSyncTest, StopAfterAFailedLeechEndsTheFolderServiceForGood)
{
    // A folder whose parent is a regular file: the leech can never succeed.
    const QString file = dir.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    sync->start(ServiceType::folder, QUrl::fromLocalFile(file + u"/sync"_qs));
    idle();
    ASSERT_TRUE(sync->ensemble());
    ASSERT_FALSE(sync->ensemble()->isLeeched());
    ASSERT_TRUE(sync->folderMonitor());

    sync->stop();
    EXPECT_EQ(sync->currentServiceType(), ServiceType::none);
    EXPECT_FALSE(sync->folderMonitor());
    // After the stop, context saves are no longer observed, so the save below asks for nothing.
    EXPECT_FALSE(sync->observesContextSaves());
    // A save and a request afterwards start no further attempt.
    auto *p = stack.viewContext().insertObject(kProfile);
    p->setValue(key::name, u"after the stop"_qs);
    stack.viewContext().save();
    tarn::test::processEvents();
    EXPECT_TRUE(completesAtOnce(false));
    EXPECT_EQ(sync->activeSyncCount(), 0);
    // One logged failure shows that neither the save nor the request tried the leech again.
    EXPECT_EQ(log().count(u"Could not leech to store"_qs), 1);
}

TEST_F(TarnSyncTest, ALeechThatFailsIsLoggedAndTriedAgain)
{
    const QString missing = dir.filePath(QStringLiteral("not there"));
    // The folder does not exist yet, so the first leech fails.
    sync->start(ServiceType::folder, QUrl::fromLocalFile(missing));
    idle();
    ASSERT_TRUE(sync->ensemble());
    EXPECT_FALSE(sync->ensemble()->isLeeched());
    EXPECT_TRUE(log().contains(u"  Could not leech to store: "_qs));
    ASSERT_TRUE(QDir().mkpath(missing));
    // Once the folder exists, a non-lazy request tries the leech again and it succeeds.
    EXPECT_EQ(runSync(false), std::nullopt);
    EXPECT_TRUE(sync->ensemble()->isLeeched());
}

TEST_F(TarnSyncTest, AFolderNeverReachedIsReportedAndTriedAgainUntilItIs)
{
    // A folder below a regular file.
    const QString file = dir.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    const QString folder = file + u"/sync"_qs;
    std::vector<SyncProblem> problems;
    // Records every problem change, to show each value is reported once and not on each failed
    // retry.
    QObject::connect(sync.get(), &TarnSync::problemChanged, [&](SyncProblem p) { problems.push_back(p); });
    sync->start(ServiceType::folder, QUrl::fromLocalFile(folder));
    idle();
    EXPECT_EQ(sync->problem(), SyncProblem::folderUnreachable);
    EXPECT_FALSE(sync->lastSyncTimestamp().isValid()) << "a failure is no synchronisation";

    // One millisecond before the retry interval nothing runs; the last millisecond starts the
    // second attempt.
    clock.advance(TarnSync::retryInterval - 1ms);
    EXPECT_EQ(sync->activeSyncCount(), 0);
    clock.advance(1ms);
    idle();
    EXPECT_EQ(log().count(u"Could not leech to store"_qs), 2) << "tried again";
    // The second failure repeats the problem without a new problemChanged signal.
    EXPECT_EQ(sync->problem(), SyncProblem::folderUnreachable);

    // Replacing the file with a real folder lets the next retry succeed.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(folder));
    clock.advance(TarnSync::retryInterval);
    idle();
    EXPECT_TRUE(sync->ensemble()->isLeeched());
    EXPECT_EQ(sync->problem(), SyncProblem::none);
    EXPECT_TRUE(sync->lastSyncTimestamp().isValid());
    EXPECT_EQ(problems, (std::vector<SyncProblem>{SyncProblem::folderUnreachable, SyncProblem::none}));
    clock.advance(TarnSync::retryInterval * 3);
    // After a success no retry is scheduled, even across three intervals.
    EXPECT_EQ(sync->activeSyncCount(), 0) << "no retry after a success";
}

TEST_F(TarnSyncTest, AFailedMergeKeepsTheTimestamp)
{
    startFolder(cloud);
    const QDateTime before = sync->lastSyncTimestamp();
    // 20 s puts the merge well past the 10 s lazy window, though a non-lazy request would run
    // anyway.
    clock.advance(20s);
    // With the folder gone the merge fails: it reports an error and leaves the timestamp as it
    // was.
    ASSERT_TRUE(QDir(cloud).removeRecursively());
    EXPECT_TRUE(runSync(false).has_value());
    EXPECT_EQ(sync->lastSyncTimestamp(), before);
    EXPECT_TRUE(log().contains(u"  Error merging: "_qs));
}

TEST_F(TarnSyncTest, ALateDeleechOfTheOldServiceLeavesTheNewOneAlone)
{
    startFolder(cloud);
    const QString other = dir.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    // Stop and then start again at once: the old service's deleech finishes after the new start.
    sync->stop();
    sync->start(ServiceType::folder, QUrl::fromLocalFile(other));
    idle();
    tarn::test::processEvents();
    EXPECT_EQ(sync->currentServiceType(), ServiceType::folder);
    EXPECT_TRUE(sync->folderMonitor());
    // The late deleech must not reset the new service's monitor or its save observation.
    EXPECT_TRUE(sync->observesContextSaves());

    // A stop with nothing after it resets.
    sync->stop();
    ASSERT_TRUE(tarn::test::waitUntil([&] { return sync->currentServiceType() == ServiceType::none; }));
    EXPECT_FALSE(sync->folderMonitor());
    EXPECT_FALSE(sync->observesContextSaves());
    // A reset clears the service, monitor and observation but keeps the ensemble object.
    EXPECT_TRUE(sync->ensemble()) << "a reset keeps the ensemble";
}

TEST_F(TarnSyncTest, ARecordedSaveAndAFolderChangeEachStartASync)
{
    startFolder(cloud);
    const QString events = cloud % u"/TarnSyncData/events";
    // Baseline count of event files, so the check below sees exactly one new export.
    const auto before = QDir(events).entryList(QDir::Files).size();
    auto *p = stack.viewContext().insertObject(kProfile);
    p->setValue(key::name, u"saved here"_qs);
    stack.viewContext().save();
    // The save's announcement starts a burst; passing its quiet period asks for a merge that
    // exports it.
    endBurst();
    // The announcement asks for a merge, which sends the recorded save.
    ASSERT_TRUE(tarn::test::waitUntil([&] { return QDir(events).entryList(QDir::Files).size() == before + 1; }));
    idle();
    // The export itself is a change of the folder: its window ends in one more merge.
    ASSERT_TRUE(tarn::test::waitUntil([&] { return sync->folderMonitor()->isScheduled(); }));
    const QDateTime exported = sync->lastSyncTimestamp();
    // The folder window here lasts 10 s of virtual time and ends in a merge that changes the
    // timestamp.
    clock.advance(10s);
    ASSERT_TRUE(tarn::test::waitUntil([&] { return sync->lastSyncTimestamp() != exported; }));
    ASSERT_FALSE(sync->folderMonitor()->isScheduled());

    const QDateTime last = sync->lastSyncTimestamp();
    // The one-second step keeps the next timestamp distinct from the last one.
    clock.advance(1s);
    // Writing any file under events counts as a folder change and schedules a merge.
    QFile(cloud % u"/TarnSyncData/events/.incoming").open(QIODevice::WriteOnly);
    ASSERT_TRUE(tarn::test::waitUntil([&] { return sync->folderMonitor()->isScheduled(); }));
    // 9999 ms into the window nothing runs; the final 1 ms starts the merge.
    clock.advance(9999ms);
    tarn::test::processEvents();
    EXPECT_EQ(sync->activeSyncCount(), 0);
    clock.advance(1ms);
    ASSERT_TRUE(tarn::test::waitUntil([&] { return sync->lastSyncTimestamp() != last; }));
}

TEST_F(TarnSyncTest, ADeleechByTheFacilityResets)
{
    startFolder(cloud);
    const QString id = sync->ensemble()->storeIdentifier();
    // Removing this store's entry makes the facility deleech it at the next merge.
    ASSERT_TRUE(QFile::remove(cloud % u"/TarnSyncData/stores/" % id));
    // That merge fails, and the deleech resets the service to none and drops the monitor.
    EXPECT_TRUE(runSync(false).has_value());
    ASSERT_TRUE(tarn::test::waitUntil([&] { return sync->currentServiceType() == ServiceType::none; }));
    EXPECT_FALSE(sync->folderMonitor());
    // A deleech that reports an error is logged with its text.
    sync->handleDeleech(u"gone"_qs);
    EXPECT_TRUE(log().contains(u"  Failed to deleech store: gone"_qs));
}

TEST_F(TarnSyncTest, RepairDeletesOnlyObjectsWithTheRepairableCodes)
{
    using ostore::ValidationError;
    auto context = stack.newContext();
    auto *missing = context->insertObject(kProfile);
    auto *invalid = context->insertObject(kProfile);
    auto *denied = context->insertObject(kProfile);
    // Saved so the three objects exist in the store before each repair context is made.
    context->save();
    struct Case
    {
        const char *name;
        std::function<ValidationError()> error;
        int deleted;
    };
    // Per these counts, errors with codes 1570, 1550 and 1580 get their object deleted and 1600
    // does not; an error that names no object deletes nothing.
    const std::vector<Case> cases{
        {"multiple, naming none",
         [] { return ValidationError::multiple({ValidationError(1570, nullptr, {}, {}), ValidationError(1550, nullptr, {}, {})}); },
         0},
        {"multiple, two repairable and one not",
         [&] {
             return ValidationError::multiple({ValidationError(1570, missing, key::name, {}),
                                               ValidationError(1550, invalid, key::name, {}),
                                               ValidationError(1600, denied, key::name, {})});
         },
         2},
        {"single below the minimum count", [&] { return ValidationError(1580, denied, key::tags, {}); }, 1},
    };
    for (const auto &c : cases) {
        // A fresh context per case keeps one case's deletions from counting in the next.
        auto repair = stack.newContext();
        // The repair returns true in every case, whether or not it deleted anything.
        EXPECT_TRUE(sync->repairFailedMerge(*repair, c.error(), *repair)) << c.name;
        int deleted = 0;
        // Counts the objects in the repair context that the repair marked deleted.
        for (auto *o : repair->registeredObjects())
            deleted += o->isDeleted();
        EXPECT_EQ(deleted, c.deleted) << c.name;
    }
    EXPECT_TRUE(log().contains(u"  Failed to merge changes: "_qs));
}

// Saves in a burst, and the merges that send them, on the main queue's clock.
class SaveBurstTest : public TarnSyncTest
{
protected:
    // Each export adds a file here; sent() counts files beyond the baseline taken in SetUp.
    QDir events{cloud % u"/TarnSyncData/events"};
    qsizetype sent0 = 0;
    // Filled only when isSyncing turns on, so each entry is one merge's start time.
    std::vector<dispatch::Duration> mergeStarts; // since the first save
    dispatch::TimePoint t0;

    void SetUp() override
    {
        startFolder(cloud);
        sent0 = events.entryList(QDir::Files).size();
        // Taken right after the start, with no clock advance before the first save, so it is the
        // time of the first save.
        t0 = clock.clock().now();
        QObject::connect(sync.get(), &TarnSync::isSyncingChanged, [this](bool on) {
            if (on)
                mergeStarts.push_back(std::chrono::duration_cast<dispatch::Duration>(clock.clock().now() - t0));
        });
    }
    void save(int i)
    {
        auto *p = stack.viewContext().insertObject(kProfile);
        p->setValue(key::name, u"burst " % QString::number(i));
        stack.viewContext().save();
        // Delivers the save's announcement so its burst timing starts at the current virtual time.
        tarn::test::processEvents(); // its announcement
    }
    qsizetype sent() { return events.entryList(QDir::Files).size() - sent0; }
};

TEST_F(SaveBurstTest, SavesGoOutInOneMergeOnceTheyPauseForTheQuietPeriod)
{
    // Saves land at 0, 400, 800, 1200 and 1600 ms; the clock ends at 2000 ms.
    for (int i = 0; i < 5; ++i) {
        save(i);
        clock.advance(400ms);
    }
    // The clock now stands 1 ms short of the last save plus the quiet period, so nothing has
    // started.
    clock.advance(TarnSync::saveQuietPeriod - 400ms - 1ms);
    tarn::test::processEvents();
    EXPECT_EQ(sync->activeSyncCount(), 0) << "each save moves the merge on";
    EXPECT_EQ(sent(), 0);
    // At 1600 ms plus the quiet period the single merge starts and sends all five saves.
    clock.advance(1ms);
    idle();
    EXPECT_EQ(sent(), 5);
    EXPECT_EQ(mergeStarts, (std::vector<dispatch::Duration>{1600ms + TarnSync::saveQuietPeriod}));

    // A stop withdraws a merge still waiting for its burst to end.
    save(5);
    // Stopped while save 5 waits for its quiet period: the pending merge is withdrawn.
    sync->stop();
    ASSERT_TRUE(tarn::test::waitUntil([&] { return sync->currentServiceType() == ServiceType::none; }));
    // Even past the latency limit no second merge starts.
    clock.advance(TarnSync::saveLatencyLimit);
    tarn::test::processEvents();
    EXPECT_EQ(mergeStarts.size(), 1u);
    EXPECT_EQ(sync->activeSyncCount(), 0);
}

TEST_F(SaveBurstTest, AStreamOfSavesIsSentAtTheLatencyLimit)
{
    // A save every half second never leaves the quiet period: the limit sends them all the same.
    for (int i = 0; i < 21; ++i) {
        // Saves come every 500 ms, never leaving the quiet period; waiting out each merge keeps
        // them from overlapping the next save.
        save(i);
        clock.advance(500ms);
        if (sync->activeSyncCount() > 0)
            idle();
    }
    EXPECT_EQ(mergeStarts, (std::vector<dispatch::Duration>{TarnSync::saveLatencyLimit, 2 * TarnSync::saveLatencyLimit}));
    // Merges start at one and two latency limits; the last save is still waiting, so 20 of 21 have
    // been sent.
    EXPECT_EQ(sent(), 20);
}

TEST_F(SaveBurstTest, ASaveWhileItsMergeRunsGetsAMergeAfterIt)
{
    // Saved as the merge starts: the announcement comes before the merge has finished.
    bool savedDuring = false;
    // Connected after SetUp's handler, so the merge's start time is recorded before this save is
    // made.
    QObject::connect(sync.get(), &TarnSync::isSyncingChanged, [&](bool on) {
        // std::exchange lets only the first merge start trigger a save.
        if (on && !std::exchange(savedDuring, true))
            save(1);
    });
    save(0);
    clock.advance(TarnSync::saveQuietPeriod);
    tarn::test::processEvents();
    // The second save must wait for the running merge instead of starting one beside it.
    EXPECT_LE(sync->activeSyncCount(), 1) << "merges never overlap";
    idle();
    ASSERT_TRUE(savedDuring);
    clock.advance(TarnSync::saveQuietPeriod);
    idle();
    // The save made as the first merge started has its quiet period end at twice the period,
    // starting the second merge.
    EXPECT_EQ(mergeStarts, (std::vector<dispatch::Duration>{TarnSync::saveQuietPeriod, 2 * TarnSync::saveQuietPeriod}));
    EXPECT_EQ(sent(), 2);
}

TEST_F(TarnSyncTest, TwoMachinesShareProfilesForwardingsAndTagsThroughTheFolder)
{
    // Shares the logger, so the other machine's messages also land in log().
    OtherMachine machine(logger);
    ProfileStack &otherStack = machine.stack;
    TarnSync &other = machine.sync;
    startFolder(cloud);

    auto &view = stack.viewContext();
    auto *profile = view.insert<Profile>();
    profile->setName(u"db"_qs);
    auto *forwarding = view.insert<Forwarding>();
    forwarding->setValue(key::targetPort, qint64(5432));
    forwarding->setToOne(key::profile, profile);
    auto *tag = view.insert<Tag>();
    tag->setName(u"work"_qs);
    profile->addTo(key::tags, tag);
    const QDir events(cloud % u"/TarnSyncData/events");
    const auto before = events.entryList(QDir::Files).size();
    view.save();
    // The quiet period ends, and the merge it asks for exports the three new objects.
    endBurst();
    // The save is sent by the merge it asks for.
    ASSERT_TRUE(tarn::test::waitUntil([&] { return events.entryList(QDir::Files).size() == before + 1; }));
    idle();

    // The other machine leeches only now, so its first merge imports what is already in the
    // folder.
    other.start(ServiceType::folder, QUrl::fromLocalFile(cloud));
    ASSERT_TRUE(tarn::test::waitUntil([&] { return other.activeSyncCount() == 0; }));
    // The leech merged into the other machine's view context.
    ASSERT_TRUE(tarn::test::waitUntil([&] { return otherStack.viewContext().count(Profile::fetchRequest()) == 1; }));
    auto *copy = static_cast<Profile *>(otherStack.viewContext().fetch(Profile::fetchRequest()).front());
    EXPECT_EQ(copy->name(), u"db");
    // The copy keeps the same global identifier, so both machines treat it as one profile.
    EXPECT_EQ(copy->globalIdentifier(), profile->globalIdentifier());
    ASSERT_EQ(copy->forwardings().size(), 1u);
    EXPECT_EQ(stored::integer(*copy->forwardings().front(), key::targetPort), 5432);
    ASSERT_EQ(copy->toMany(key::tags).size(), 1u);
    EXPECT_EQ(stored::text(*copy->toMany(key::tags).front(), key::name), u"work");

    // The rename on the other machine goes out through its own save, burst and merge.
    copy->setName(u"db-renamed"_qs);
    const auto sent = events.entryList(QDir::Files).size();
    otherStack.viewContext().save();
    endBurst();
    ASSERT_TRUE(tarn::test::waitUntil([&] { return events.entryList(QDir::Files).size() == sent + 1; }));
    ASSERT_TRUE(tarn::test::waitUntil([&] { return other.activeSyncCount() == 0; }));
    // A merge here imports the rename into the original profile object.
    EXPECT_EQ(runSync(false), std::nullopt);
    ASSERT_TRUE(tarn::test::waitUntil([&] { return profile->name() == u"db-renamed"; }));
}

TEST_F(TarnSyncTest, AFolderChangeSeenDuringThePauseIsMergedWhenItEnds)
{
    OtherMachine machine(logger);
    ProfileStack &otherStack = machine.stack;
    TarnSync &other = machine.sync;
    startFolder(cloud);
    other.start(ServiceType::folder, QUrl::fromLocalFile(cloud));
    ASSERT_TRUE(tarn::test::waitUntil([&] { return other.activeSyncCount() == 0; }));

    // Paused before the other machine saves, so its change arrives while no merge may run.
    sync->setPaused(true);
    // The other machine adds a profile; the folder's change reaches this one while it is paused.
    otherStack.viewContext().insert<Profile>()->setName(u"imported"_qs);
    otherStack.viewContext().save();
    endBurst();
    ASSERT_TRUE(tarn::test::waitUntil([&] { return other.activeSyncCount() == 0 && !other.isSyncing(); }));
    ASSERT_TRUE(tarn::test::waitUntil([&] { return sync->folderMonitor()->isScheduled(); }));
    // The folder window ends during the pause and clears the schedule without running a merge.
    clock.advance(TarnSync::folderLatency);
    EXPECT_FALSE(sync->folderMonitor()->isScheduled());
    tarn::test::processEvents();
    EXPECT_EQ(sync->activeSyncCount(), 0);
    EXPECT_EQ(stack.viewContext().count(Profile::fetchRequest()), 0);

    // No further change of the folder: the end of the pause alone brings the profile.
    sync->setPaused(false);
    ASSERT_TRUE(tarn::test::waitUntil([&] { return stack.viewContext().count(Profile::fetchRequest()) == 1; }));
}

TEST_F(TarnSyncTest, GlobalIdentifiersAreTheUuidTextsInOrder)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    // Ids come in input order; the second entry has no uuid.
    const QStringList ids = sync->globalIdentifiers({{{kProfile, 1}, {{key::uuid, a}}},
                                                     {{kProfile, 2}, {}},
                                                     {{kProfile, 3}, {{key::uuid, b}}}});
    // Each uuid becomes uppercase text without braces, and a missing uuid becomes an empty string.
    EXPECT_EQ(ids, (QStringList{a.toString(QUuid::WithoutBraces).toUpper(), QString(),
                                b.toString(QUuid::WithoutBraces).toUpper()}));
}

} // namespace

namespace {

// A merge that deletes profiles: only one the user saved or closed here within the last minute is named; one still
// open in an editor is the editor's to tell; an older or never edited one goes quietly.
TEST_F(TarnSyncTest, AMergeThatDeletesAProfileEditedHereLatelyNamesIt)
{
    OtherMachine machine(logger);
    startFolder(cloud);
    auto &view = stack.viewContext();
    std::map<QString, QUuid> uuids;
    for (const QString &name : {u"old"_qs, u"recent"_qs, u"open"_qs, u"untouched"_qs}) {
        auto *profile = view.insert<Profile>();
        profile->setName(name);
        uuids[name] = profile->uuid();
    }
    view.save();
    endBurst();
    idle();
    machine.sync.start(ServiceType::folder, QUrl::fromLocalFile(cloud));
    ASSERT_TRUE(tarn::test::waitUntil([&] { return machine.stack.viewContext().count(Profile::fetchRequest()) == 4; }));

    QStringList named;
    QObject::connect(sync.get(), &TarnSync::editedProfileDeleted, [&](const QString &name) { named << name; });
    sync->noteEditing(uuids[u"old"_qs], u"old"_qs, true);
    sync->noteEditing(uuids[u"old"_qs], u"old"_qs, false);
    clock.advance(31s);
    sync->noteEditing(uuids[u"recent"_qs], u"recent"_qs, true);
    // The name given at the close is the one reported, not the one at opening.
    sync->noteEditing(uuids[u"recent"_qs], u"recent as saved"_qs, false);
    sync->noteEditing(uuids[u"open"_qs], u"open"_qs, true);
    clock.advance(30s);

    // The other machine deletes all four profiles and sends the deletion through its own merge.
    for (ostore::ManagedObject *profile : machine.stack.viewContext().fetch(Profile::fetchRequest()))
        machine.stack.viewContext().deleteObject(profile);
    machine.stack.viewContext().save();
    bool sent = false;
    machine.sync.syncStore([&](const std::optional<QString> &) { sent = true; }, false);
    ASSERT_TRUE(tarn::test::waitUntil([&] { return sent; }));
    // Merging here applies the deletion; only recent is named, since old is over a minute past,
    // open is still open and untouched was never noted.
    EXPECT_EQ(runSync(false), std::nullopt);
    ASSERT_TRUE(tarn::test::waitUntil([&] { return view.count(Profile::fetchRequest()) == 0; }));
    tarn::test::processEvents();
    EXPECT_EQ(named, QStringList{u"recent as saved"_qs});
}

} // namespace
