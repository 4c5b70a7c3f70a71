#include "TarnTunnel/model/sync/TarnSync.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/ShownText.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/MirrowenSyncable.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/sync/SyncLog.h"

#include <spdlog/logger.h>

#include <QPointer>

#include <algorithm>

namespace tarn {

using namespace ostore;

namespace {

std::string text(const QString &message)
{
    return message.toStdString();
}

} // namespace

QString editedProfileDeletedMessage(const QString &name)
{
    // The name came from another machine: shown by the display rule.
    return formatted(localized("profile.deleted-elsewhere.edited"), {isolatedText(name)});
}

TarnSync &TarnSync::shared()
{
    // Kept for the whole run: the facility's queue must not be torn down while the program exits.
    static TarnSync *instance = new TarnSync(
        [] {
            auto &stack = ProfileStack::shared();
            return SyncContainer{{{sqliteStoreType, QUrl::fromLocalFile(stack.store().path())}}, stack.storePtr()};
        },
        makeSyncLogger(AppGroupContainer::shared().syncLogDirectoryURL().toLocalFile()));
    return *instance;
}

TarnSync::TarnSync(ContainerSource container, std::shared_ptr<spdlog::logger> logger, QObject *parent)
    : QObject(parent),
      m_logger(std::move(logger)),
      m_container(std::move(container)),
      m_wallAtCreation(QDateTime::currentDateTimeUtc()),
      m_clockAtCreation(dispatch::MainQueue::clock().now())
{
    m_lazyFrom = m_wallAtCreation;
}

TarnSync::~TarnSync()
{
    reset();
    m_ensemble.reset();
}

QDateTime TarnSync::now() const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(dispatch::MainQueue::clock().now()
                                                                               - m_clockAtCreation);
    return m_wallAtCreation.addMSecs(elapsed.count());
}

void TarnSync::requestSync()
{
    dispatch::MainQueue::async([self = QPointer<TarnSync>(this)] {
        if (self)
            self->syncStore({}, false);
    });
}

void TarnSync::saveRecorded()
{
    if (!m_firstUnsentSave)
        m_firstUnsentSave = dispatch::MainQueue::clock().now();
    if (!m_savesMerging)
        scheduleSaveMerge();
}

void TarnSync::scheduleSaveMerge()
{
    // Each save of a burst moves the merge on by the quiet period, but never past the latency limit.
    const auto untilLimit = std::chrono::duration_cast<dispatch::Duration>(*m_firstUnsentSave + saveLatencyLimit
                                                                          - dispatch::MainQueue::clock().now());
    const auto delay = std::clamp(untilLimit, dispatch::Duration(0), dispatch::Duration(saveQuietPeriod));
    m_saveMergeTimer.startOneShot(delay, [this] { mergeSaves(); });
}

void TarnSync::mergeSaves()
{
    m_firstUnsentSave.reset();
    m_savesMerging = true;
    syncStore([self = QPointer<TarnSync>(this)](const std::optional<QString> &) {
        if (!self)
            return;
        self->m_savesMerging = false;
        if (self->m_firstUnsentSave)
            self->scheduleSaveMerge();
    }, false);
}

void TarnSync::start(ServiceType service, const std::optional<QUrl> &location)
{
    dispatch::MainQueue::assertCurrent("TarnSync::start");
    ++m_generation;
    m_currentServiceType = service;
    // What the old service's operations found is theirs.
    m_operations = 0;
    m_stallTimer.stop();
    m_retryTimer.stop();
    setProblem(SyncProblem::none);
    if (service == ServiceType::none)
        return;
    if (service == ServiceType::iCloud) {
        // There is no iCloud here; the service is recorded and nothing is set up.
        if (!std::exchange(m_iCloudLogged, true))
            m_logger->info("iCloud is not available on this system");
        return;
    }
    if (!location)
        return;
    const QString cloudRoot = location->toLocalFile();
    if (m_folderMonitor)
        m_folderMonitor->cancel();
    m_folderMonitor = std::make_shared<sync::DirectoryMonitor>(*location, folderLatency);
    // Other machines' events land two levels down.
    m_folderMonitor->setAlsoWatched({ensembleIdentifier, ensembleIdentifier % u"/events"});
    m_folderMonitor->startMonitoring([self = QPointer<TarnSync>(this)](sync::DirectoryMonitor &) {
        if (self)
            self->requestSync();
    });

    const SyncContainer container = m_container();
    std::optional<QUrl> storeURL;
    for (const auto &description : container.storeDescriptions) {
        if (description.type == sqliteStoreType)
            storeURL = description.url.isEmpty() ? std::nullopt : std::optional(description.url);
    }
    if (!storeURL || !container.store) {
        m_logger->critical("Could not find proper persistent store!");
        return;
    }
    m_store = container.store;
    // The old ensemble gives the store's save hook back before the new one takes it; its work may be stuck on a
    // folder that does not answer, and is not waited for.
    sync::Ensemble::release(std::move(m_ensemble));
    try {
        m_ensemble = std::make_unique<sync::Ensemble>(ensembleIdentifier, m_store, cloudRoot, this);
    } catch (const std::exception &e) {
        m_logger->critical("Could not set up synchronisation: {}", e.what());
        return;
    }
    m_ensemble->setDiagnostics([logger = m_logger](const QString &message) { logger->error(text(message)); });
    QObject::disconnect(m_didSaveObserver);
    m_didSaveObserver = connect(m_ensemble.get(), &sync::Ensemble::contextSaved, this, &TarnSync::saveRecorded);
    syncStore({}, false);
}

void TarnSync::reset()
{
    dispatch::MainQueue::assertCurrent("TarnSync::reset");
    m_currentServiceType = ServiceType::none;
    if (m_folderMonitor) {
        m_folderMonitor->cancel();
        m_folderMonitor.reset();
    }
    if (m_didSaveObserver) {
        QObject::disconnect(m_didSaveObserver);
        m_didSaveObserver = {};
    }
    // A merge still running finishes and clears its own mark.
    m_saveMergeTimer.stop();
    m_firstUnsentSave.reset();
    m_stallTimer.stop();
    m_retryTimer.stop();
    m_operations = 0;
    m_missedWhilePaused = false;
    setProblem(SyncProblem::none);
}

void TarnSync::stop()
{
    dispatch::MainQueue::assertCurrent("TarnSync::stop");
    if (!m_ensemble || !m_ensemble->isLeeched()) {
        // Nothing to deleech (no store, a failed or pending leech, iCloud): the monitor and the save observer of
        // the old service must still go, or it would go on trying to sync after the user turned it off.
        reset();
        return;
    }
    const quint64 generation = m_generation;
    m_ensemble->deleech([self = QPointer<TarnSync>(this), logger = m_logger, generation](const std::optional<QString> &error) {
        if (error)
            logger->critical("Failed to deleech store: {}", text(*error));
        // A start since then belongs to the new service and stays.
        if (self && self->m_generation == generation)
            self->reset();
    });
}

void TarnSync::syncStore(Completion completion, bool lazy)
{
    dispatch::MainQueue::assertCurrent("TarnSync::syncStore");
    auto finish = [](const Completion &c, const std::optional<QString> &error) {
        if (c)
            c(error);
    };
    if (m_currentServiceType == ServiceType::none)
        return finish(completion, std::nullopt);
    if (m_paused) {
        m_missedWhilePaused = true;
        return finish(completion, std::nullopt);
    }
    if (lazy && m_lazyFrom.msecsTo(now()) < std::chrono::milliseconds(lazyInterval).count())
        return finish(completion, std::nullopt);
    if (!m_ensemble)
        return finish(completion, std::nullopt);
    changeActiveSyncCount(+1);
    operationStarted();
    auto self = QPointer<TarnSync>(this);
    const quint64 generation = m_generation;
    // Only the service that started it reports on the folder: a late end of an old one changes nothing.
    auto ended = [self, generation](const std::optional<QString> &error) {
        if (!self)
            return;
        self->changeActiveSyncCount(-1);
        if (self->m_generation == generation)
            self->operationEnded(error);
    };
    if (!m_ensemble->isLeeched()) {
        // A leech merges the folder in as well: its success counts as a synchronisation.
        m_ensemble->leech([self, ended, logger = m_logger, completion, finish](const std::optional<QString> &error) {
            if (error)
                logger->critical("Could not leech to store: {}", text(*error));
            else if (self)
                self->setLastSyncTimestamp(self->now());
            ended(error);
            finish(completion, error);
        });
        return;
    }
    m_ensemble->merge([self, ended, logger = m_logger, completion, finish](const std::optional<QString> &error) {
        if (error) {
            logger->error("Error merging: {}", text(*error));
        } else if (self) {
            self->m_lazyFrom = self->now();
            self->setLastSyncTimestamp(self->m_lazyFrom);
        }
        ended(error);
        finish(completion, error);
    });
}

void TarnSync::operationStarted()
{
    if (m_operations++ == 0)
        watchForStall();
}

void TarnSync::watchForStall()
{
    m_stallTimer.startOneShot(stallLimit, [this] {
        // Logged once per stall; the operation goes on waiting, and its end clears the problem.
        if (m_problem != SyncProblem::folderNotAnswering && m_ensemble)
            m_logger->error("The sync folder {} does not answer", text(m_ensemble->cloudRoot()));
        setProblem(SyncProblem::folderNotAnswering);
    });
}

void TarnSync::operationEnded(const std::optional<QString> &error)
{
    m_operations = std::max(0, m_operations - 1);
    // The next operation in the queue gets its own time.
    if (m_operations > 0)
        watchForStall();
    else
        m_stallTimer.stop();
    if (!error) {
        m_retryTimer.stop();
        setProblem(SyncProblem::none);
        return;
    }
    setProblem(m_ensemble && !m_ensemble->isFolderReachable() ? SyncProblem::folderUnreachable : SyncProblem::failed);
    if (!m_retryTimer.isActive())
        m_retryTimer.startOneShot(retryInterval, [this] { syncStore({}, false); });
}

void TarnSync::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    m_pausedMirror = paused;
    Q_EMIT pausedChanged(paused);
    if (!paused && (std::exchange(m_missedWhilePaused, false) | m_heldBackByPause.exchange(false)))
        requestSync();
}

void TarnSync::setProblem(SyncProblem problem)
{
    if (m_problem == problem)
        return;
    m_problem = problem;
    Q_EMIT problemChanged(problem);
}

void TarnSync::setLastSyncTimestamp(const QDateTime &timestamp)
{
    m_lastSyncTimestamp = timestamp;
    Q_EMIT lastSyncTimestampChanged(timestamp);
}

void TarnSync::changeActiveSyncCount(int by)
{
    m_activeSyncCount += by;
    if (m_activeSyncCount == 1 && !m_isSyncing) {
        m_isSyncing = true;
        Q_EMIT isSyncingChanged(true);
    } else if (m_activeSyncCount == 0 && m_isSyncing) {
        m_isSyncing = false;
        Q_EMIT isSyncingChanged(false);
    }
}

bool TarnSync::allowsSavingMergedChanges(Context &, Context &)
{
    // Read from a mirror, not by waiting on the main thread, which may itself be waiting for this queue. What the
    // pause holds back is merged once it ends.
    if (!m_pausedMirror)
        return true;
    m_heldBackByPause = true;
    return false;
}

bool TarnSync::repairFailedMerge(Context &, const ValidationError &error, Context &repair)
{
    m_logger->error("Failed to merge changes: {}", text(error.message()));
    std::vector<std::pair<ObjectID, int>> invalid;
    if (error.code() == ValidationError::MultipleErrors) {
        for (const auto &detail : error.detailed()) {
            if (detail.object())
                invalid.emplace_back(detail.object()->objectID(), detail.code());
        }
    } else if (error.object()) {
        invalid.emplace_back(error.object()->objectID(), error.code());
    }
    for (const auto &[id, code] : invalid) {
        ManagedObject *object = nullptr;
        try {
            object = repair.existingObject(id);
        } catch (const StoreError &e) {
            m_logger->error("Failed to retrieve invalid object: {}", text(e.message()));
            continue;
        }
        if (code == ValidationError::MissingMandatory || code == ValidationError::InvalidValue
            || code == ValidationError::TooFewMembers)
            repair.deleteObject(object);
    }
    return true;
}

void TarnSync::mergeIntoViewContext(const SaveNotification &notification)
{
    dispatch::MainQueue::async([self = QPointer<TarnSync>(this), notification] {
        if (!self || !self->m_store)
            return;
        self->m_store->viewContext().mergeChanges(notification);
        Q_EMIT self->mergedFromElsewhere(notification);
        self->announceDeletedEdits(notification);
    });
}

void TarnSync::noteEditing(const QUuid &profile, const QString &name, bool open)
{
    dispatch::MainQueue::assertCurrent("TarnSync::noteEditing");
    const dispatch::TimePoint now = dispatch::MainQueue::clock().now();
    // What has aged out of the window goes, so that the record stays as small as what was edited lately.
    for (auto edit = m_recentEdits.begin(); edit != m_recentEdits.end();) {
        if (edit->openEditors == 0 && now - edit->lastSeen > recentEditWindow)
            edit = m_recentEdits.erase(edit);
        else
            ++edit;
    }
    RecentEdit &edit = m_recentEdits[profile];
    edit.name = name;
    edit.lastSeen = now;
    edit.openEditors = std::max(0, edit.openEditors + (open ? 1 : -1));
}

void TarnSync::announceDeletedEdits(const SaveNotification &notification)
{
    const dispatch::TimePoint now = dispatch::MainQueue::clock().now();
    for (const ObjectChange &change : notification.deleted) {
        if (change.id.entity != Profile::entityName())
            continue;
        const Value value = change.values.value(key::uuid);
        const auto *uuid = std::get_if<QUuid>(&value);
        if (!uuid)
            continue;
        const auto edit = m_recentEdits.constFind(*uuid);
        if (edit == m_recentEdits.cend())
            continue;
        const RecentEdit seen = *edit;
        m_recentEdits.erase(edit);
        // The open editor says it itself; the log keeps it in either case.
        const bool open = seen.openEditors > 0;
        if (open || now - seen.lastSeen <= recentEditWindow)
            m_logger->warn("{}", text(editedProfileDeletedMessage(seen.name)));
        if (!open && now - seen.lastSeen <= recentEditWindow)
            Q_EMIT editedProfileDeleted(seen.name);
    }
}

void TarnSync::handleDeleech(const std::optional<QString> &error)
{
    if (error)
        m_logger->critical("Failed to deleech store: {}", text(*error));
    reset();
}

QStringList TarnSync::globalIdentifiers(const std::vector<sync::ObjectSnapshot> &objects)
{
    QStringList ids;
    for (const auto &object : objects) {
        const Value value = object.value(key::uuid);
        const auto *uuid = std::get_if<QUuid>(&value);
        ids << globalIdentifier(uuid && !uuid->isNull() ? std::optional(*uuid) : std::nullopt);
    }
    return ids;
}

} // namespace tarn
