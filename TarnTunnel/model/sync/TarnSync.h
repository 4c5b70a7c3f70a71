#pragma once

#include "Misc/Dispatch/Timer.h"
#include "Platform/Sync/DirectoryMonitor.h"
#include "Platform/Sync/Ensemble.h"
#include "TarnTunnel/model/TarnPreferences.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace spdlog {
class logger;
}

namespace tarn {

// What keeps synchronisation from working now: the folder is not there (or not a folder), a call on it has not
// returned for stallLimit, or the last synchronisation failed otherwise.
enum class SyncProblem { none, folderUnreachable, folderNotAnswering, failed };

// What the user reads when a merge deletes a profile they changed: `name` as they last saw it.
QString editedProfileDeletedMessage(const QString &name);

// Where synchronisation goes: the preferences' setting.
using ServiceType = TarnPreferences::ServiceType;

// One store the profile container opens: its kind ("SQLite", ...) and file.
struct StoreDescription
{
    QString type;
    QUrl url;
};
inline const QString sqliteStoreType = QStringLiteral("SQLite");

// What synchronisation needs of the profile store's container.
struct SyncContainer
{
    std::vector<StoreDescription> storeDescriptions;
    std::shared_ptr<ostore::Store> store;
};

// Keeps the profile store in step with the user's other machines through a shared folder: chooses the service,
// decides when one synchronisation runs, answers the facility's questions and writes the sync log. Everything but
// the facility's questions runs on the main thread.
class TarnSync : public QObject, public sync::EnsembleDelegate
{
    Q_OBJECT
    Q_PROPERTY(QDateTime lastSyncTimestamp READ lastSyncTimestamp NOTIFY lastSyncTimestampChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)

public:
    using Completion = sync::Completion;
    using ContainerSource = std::function<SyncContainer()>;

    static constexpr auto folderLatency = std::chrono::seconds(10);
    static constexpr auto lazyInterval = std::chrono::seconds(10);
    // Recorded saves go out in bursts: one merge once saves have paused for the quiet period, or at the latest the
    // latency limit after the first save it sends; a save during that merge gets a merge of its own after it.
    static constexpr auto saveQuietPeriod = std::chrono::seconds(1);
    static constexpr auto saveLatencyLimit = std::chrono::seconds(5);
    static inline const QString ensembleIdentifier = QStringLiteral("TarnSyncData");
    // A synchronisation that has not ended after this long is taken to wait on a folder that does not answer.
    static constexpr auto stallLimit = std::chrono::seconds(5);
    // After a failed synchronisation another is tried this much later, until one succeeds.
    static constexpr auto retryInterval = std::chrono::seconds(30);

    // A profile the user saved, or had open in an editor, this recently is theirs to hear about when a merge from
    // another machine deletes it.
    static constexpr auto recentEditWindow = std::chrono::minutes(1);

    // The instance of the run, over the profile store and the app-group container's sync log folder.
    static TarnSync &shared();

    TarnSync(ContainerSource container, std::shared_ptr<spdlog::logger> logger, QObject *parent = nullptr);
    ~TarnSync() override;

    void start(ServiceType service, const std::optional<QUrl> &location);
    // Ends the current service: a leeched store is deleeched first and reset when that completes; anything else is
    // reset at once.
    void stop();
    void syncStore(Completion completion, bool lazy);

    ServiceType currentServiceType() const { return m_currentServiceType; }
    // Invalid until a merge has succeeded.
    QDateTime lastSyncTimestamp() const { return m_lastSyncTimestamp; }
    SyncProblem problem() const { return m_problem; }
    bool isSyncing() const { return m_isSyncing; }
    bool paused() const { return m_paused; }
    // A synchronisation asked for while paused, or merged changes held back by the pause, run once it ends.
    void setPaused(bool paused);
    qint64 activeSyncCount() const { return m_activeSyncCount; }
    const std::optional<QString> &iCloudContainerIdentifier() const { return m_iCloudContainerIdentifier; }
    sync::Ensemble *ensemble() const { return m_ensemble.get(); }
    sync::DirectoryMonitor *folderMonitor() const { return m_folderMonitor.get(); }
    bool observesContextSaves() const { return bool(m_didSaveObserver); }

    // The editor tells which profile it shows (`open`) and when it lets go of it (saved or not): a merge that deletes
    // one of these while its editor shows, or within recentEditWindow after, is announced by editedProfileDeleted()
    // unless an editor still shows it (the editor says it itself).
    void noteEditing(const QUuid &profile, const QString &name, bool open);

    // The facility's questions.
    bool allowsSavingMergedChanges(ostore::Context &saving, ostore::Context &repair) override;
    bool repairFailedMerge(ostore::Context &saving, const ostore::ValidationError &error,
                           ostore::Context &repair) override;
    void mergeIntoViewContext(const ostore::SaveNotification &notification) override;
    void handleDeleech(const std::optional<QString> &error) override;
    QStringList globalIdentifiers(const std::vector<sync::ObjectSnapshot> &objects) override;

Q_SIGNALS:
    void lastSyncTimestampChanged(const QDateTime &timestamp);
    void isSyncingChanged(bool syncing);
    void pausedChanged(bool paused);
    void problemChanged(tarn::SyncProblem problem);
    // A merge from another machine changed the view context; `notification` is that merge's save.
    void mergedFromElsewhere(const tarn::ostore::SaveNotification &notification);
    // A merge deleted a profile the user saved or had open within recentEditWindow; `name` as the user last saw it.
    void editedProfileDeleted(const QString &name);

private:
    void reset();
    void setLastSyncTimestamp(const QDateTime &timestamp);
    void setProblem(SyncProblem problem);
    // One operation of the facility begins or ends: watches for a folder that does not answer, and after a failure
    // schedules the retry.
    void operationStarted();
    void operationEnded(const std::optional<QString> &error);
    void watchForStall();
    void changeActiveSyncCount(int by);
    QDateTime now() const; // the wall time, moved on by the main queue's clock
    void requestSync();
    void saveRecorded();
    void scheduleSaveMerge();
    void mergeSaves();
    void announceDeletedEdits(const ostore::SaveNotification &notification);

    ServiceType m_currentServiceType = ServiceType::none;
    QDateTime m_lastSyncTimestamp;
    QDateTime m_lazyFrom; // the lazy rule's start: the creation, then each successful merge
    SyncProblem m_problem = SyncProblem::none;
    int m_operations = 0; // of the facility, running or queued
    dispatch::Timer m_stallTimer;
    dispatch::Timer m_retryTimer;
    bool m_missedWhilePaused = false;
    std::atomic<bool> m_heldBackByPause = false; // set on the facility's queue
    bool m_isSyncing = false;
    bool m_paused = false;
    std::atomic<bool> m_pausedMirror = false; // what the facility's queue reads
    qint64 m_activeSyncCount = 0;
    std::optional<QString> m_iCloudContainerIdentifier;
    std::shared_ptr<spdlog::logger> m_logger;
    QMetaObject::Connection m_didSaveObserver;
    std::unique_ptr<sync::Ensemble> m_ensemble;
    std::shared_ptr<sync::DirectoryMonitor> m_folderMonitor;

    ContainerSource m_container;
    std::shared_ptr<ostore::Store> m_store;
    QDateTime m_wallAtCreation;
    dispatch::TimePoint m_clockAtCreation;
    quint64 m_generation = 0; // a start or reset begins a new one; late completions of older ones change nothing
    bool m_iCloudLogged = false;
    // Saves not yet sent by a merge of the saves: since when, the merge waiting for the burst to end, and whether
    // one runs.
    std::optional<dispatch::TimePoint> m_firstUnsentSave;
    dispatch::Timer m_saveMergeTimer;
    bool m_savesMerging = false;
    struct RecentEdit
    {
        QString name;
        int openEditors = 0;
        dispatch::TimePoint lastSeen;
    };
    QHash<QUuid, RecentEdit> m_recentEdits;
};

} // namespace tarn
