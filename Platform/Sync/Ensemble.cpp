// The engine's life and its operations on the worker (leech, merge, deleech), and the facility's own calls.

#include "Platform/Sync/Ensemble.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Platform/Sync/EnsembleEngine.h"
#include "Platform/Sync/EventFile.h"

#include <QJsonArray>

#include <sqlite3.h>

#include <exception>
#include <thread>

namespace tarn::sync {

using namespace ostore;

Ensemble::Engine::Engine(QString id, std::shared_ptr<Store> s, const QString &root, EnsembleDelegate *d)
    : identifier(std::move(id)), store(std::move(s)), folder(root, identifier), delegate(d)
{
    // Opens the store's file a second time with its own handle in full-mutex mode. Failure throws
    // StoreError, and the handle is closed even then so that the error text can be read first.
    if (sqlite3_open_v2(store->path().toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        throw StoreError(StoreError::OpenFailed, u"Cannot open the sync tables: " % why);
    }
    // Waits up to ten seconds for a lock held by the store's own saves instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    Store::limitJournal(db);
    WorkingData wd(db);
    wd.createTables();
    storeId = wd.meta(QStringLiteral("storeId"));
    // The working tables belong to the folder they were leeched to.
    leeched = wd.meta(QStringLiteral("leeched")) == u"1" && wd.meta(QStringLiteral("root")) == folder.root();
    // A call on a folder that stops answering blocks its thread in the kernel: this queue gets a thread of its
    // own rather than holding up the pool's others.
    context = store->newWorkerContext(QStringLiteral("io.tarnssh.sync.ensemble"), true);
}

Ensemble::Engine::~Engine()
{
    sqlite3_close(db);
}

void Ensemble::Engine::log(const QString &message) const
{
    std::function<void(const QString &)> sink;
    {
        std::lock_guard lock(mutex);
        // The sink is copied under the lock and called outside it, so a sink that calls
        // setDiagnostics does not deadlock.
        sink = diagnostics;
    }
    if (sink)
        sink(message);
    else
        qWarning("%s", qUtf8Printable(message));
}

// ---- operations (on the worker)

std::optional<QString> Ensemble::Engine::doLeech()
{
    reachable = folder.isRootReachable();
    if (!reachable)
        return u"The sync folder " % folder.root() % u" is not reachable";
    folder.create();
    WorkingData wd(db);
    const QString own = newUuidText();
    // No transaction of ours is held while the store is read: a save holds the store's lock while it waits
    // for the file's.
    wd.transaction([&] {
        wd.clear();
        wd.setMeta(QStringLiteral("storeId"), own);
        wd.setMeta(QStringLiteral("leeched"), QStringLiteral("leeching"));
        wd.setMeta(QStringLiteral("root"), folder.root());
        wd.setMeta(kPublishedKnown, QStringLiteral("1"));
    });
    mapLocalObjects(wd);
    setStoreId(own);
    folder.writeRegistration(own, QDateTime::currentDateTimeUtc());
    // An error here returns with the mark still at "leeching", so leeched stays false.
    if (auto error = applyFolder())
        return error;

    // Local objects the folder does not know travel in one leech event.
    const Model &model = store->model();
    mapLocalObjects(wd);
    struct Local
    {
        const EntityDesc *entity;
        QString gid;
        ostore::Row row;
    };
    std::vector<Local> locals;
    for (const auto &entity : model.entities()) {
        for (const auto &[key, gid] : wd.globalIdentifiers(entity->name())) {
            // Rows are read before the second transaction opens, following the lock order noted
            // above.
            if (auto row = store->committedRow({entity->name(), key}))
                locals.push_back({entity.get(), gid, std::move(*row)});
        }
    }
    wd.transaction([&] {
        // All changes of the leech event share one Lamport count g and the stamp {g, own}.
        const qint64 g = nextCount(wd);
        const Stamp stamp{g, own};
        QJsonArray changes;
        for (const auto &[entity, gid, row] : locals) {
            // Objects the folder knows came from it; of the others, what a save during the leech already
            // recorded is left out.
            if (wd.hasStampsFromOthers(entity->name(), gid, own) || wd.tombstone(entity->name(), gid))
                continue;
            QJsonObject attrs, toOne, members;
            for (int i = 0; i < entity->propertyCount(); ++i) {
                const QString &name = entity->propertyName(i);
                const Value &value = row[i];
                if (entity->isAttribute(i)) {
                    // A property that already has a stamp was recorded elsewhere, so it is left
                    // out of the event.
                    if (wd.stamp(entity->name(), gid, name))
                        continue;
                    attrs.insert(name, encodeValue(value));
                    wd.setStamp(entity->name(), gid, name, stamp);
                    continue;
                }
                const auto &rel = entity->relationshipAt(i);
                if (!isRecordedRelationship(model, *entity, rel))
                    continue;
                if (!rel.toMany) {
                    if (wd.stamp(entity->name(), gid, name))
                        continue;
                    toOne.insert(name, reference(wd, value));
                    wd.setStamp(entity->name(), gid, name, stamp);
                    continue;
                }
                QJsonArray added;
                // Only added members travel, and "remove" is always empty. A member with no global
                // identifier, or one already recorded, is skipped.
                if (const auto *list = std::get_if<std::vector<ObjectID>>(&value)) {
                    for (const auto &m : *list) {
                        const QString t = wd.globalIdentifier(m.entity, m.key);
                        if (!t.isEmpty() && !wd.member(entity->name(), gid, name, t)) {
                            added.append(t);
                            wd.setMember({entity->name(), gid, name, t, true, stamp});
                        }
                    }
                }
                if (!added.isEmpty())
                    members.insert(name, QJsonObject{{QStringLiteral("add"), added}, {QStringLiteral("remove"), QJsonArray()}});
            }
            changes.append(upsert(entity->name(), gid, attrs, toOne, members));
        }
        // An event is written only when something is left. The event and the "leeched" = "1" mark
        // commit in the same transaction.
        if (!changes.isEmpty())
            addEvent(wd, QStringLiteral("leech"), own, wd.metaNumber(QStringLiteral("revision")) + 1, g, changes);
        wd.setMeta(QStringLiteral("leeched"), QStringLiteral("1"));
    });
    leeched = true;
    exportPending();
    return std::nullopt;
}

void Ensemble::Engine::detach(bool sendPending)
{
    // Saves recorded but not yet sent would otherwise be lost to the other machines.
    if (sendPending && leeched && folder.hasRegistration(currentStoreId())) {
        // Errors while sending are only logged, so the registration and the tables are always
        // removed afterwards.
        try {
            if (exportOrRejoin()) {
                if (auto error = applyFolderAndResend())
                    log(*error);
            }
        } catch (const std::exception &e) {
            log(QString::fromUtf8(e.what()));
        }
    }
    folder.removeRegistration(currentStoreId());
    WorkingData wd(db);
    wd.clear();
    leeched = false;
    setStoreId({});
}

std::optional<QString> Ensemble::Engine::doMerge(bool &deleechedByItself)
{
    reachable = folder.isRootReachable();
    if (!reachable)
        return u"The sync folder " % folder.root() % u" is not reachable";
    // The registration has vanished, so the store detaches without sending. The flag makes run()
    // tell the delegate on the main thread.
    if (!folder.hasRegistration(currentStoreId())) {
        detach(false);
        deleechedByItself = true;
        return QStringLiteral("The store's registration has gone from the sync folder");
    }
    exportOrRejoin();
    if (auto error = applyFolderAndResend())
        return error;
    // For example, with a threshold of 100, compaction runs once "events" holds 101 files.
    if (folder.list(SharedFolder::Events).size() > baselineThreshold)
        compact();
    return std::nullopt;
}

template<class Fn>
void Ensemble::Engine::run(Completion completion, Fn operation)
{
    // Each operation runs on the engine's queue. An exception becomes the error text, which is
    // logged on the worker and then passed to the completion on the main queue.
    ctx().perform([this, completion = std::move(completion), operation]() mutable {
        std::optional<QString> error;
        bool deleechedByItself = false;
        try {
            error = operation(deleechedByItself);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (error)
            log(*error);
        dispatch::MainQueue::async([completion = std::move(completion), error, deleechedByItself, owner = owner] {
            if (deleechedByItself && owner) {
                // The delegate is read at this moment, so after the destructor or release has
                // cleared it, no delegate is asked.
                if (auto *d = owner->d->delegate.load())
                    d->handleDeleech(std::nullopt);
            }
            if (completion)
                completion(error);
        });
    });
}

thread_local Ensemble::Engine::Book *Ensemble::Engine::currentBook = nullptr;
thread_local bool Ensemble::Engine::recordedSave = false;

Ensemble::Ensemble(const QString &identifier, std::shared_ptr<Store> store, const QString &cloudRoot,
                   EnsembleDelegate *delegate)
    : d(std::make_shared<Engine>(identifier, store, cloudRoot, delegate))
{
    d->owner = this;
    Engine *engine = d.get();
    // The hook holds a raw engine pointer. Both the destructor and release remove the hook before
    // the engine can go.
    store->setSaveHook([engine](sqlite3 *db, const SaveNotification &n) { engine->onSave(db, n); });
    d->didSave = store->onDidSave([owner = QPointer<Ensemble>(this)](const SaveNotification &) {
        // Reads and clears the thread_local flag on the thread of the save, so contextSaved is
        // emitted once, and only for a save the engine recorded.
        if (!std::exchange(Engine::recordedSave, false))
            return;
        dispatch::MainQueue::async([owner] {
            if (owner)
                Q_EMIT owner->contextSaved();
        });
    });
}

Ensemble::~Ensemble()
{
    // release() moves d out before it destroys the Ensemble, so the destructor finds it null.
    if (!d)
        return; // released
    d->store->setSaveHook({});
    d->didSave = {};
    d->delegate = nullptr;
    // Work still queued holds the engine; it finishes before the engine goes.
    d->context->performAndWait([] {});
}

void Ensemble::release(std::unique_ptr<Ensemble> ensemble)
{
    if (!ensemble)
        return;
    std::shared_ptr<Engine> engine = std::move(ensemble->d);
    engine->store->setSaveHook({});
    engine->didSave = {};
    engine->delegate = nullptr;
    // The hook, observer and delegate are cleared before the Ensemble is destroyed, so queued work
    // asks no delegate and emits nothing.
    ensemble.reset();
    // The work still queued may be stuck on a folder that does not answer: it is waited for on a thread of its own,
    // never joined, and the engine goes after it.
    std::thread([engine = std::move(engine)]() mutable {
        engine->context->performAndWait([] {});
        engine.reset();
    }).detach();
}

const QString &Ensemble::identifier() const
{
    return d->identifier;
}

const QString &Ensemble::cloudRoot() const
{
    return d->folder.root();
}

QString Ensemble::storeIdentifier() const
{
    return d->currentStoreId();
}

bool Ensemble::isLeeched() const
{
    return d->leeched;
}

bool Ensemble::isFolderReachable() const
{
    return d->reachable;
}

void Ensemble::leech(Completion completion)
{
    d->run(std::move(completion), [engine = d.get()](bool &) { return engine->doLeech(); });
}

void Ensemble::merge(Completion completion)
{
    d->run(std::move(completion), [engine = d.get()](bool &byItself) -> std::optional<QString> {
        // A merge on a store that is not leeched reports an error without touching the folder.
        if (!engine->leeched)
            return QStringLiteral("The store is not leeched");
        return engine->doMerge(byItself);
    });
}

void Ensemble::deleech(Completion completion)
{
    d->run(std::move(completion), [engine = d.get()](bool &) -> std::optional<QString> {
        engine->detach(true);
        // Deleech always reports success, because detach only logs the errors it meets while
        // sending.
        return std::nullopt;
    });
}

void Ensemble::setBaselineThreshold(int eventFiles)
{
    // Runs on the worker and waits, so the value changes between operations and never during one;
    // the caller blocks behind any queued work.
    d->context->performAndWait([this, eventFiles] { d->baselineThreshold = eventFiles; });
}

void Ensemble::setGracePeriod(std::chrono::seconds grace)
{
    d->context->performAndWait([this, grace] { d->grace = grace; });
}

void Ensemble::setDiagnostics(std::function<void(const QString &)> sink)
{
    // This is the same mutex that log() takes to read the sink.
    std::lock_guard lock(d->mutex);
    d->diagnostics = std::move(sink);
}

} // namespace tarn::sync
