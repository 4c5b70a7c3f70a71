// The engine behind Ensemble, shared by the files that implement it: its state, the steps of its operations and
// the pieces of event bodies they have in common. Not for use outside the facility.

#pragma once

#include "Platform/Sync/Ensemble.h"
#include "Platform/Sync/SharedFolder.h"
#include "Platform/Sync/WorkingData.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

struct sqlite3;

namespace tarn::sync {

using Key = std::pair<QString, QString>; // (entity, global identifier)

inline QByteArray toJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QJsonObject upsert(const QString &entity, const QString &gid, const QJsonObject &attrs, const QJsonObject &toOne,
                          const QJsonObject &members)
{
    return QJsonObject{{QStringLiteral("entity"), entity}, {QStringLiteral("id"), gid},
                       {QStringLiteral("op"), QStringLiteral("upsert")}, {QStringLiteral("attrs"), attrs},
                       {QStringLiteral("toOne"), toOne}, {QStringLiteral("members"), members}};
}

inline QJsonObject deletion(const QString &entity, const QString &gid)
{
    return QJsonObject{{QStringLiteral("entity"), entity}, {QStringLiteral("id"), gid},
                       {QStringLiteral("op"), QStringLiteral("delete")}};
}

// A to-one value as it travels: the target's global identifier, or null.
inline QJsonValue reference(const WorkingData &wd, const ostore::Value &value)
{
    const auto *target = std::get_if<ostore::ObjectID>(&value);
    const QString gid = target && !target->isNull() ? wd.globalIdentifier(target->entity, target->key) : QString();
    return gid.isEmpty() ? QJsonValue() : QJsonValue(gid);
}

inline QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Whether `a` counts at least every revision `b` counts.
inline bool covers(const QHash<QString, qint64> &a, const QHash<QString, qint64> &b)
{
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        if (it.value() > a.value(it.key()))
            return false;
    }
    return true;
}

// The next Lamport count: above every count this store has written or seen.
inline qint64 nextCount(const WorkingData &wd)
{
    return std::max(wd.metaNumber(QStringLiteral("lamport")), wd.metaNumber(QStringLiteral("seen"))) + 1;
}

// Meta keys of the record of what this store has published.
inline const QString kPublishedKnown = QStringLiteral("publishedKnown");      // "1" once the record is kept
inline const QString kPublishedRevision = QStringLiteral("publishedRevision"); // the highest revision in the folder

struct Ensemble::Engine
{
    // What one merge applies, written with its save (or on its own when nothing in the store changed).
    struct Book
    {
        Engine *engine = nullptr;
        qint64 expectedRevision = 0;
        std::map<QString, std::pair<Key, std::pair<QString, Stamp>>> stamps; // key -> ((entity,gid),(property,stamp))
        std::map<QString, MemberWrite> members;
        std::map<Key, Stamp> tombstones;
        std::map<Key, qint64> created; // objects this merge inserted
        std::vector<std::pair<QString, qint64>> applied;
        std::vector<std::pair<QString, QHash<QString, qint64>>> baselines; // file name, coverage
        qint64 maxSeen = 0;
        Stamp newest;
        std::optional<ostore::SaveNotification> saved;

        void note(const Stamp &s)
        {
            if (newest < s)
                newest = s;
        }
    };
    static thread_local Book *currentBook;
    static thread_local bool recordedSave;

    QString identifier;
    std::shared_ptr<ostore::Store> store;
    SharedFolder folder;
    std::atomic<EnsembleDelegate *> delegate;
    std::shared_ptr<ostore::Context> context; // the worker
    sqlite3 *db = nullptr;                    // the facility's own connection
    std::atomic<bool> leeched = false;
    std::atomic<bool> reachable = true; // what the last operation found of the folder
    mutable std::mutex mutex;
    QString storeId;
    int baselineThreshold = 200;
    std::chrono::seconds grace = std::chrono::hours(24 * 7);
    std::function<void(const QString &)> diagnostics;
    QPointer<Ensemble> owner;
    ostore::Subscription didSave;
    // Files under this store's identifier found to be its own, as they were then (on the worker).
    std::map<QString, FileIdentity> verified;

    Engine(QString id, std::shared_ptr<ostore::Store> s, const QString &root, EnsembleDelegate *d);
    ~Engine();

    void log(const QString &message) const;
    QString currentStoreId() const
    {
        std::lock_guard lock(mutex);
        return storeId;
    }
    void setStoreId(const QString &id)
    {
        std::lock_guard lock(mutex);
        storeId = id;
    }
    ostore::Context &ctx() { return *context; }

    // ---- recording local saves (inside the save's transaction, on the saving thread)

    void onSave(sqlite3 *saveDb, const ostore::SaveNotification &n);
    QStringList askGlobalIdentifiers(const std::vector<ObjectSnapshot> &objects);
    void record(WorkingData wd, const ostore::SaveNotification &n);
    static void addEvent(WorkingData &wd, const QString &kind, const QString &own, qint64 revision, qint64 g,
                         const QJsonArray &changes);
    std::vector<ObjectSnapshot> snapshots(const QString &entity, const std::vector<qint64> &keys) const;
    // Gives every local object without one its global identifier.
    void mapLocalObjects(WorkingData &wd);

    // ---- applying shared state (on the worker)

    struct Applier;

    // Writes what a merge applied. Inside the merge's save `n` lists what it saved: deletes the merge did not name
    // (taken along by delete rules, or repairs) become final too.
    void writeBook(WorkingData wd, Book &book, const ostore::SaveNotification *n);
    // Reads the folder and applies what this store has not seen. Empty on success; `deferred` tells that the
    // delegate kept merged changes from being saved.
    std::optional<QString> applyFolder(bool *deferred = nullptr);

    // ---- sending the recorded saves, and a new identifier when another store writes under this one

    // Sends the recorded saves that are still local, noting the files it wrote in one transaction after one flush
    // of the folder. Stops at a name that holds a file this store did not write, and tells which. A file written
    // but not noted (the program stopped in between) is recognised as this store's own by its body next time.
    std::optional<QString> exportPending();
    // Signs that another store uses this store's identifier (its store file was copied, or a file was put in the
    // folder by hand); each gives what it found. A baseline that counts revisions this store has not published:
    // checked before the pending revisions go out, which would otherwise match the count.
    std::optional<QString> foreignBaseline(WorkingData &wd);
    // A file under this store's identifier in "events" that it did not write. Files seen to be its own are read
    // again only when they have changed.
    std::optional<QString> foreignEvent(WorkingData &wd);
    static QString notWrittenHere(const QString &eventFile);
    // A store leeched before the record of published files was kept: what is under its identifier now is its own.
    void adoptPublishedFiles(WorkingData &wd);
    // Another store writes under this store's identifier. Taking a new one keeps the two apart from here on; what
    // was written under the old one is then merged like another store's and sent again (resendAfterRejoin). The
    // old registration stays: the other store still uses it.
    void rejoin(const QString &why);
    // Everything this store last wrote under identifiers it gave up goes out again under its own, stamped newer
    // than all it has seen, so that stores which kept another writer's file of one of those names get this
    // store's data too.
    void resendAfterRejoin();
    // Sends the pending saves, unless another store is found using this store's identifier: then takes a new one
    // (true), and the saves go out again with the rest once the folder is merged.
    bool exportOrRejoin();
    // Applies the folder and, once merged changes could be saved, finishes a rejoin.
    std::optional<QString> applyFolderAndResend();

    // ---- baselines and pruning (on the worker)

    // Folds the state into a new baseline and prunes what it covers, unless the newest baseline this store knows
    // already holds all it has and is still in the folder: a copy of it would only churn the disk and every other
    // machine's. Events that baseline covers are pruned all the same.
    void compact();
    // Removes the events `coverage` counts once they are older than the grace period, so a store that is away
    // for less still finds them.
    void pruneEvents(const QHash<QString, qint64> &coverage);
    // The coverage of this store's state: per store the highest revision up to which every event is in.
    QHash<QString, qint64> currentCoverage(WorkingData &wd) const;
    void writeBaselineAndPrune(WorkingData &wd, const QHash<QString, qint64> &coverage);

    // ---- operations (on the worker)

    std::optional<QString> doLeech();
    void detach(bool sendPending);
    // Empty: merged. `deleechedByItself` tells the caller to report the deleech.
    std::optional<QString> doMerge(bool &deleechedByItself);
    template<class Fn>
    void run(Completion completion, Fn operation);
};

} // namespace tarn::sync
