#include "Platform/Sync/Ensemble.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Platform/Sync/EventFile.h"
#include "Platform/Sync/SharedFolder.h"
#include "Platform/Sync/WorkingData.h"

#include <QDateTime>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tarn::sync {

using namespace ostore;

namespace {

// A local save changed the recorded state while a merge was being prepared: the merge starts over.
struct MergeConflict : std::runtime_error
{
    MergeConflict() : std::runtime_error("a local save came first") {}
};

using Key = std::pair<QString, QString>; // (entity, global identifier)

QString elementKey(const QString &entity, const QString &gid, const QString &property)
{
    return entity % u'\x1f' % gid % u'\x1f' % property;
}

QByteArray toJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject stamped(const QJsonValue &value, const Stamp &stamp)
{
    return QJsonObject{{QStringLiteral("v"), value}, {QStringLiteral("g"), double(stamp.g)}, {QStringLiteral("s"), stamp.store}};
}

QJsonObject upsert(const QString &entity, const QString &gid, const QJsonObject &attrs, const QJsonObject &toOne,
                   const QJsonObject &members)
{
    return QJsonObject{{QStringLiteral("entity"), entity}, {QStringLiteral("id"), gid},
                       {QStringLiteral("op"), QStringLiteral("upsert")}, {QStringLiteral("attrs"), attrs},
                       {QStringLiteral("toOne"), toOne}, {QStringLiteral("members"), members}};
}

QJsonObject deletion(const QString &entity, const QString &gid)
{
    return QJsonObject{{QStringLiteral("entity"), entity}, {QStringLiteral("id"), gid},
                       {QStringLiteral("op"), QStringLiteral("delete")}};
}

// A to-one value as it travels: the target's global identifier, or null.
QJsonValue reference(const WorkingData &wd, const Value &value)
{
    const auto *target = std::get_if<ObjectID>(&value);
    const QString gid = target && !target->isNull() ? wd.globalIdentifier(target->entity, target->key) : QString();
    return gid.isEmpty() ? QJsonValue() : QJsonValue(gid);
}

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Whether `a` counts at least every revision `b` counts.
bool covers(const QHash<QString, qint64> &a, const QHash<QString, qint64> &b)
{
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        if (it.value() > a.value(it.key()))
            return false;
    }
    return true;
}

QByteArray digestOf(const QByteArray &body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256);
}

// The next Lamport count: above every count this store has written or seen.
qint64 nextCount(const WorkingData &wd)
{
    return std::max(wd.metaNumber(QStringLiteral("lamport")), wd.metaNumber(QStringLiteral("seen"))) + 1;
}

// Meta keys of the record of what this store has published.
const QString kPublishedKnown = QStringLiteral("publishedKnown");      // "1" once the record is kept
const QString kPublishedRevision = QStringLiteral("publishedRevision"); // the highest revision in the folder
// The identifiers this store gave up whose data it has still to send again, space-separated.
const QString kRejoinFrom = QStringLiteral("rejoinFrom");

} // namespace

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
        std::optional<SaveNotification> saved;

        void note(const Stamp &s)
        {
            if (newest < s)
                newest = s;
        }
    };
    static thread_local Book *currentBook;
    static thread_local bool recordedSave;

    QString identifier;
    std::shared_ptr<Store> store;
    SharedFolder folder;
    std::atomic<EnsembleDelegate *> delegate;
    std::shared_ptr<Context> context; // the worker
    sqlite3 *db = nullptr;             // the facility's own connection
    std::atomic<bool> leeched = false;
    std::atomic<bool> reachable = true; // what the last operation found of the folder
    mutable std::mutex mutex;
    QString storeId;
    int baselineThreshold = 200;
    std::chrono::seconds grace = std::chrono::hours(24 * 7);
    std::function<void(const QString &)> diagnostics;
    QPointer<Ensemble> owner;
    Subscription didSave;
    // Files under this store's identifier found to be its own, as they were then (on the worker).
    std::map<QString, FileIdentity> verified;

    Engine(QString id, std::shared_ptr<Store> s, const QString &root, EnsembleDelegate *d)
        : identifier(std::move(id)), store(std::move(s)), folder(root, identifier), delegate(d)
    {
        if (sqlite3_open_v2(store->path().toUtf8().constData(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
            const QString why = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_close(db);
            throw StoreError(StoreError::OpenFailed, u"Cannot open the sync tables: " % why);
        }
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
    ~Engine() { sqlite3_close(db); }

    void log(const QString &message) const
    {
        std::function<void(const QString &)> sink;
        {
            std::lock_guard lock(mutex);
            sink = diagnostics;
        }
        if (sink)
            sink(message);
        else
            qWarning("%s", qUtf8Printable(message));
    }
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

    // ---- recording local saves (inside the save's transaction, on the saving thread)

    void onSave(sqlite3 *saveDb, const SaveNotification &n)
    {
        if (n.isMerge) {
            if (currentBook && currentBook->engine == this)
                writeBook(WorkingData(saveDb), *currentBook, &n);
            return;
        }
        record(WorkingData(saveDb), n);
    }

    QStringList askGlobalIdentifiers(const std::vector<ObjectSnapshot> &objects)
    {
        auto *d = delegate.load();
        QStringList ids = d ? d->globalIdentifiers(objects) : QStringList();
        while (ids.size() < qsizetype(objects.size()))
            ids << QString();
        return ids;
    }

    void record(WorkingData wd, const SaveNotification &n)
    {
        // Saves made while a leech runs are recorded too; the leech event then leaves their objects out.
        const QString state = wd.meta(QStringLiteral("leeched"));
        if (state != u"1" && state != u"leeching")
            return;
        const QString own = wd.meta(QStringLiteral("storeId"));
        const qint64 g = nextCount(wd);
        const qint64 revision = wd.metaNumber(QStringLiteral("revision")) + 1;
        const Stamp stamp{g, own};
        const Model &model = store->model();

        std::vector<ObjectSnapshot> inserted;
        for (const auto &c : n.inserted)
            inserted.push_back({c.id, c.values});
        const QStringList ids = askGlobalIdentifiers(inserted);
        for (size_t i = 0; i < inserted.size(); ++i) {
            if (isUuidText(ids[qsizetype(i)]))
                wd.setGlobalIdentifier(inserted[i].id.entity, inserted[i].id.key, ids[qsizetype(i)]);
        }
        auto gidOf = [&](const ObjectID &id) { return wd.globalIdentifier(id.entity, id.key); };

        QJsonArray changes;
        for (const auto *list : {&n.inserted, &n.updated}) {
            for (const auto &c : *list) {
                const QString gid = gidOf(c.id);
                const auto *entity = model.find(c.id.entity);
                if (gid.isEmpty() || !entity || wd.tombstone(entity->name(), gid))
                    continue;
                QJsonObject attrs, toOne, members;
                for (auto it = c.values.cbegin(); it != c.values.cend(); ++it) {
                    if (entity->attributeNamed(it.key())) {
                        attrs.insert(it.key(), encodeValue(it.value()));
                        wd.setStamp(entity->name(), gid, it.key(), stamp);
                        continue;
                    }
                    const auto *rel = entity->relationshipNamed(it.key());
                    if (!rel || !isRecordedRelationship(model, *entity, *rel))
                        continue;
                    if (!rel->toMany) {
                        toOne.insert(it.key(), reference(wd, it.value()));
                        wd.setStamp(entity->name(), gid, it.key(), stamp);
                        continue;
                    }
                    QSet<QString> now;
                    if (const auto *list = std::get_if<std::vector<ObjectID>>(&it.value())) {
                        for (const auto &member : *list) {
                            const QString memberGid = gidOf(member);
                            if (!memberGid.isEmpty())
                                now.insert(memberGid);
                        }
                    }
                    const QStringList before = wd.presentMembers(entity->name(), gid, it.key());
                    QJsonArray added, removed;
                    for (const auto &m : now) {
                        if (!before.contains(m)) {
                            added.append(m);
                            wd.setMember({entity->name(), gid, it.key(), m, true, stamp});
                        }
                    }
                    for (const auto &m : before) {
                        if (!now.contains(m)) {
                            removed.append(m);
                            wd.setMember({entity->name(), gid, it.key(), m, false, stamp});
                        }
                    }
                    if (!added.isEmpty() || !removed.isEmpty())
                        members.insert(it.key(), QJsonObject{{QStringLiteral("add"), added}, {QStringLiteral("remove"), removed}});
                }
                if (attrs.isEmpty() && toOne.isEmpty() && members.isEmpty())
                    continue;
                changes.append(upsert(entity->name(), gid, attrs, toOne, members));
            }
        }
        for (const auto &c : n.deleted) {
            const QString gid = gidOf(c.id);
            if (gid.isEmpty())
                continue;
            wd.setTombstone({c.id.entity, gid, stamp});
            wd.removeGlobalIdentifier(c.id.entity, c.id.key);
            changes.append(deletion(c.id.entity, gid));
        }
        if (changes.isEmpty())
            return;
        addEvent(wd, QStringLiteral("save"), own, revision, g, changes);
        recordedSave = true;
    }

    static void addEvent(WorkingData &wd, const QString &kind, const QString &own, qint64 revision, qint64 g,
                         const QJsonArray &changes)
    {
        const QJsonObject body{{QStringLiteral("format"), 1},
                               {QStringLiteral("kind"), kind},
                               {QStringLiteral("store"), own},
                               {QStringLiteral("revision"), double(revision)},
                               {QStringLiteral("globalCount"), double(g)},
                               {QStringLiteral("changes"), changes}};
        wd.addPending({revision, g, toJson(body)});
        wd.setMeta(QStringLiteral("lamport"), g);
        wd.setMeta(QStringLiteral("revision"), revision);
    }

    // ---- applying shared state (on the worker)

    struct Applier
    {
        Engine &engine;
        Context &ctx;
        WorkingData wd;
        Book &book;

        const Model &model() const { return engine.store->model(); }

        std::optional<Stamp> tombstoned(const QString &entity, const QString &gid) const
        {
            auto it = book.tombstones.find({entity, gid});
            return it != book.tombstones.end() ? std::optional(it->second) : wd.tombstone(entity, gid);
        }
        Stamp stampOf(const QString &entity, const QString &gid, const QString &property) const
        {
            auto it = book.stamps.find(elementKey(entity, gid, property));
            if (it != book.stamps.end())
                return it->second.second.second;
            return wd.stamp(entity, gid, property).value_or(Stamp{});
        }
        ManagedObject *objectFor(const QString &entity, const QString &gid, bool create)
        {
            qint64 key = 0;
            if (auto it = book.created.find({entity, gid}); it != book.created.end())
                key = it->second;
            else
                key = wd.localKey(entity, gid);
            if (key) {
                const ObjectID id{entity, key};
                ManagedObject *o = ctx.registeredObject(id);
                if (!o && engine.store->contains(id))
                    o = ctx.existingObject(id);
                if (o && !o->isDeleted())
                    return o;
            }
            if (!create)
                return nullptr;
            // Its values stay at their defaults, stamped (0, ""), until the writes that carry them arrive.
            ManagedObject *o = ctx.insertObject(entity);
            book.created[{entity, gid}] = o->objectID().key;
            return o;
        }
        void kill(const QString &entity, const QString &gid, const Stamp &stamp)
        {
            if (tombstoned(entity, gid))
                return;
            book.tombstones[{entity, gid}] = stamp;
            book.note(stamp);
            if (auto *o = objectFor(entity, gid, false))
                ctx.deleteObject(o);
        }
        void apply(const PropertyWrite &w)
        {
            if (tombstoned(w.entity, w.id) || !(stampOf(w.entity, w.id, w.property) < w.stamp))
                return;
            const auto &entity = model().get(w.entity);
            ManagedObject *o = objectFor(w.entity, w.id, true);
            book.stamps[elementKey(w.entity, w.id, w.property)] = {{w.entity, w.id}, {w.property, w.stamp}};
            book.note(w.stamp);
            if (const auto *attr = entity.attributeNamed(w.property)) {
                if (auto value = decodeValue(attr->type, w.value))
                    o->setValue(w.property, *value);
                return;
            }
            const auto *rel = entity.relationshipNamed(w.property);
            if (w.value.isNull()) {
                o->setToOne(w.property, nullptr);
                return;
            }
            const QString target = w.value.toString();
            if (tombstoned(rel->destination, target)) {
                // The referenced object is gone for good; what its delete would have taken along goes too.
                const auto *inverse = model().get(rel->destination).relationshipNamed(rel->inverse);
                if (inverse && inverse->deleteRule == DeleteRule::Cascade)
                    kill(w.entity, w.id, w.stamp);
                else
                    o->setToOne(w.property, nullptr);
                return;
            }
            o->setToOne(w.property, objectFor(rel->destination, target, true));
        }
        void apply(const MemberWrite &w)
        {
            const auto *rel = model().get(w.entity).relationshipNamed(w.relationship);
            if (tombstoned(w.entity, w.id) || tombstoned(rel->destination, w.member))
                return;
            const QString key = elementKey(w.entity, w.id, w.relationship % u'\x1f' % w.member);
            Stamp current;
            if (auto it = book.members.find(key); it != book.members.end())
                current = it->second.stamp;
            else if (auto m = wd.member(w.entity, w.id, w.relationship, w.member))
                current = m->stamp;
            if (!(current < w.stamp))
                return;
            book.members[key] = w;
            book.note(w.stamp);
            ManagedObject *o = objectFor(w.entity, w.id, true);
            ManagedObject *member = objectFor(rel->destination, w.member, true);
            const auto members = o->toMany(w.relationship);
            const bool has = std::find(members.begin(), members.end(), member) != members.end();
            if (w.present && !has)
                o->addTo(w.relationship, member);
            else if (!w.present && has)
                o->removeFrom(w.relationship, member);
        }
        void apply(const Elements &e)
        {
            for (const auto &t : e.tombstones)
                kill(t.entity, t.id, t.stamp);
            for (const auto &[entity, gid] : e.upserts) {
                if (!tombstoned(entity, gid))
                    objectFor(entity, gid, true);
            }
            for (const auto &w : e.properties)
                apply(w);
            for (const auto &w : e.members)
                apply(w);
        }
    };

    // Writes what a merge applied. Inside the merge's save `n` lists what it saved: deletes the merge did not name
    // (taken along by delete rules, or repairs) become final too.
    void writeBook(WorkingData wd, Book &book, const SaveNotification *n)
    {
        if (n && wd.metaNumber(QStringLiteral("revision")) != book.expectedRevision)
            throw MergeConflict();
        for (const auto &[key, entry] : book.stamps)
            wd.setStamp(entry.first.first, entry.first.second, entry.second.first, entry.second.second);
        for (const auto &[key, w] : book.members)
            wd.setMember(w);
        for (const auto &[key, stamp] : book.tombstones)
            wd.setTombstone({key.first, key.second, stamp});
        for (const auto &[key, local] : book.created)
            wd.setGlobalIdentifier(key.first, local, key.second);
        if (n) {
            for (const auto &c : n->deleted) {
                QString gid = wd.globalIdentifier(c.id.entity, c.id.key);
                if (!gid.isEmpty() && !wd.tombstone(c.id.entity, gid))
                    wd.setTombstone({c.id.entity, gid, book.newest});
                wd.removeGlobalIdentifier(c.id.entity, c.id.key);
            }
            book.saved = *n;
        }
        for (const auto &[s, revision] : book.applied)
            wd.setApplied(s, revision);
        for (const auto &[name, coverage] : book.baselines) {
            wd.setBaselineApplied(name);
            for (auto it = coverage.cbegin(); it != coverage.cend(); ++it)
                wd.raiseCoverage(it.key(), it.value());
            const auto last = wd.lastBaseline();
            if (!last || covers(coverage, last->coverage))
                wd.setLastBaseline({name, coverage});
        }
        const qint64 seen = std::max({wd.metaNumber(QStringLiteral("seen")), book.maxSeen, book.newest.g});
        wd.setMeta(QStringLiteral("seen"), seen);
    }

    // Reads the folder and applies what this store has not seen. Empty on success; `deferred` tells that the
    // delegate kept merged changes from being saved.
    std::optional<QString> applyFolder(bool *deferred = nullptr)
    {
        const QString own = currentStoreId();
        for (int attempt = 0; attempt < 5; ++attempt) {
            ctx().reset();
            WorkingData wd(db);
            Book book;
            book.engine = this;
            book.expectedRevision = wd.metaNumber(QStringLiteral("revision"));
            Applier applier{*this, ctx(), wd, book};
            const Model &model = store->model();

            QHash<QString, qint64> coverage = wd.coverage();
            std::vector<BaselineName> baselines;
            for (const auto &name : folder.list(SharedFolder::Baselines)) {
                if (auto parsed = BaselineName::parse(name)) {
                    book.maxSeen = std::max(book.maxSeen, parsed->globalCount);
                    if (!wd.isBaselineApplied(name))
                        baselines.push_back(*parsed);
                }
            }
            std::sort(baselines.begin(), baselines.end(),
                      [](const auto &a, const auto &b) { return a.globalCount < b.globalCount; });
            for (const auto &b : baselines) {
                QString error;
                const auto body = folder.read(SharedFolder::Baselines, b.fileName(), error);
                auto parsed = body ? parseBaseline(*body, model) : ParseResult{std::nullopt, error};
                if (!parsed.elements) {
                    log(u"Skipping the baseline " % b.fileName() % u": " % parsed.error);
                    continue;
                }
                applier.apply(*parsed.elements);
                book.baselines.emplace_back(b.fileName(), parsed.elements->coverage);
                for (auto it = parsed.elements->coverage.cbegin(); it != parsed.elements->coverage.cend(); ++it)
                    coverage[it.key()] = std::max(coverage.value(it.key()), it.value());
            }
            std::vector<EventName> events;
            for (const auto &name : folder.list(SharedFolder::Events)) {
                auto parsed = EventName::parse(name);
                if (!parsed)
                    continue;
                book.maxSeen = std::max(book.maxSeen, parsed->globalCount);
                if (parsed->store.compare(own, Qt::CaseInsensitive) == 0
                    || parsed->revision <= coverage.value(parsed->store) || wd.isApplied(parsed->store, parsed->revision))
                    continue;
                events.push_back(*parsed);
            }
            std::sort(events.begin(), events.end(), [](const EventName &a, const EventName &b) {
                return std::tie(a.globalCount, a.store, a.revision) < std::tie(b.globalCount, b.store, b.revision);
            });
            for (const auto &e : events) {
                QString error;
                const auto body = folder.read(SharedFolder::Events, e.fileName(), error);
                auto parsed = body ? parseEvent(*body, e, model) : ParseResult{std::nullopt, error};
                if (!parsed.elements) {
                    // Left unapplied: a file still being copied in may read well next time.
                    log(u"Skipping the event " % e.fileName() % u": " % parsed.error);
                    continue;
                }
                applier.apply(*parsed.elements);
                book.applied.emplace_back(e.store, e.revision);
            }

            if (!ctx().hasChanges()) {
                wd.transaction([&] { writeBook(wd, book, nullptr); });
                return std::nullopt;
            }
            auto *d = delegate.load();
            if (d && !d->allowsSavingMergedChanges(ctx(), ctx())) {
                ctx().rollback();
                if (deferred)
                    *deferred = true;
                return std::nullopt;
            }
            bool conflict = false;
            for (int repair = 0;; ++repair) {
                currentBook = &book;
                try {
                    ctx().save(true);
                    currentBook = nullptr;
                    break;
                } catch (const MergeConflict &) {
                    currentBook = nullptr;
                    conflict = true;
                    break;
                } catch (const ValidationError &error) {
                    currentBook = nullptr;
                    d = delegate.load();
                    if (repair >= 3 || !d || !d->repairFailedMerge(ctx(), error, ctx())) {
                        ctx().rollback();
                        return u"Merged changes could not be saved: " % error.message();
                    }
                } catch (...) {
                    currentBook = nullptr;
                    throw;
                }
            }
            if (conflict)
                continue;
            if (book.saved) {
                if ((d = delegate.load()))
                    d->mergeIntoViewContext(*book.saved);
            }
            return std::nullopt;
        }
        return QStringLiteral("The store kept changing during the merge");
    }

    Context &ctx() { return *context; }

    // Sends the recorded saves that are still local, noting the files it wrote in one transaction after one flush
    // of the folder. Stops at a name that holds a file this store did not write, and tells which. A file written
    // but not noted (the program stopped in between) is recognised as this store's own by its body next time.
    std::optional<QString> exportPending()
    {
        WorkingData wd(db);
        const QString own = currentStoreId();
        const std::vector<WorkingData::Pending> pending = wd.pending();
        size_t written = 0;
        std::optional<QString> taken;
        std::exception_ptr failure;
        try {
            for (; written < pending.size(); ++written) {
                const auto &p = pending[written];
                const QString name = EventName{p.globalCount, own, p.revision}.fileName();
                try {
                    folder.writeOnce(SharedFolder::Events, name, p.body, false);
                } catch (const NameTakenError &) {
                    // The same body is this store's own file, written before it could be noted.
                    QString error;
                    if (folder.read(SharedFolder::Events, name, error) != p.body) {
                        taken = name;
                        break;
                    }
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // What was written is noted even when a later file failed.
        if (written > 0) {
            // The names on disk before they are noted as sent.
            folder.flushFolder(SharedFolder::Events);
            wd.transaction([&] {
                for (size_t i = 0; i < written; ++i) {
                    const auto &p = pending[i];
                    wd.setPublished(EventName{p.globalCount, own, p.revision}.fileName(), digestOf(p.body));
                    wd.removePending(p.revision);
                }
                wd.setMeta(kPublishedRevision, pending[written - 1].revision);
            });
        }
        if (failure)
            std::rethrow_exception(failure);
        return taken;
    }

    // Signs that another store uses this store's identifier (its store file was copied, or a file was put in the
    // folder by hand); each gives what it found. A baseline that counts revisions this store has not published:
    // checked before the pending revisions go out, which would otherwise match the count.
    std::optional<QString> foreignBaseline(WorkingData &wd)
    {
        const QString own = currentStoreId();
        const qint64 published = wd.metaNumber(kPublishedRevision);
        if (wd.coverage().value(own) > published)
            return u"A baseline already applied counts revisions of " % own % u" it has not published";
        for (const auto &name : folder.list(SharedFolder::Baselines)) {
            if (!BaselineName::parse(name) || wd.isBaselineApplied(name))
                continue;
            QString error;
            const auto body = folder.read(SharedFolder::Baselines, name, error);
            const auto root = body ? QJsonDocument::fromJson(*body).object() : QJsonObject();
            if (qint64(root.value(u"coverage").toObject().value(own).toDouble()) > published)
                return u"The baseline " % name % u" counts revisions of " % own % u" it has not published";
        }
        return std::nullopt;
    }
    // A file under this store's identifier in "events" that it did not write. Files seen to be its own are read
    // again only when they have changed.
    std::optional<QString> foreignEvent(WorkingData &wd)
    {
        const QString own = currentStoreId();
        for (const auto &name : folder.list(SharedFolder::Events)) {
            const auto e = EventName::parse(name);
            if (!e || e->store.compare(own, Qt::CaseInsensitive) != 0)
                continue;
            const auto digest = wd.publishedDigest(name);
            const FileIdentity identity = folder.identity(SharedFolder::Events, name);
            if (digest && verified.count(name) && verified[name] == identity)
                continue;
            QString error;
            const auto body = folder.read(SharedFolder::Events, name, error);
            if (!digest || !body || digestOf(*body) != *digest)
                return notWrittenHere(name);
            verified[name] = identity;
        }
        return std::nullopt;
    }

    static QString notWrittenHere(const QString &eventFile)
    {
        return u"The event file " % eventFile % u" is not one this store wrote";
    }

    // A store leeched before the record of published files was kept: what is under its identifier now is its own.
    void adoptPublishedFiles(WorkingData &wd)
    {
        const QString own = currentStoreId();
        std::vector<std::pair<QString, QByteArray>> files;
        for (const auto &name : folder.list(SharedFolder::Events)) {
            const auto e = EventName::parse(name);
            QString error;
            const auto body = e && e->store == own ? folder.read(SharedFolder::Events, name, error) : std::nullopt;
            if (body)
                files.emplace_back(name, digestOf(*body));
        }
        const auto pending = wd.pending();
        wd.transaction([&] {
            for (const auto &[name, digest] : files)
                wd.setPublished(name, digest);
            wd.setMeta(kPublishedRevision, pending.empty() ? wd.metaNumber(QStringLiteral("revision"))
                                                           : pending.front().revision - 1);
            wd.setMeta(kPublishedKnown, QStringLiteral("1"));
        });
    }

    // Another store writes under this store's identifier. Taking a new one keeps the two apart from here on; what
    // was written under the old one is then merged like another store's and sent again (resendAfterRejoin). The
    // old registration stays: the other store still uses it.
    void rejoin(const QString &why)
    {
        const QString old = currentStoreId();
        const QString fresh = newUuidText();
        folder.writeRegistration(fresh, QDateTime::currentDateTimeUtc());
        WorkingData wd(db);
        wd.transaction([&] {
            QStringList givenUp = wd.meta(kRejoinFrom).split(u' ', Qt::SkipEmptyParts);
            givenUp << old;
            wd.setMeta(kRejoinFrom, givenUp.join(u' '));
            wd.setMeta(QStringLiteral("storeId"), fresh);
            wd.setMeta(QStringLiteral("revision"), 0);
            wd.setMeta(kPublishedRevision, 0);
            // Unsent saves are in the store and stamped with the old identifier: they go out again with the rest.
            wd.clearPending();
            wd.clearPublished();
        });
        setStoreId(fresh);
        verified.clear();
        log(why % u"; the store " % old % u" continues as " % fresh % u" and sends its data again");
    }

    // Everything this store last wrote under identifiers it gave up goes out again under its own, stamped newer
    // than all it has seen, so that stores which kept another writer's file of one of those names get this
    // store's data too.
    void resendAfterRejoin()
    {
        WorkingData wd(db);
        const QStringList givenUp = wd.meta(kRejoinFrom).split(u' ', Qt::SkipEmptyParts);
        if (givenUp.isEmpty())
            return;
        auto written = [&] {
            std::vector<PropertyWrite> all;
            for (const auto &old : givenUp) {
                auto writes = wd.stampsBy(old);
                all.insert(all.end(), writes.begin(), writes.end());
            }
            return all;
        };
        // Rows are read before the transaction, as in doLeech; what a save changes meanwhile it stamps anew, and
        // the stamps are read again inside.
        std::map<Key, ostore::Row> rows;
        for (const auto &w : written()) {
            const qint64 key = rows.count({w.entity, w.id}) ? 0 : wd.localKey(w.entity, w.id);
            if (auto row = key ? store->committedRow({w.entity, key}) : std::nullopt)
                rows.emplace(Key{w.entity, w.id}, std::move(*row));
        }
        const Model &model = store->model();
        wd.transaction([&] {
            const QString own = currentStoreId();
            const Stamp stamp{nextCount(wd), own};
            struct Change
            {
                QJsonObject attrs, toOne, members;
            };
            std::map<Key, Change> changes;
            for (const auto &w : written()) {
                const auto row = rows.find({w.entity, w.id});
                const auto *entity = model.find(w.entity);
                const int index = entity ? entity->propertyIndex(w.property) : -1;
                if (row == rows.end() || index < 0 || (!entity->isAttribute(index) && entity->relationshipAt(index).toMany)
                    || wd.tombstone(w.entity, w.id))
                    continue;
                const Value &value = row->second[size_t(index)];
                Change &change = changes[row->first];
                if (entity->isAttribute(index))
                    change.attrs.insert(w.property, encodeValue(value));
                else
                    change.toOne.insert(w.property, reference(wd, value));
                wd.setStamp(w.entity, w.id, w.property, stamp);
            }
            for (auto m : wd.allMembers()) {
                if (!givenUp.contains(m.stamp.store) || wd.tombstone(m.entity, m.id))
                    continue;
                QJsonObject &members = changes[{m.entity, m.id}].members;
                QJsonObject lists = members.value(m.relationship).toObject();
                const QString side = m.present ? QStringLiteral("add") : QStringLiteral("remove");
                QJsonArray list = lists.value(side).toArray();
                list.append(m.member);
                lists.insert(side, list);
                members.insert(m.relationship, lists);
                m.stamp = stamp;
                wd.setMember(m);
            }
            QJsonArray out;
            for (const auto &[key, change] : changes)
                out.append(upsert(key.first, key.second, change.attrs, change.toOne, change.members));
            for (const auto &t : wd.allTombstones()) {
                if (givenUp.contains(t.stamp.store))
                    out.append(deletion(t.entity, t.id));
            }
            if (!out.isEmpty())
                addEvent(wd, QStringLiteral("rejoin"), own, wd.metaNumber(QStringLiteral("revision")) + 1, stamp.g, out);
            wd.setMeta(kRejoinFrom, QString());
        });
        exportPending();
    }

    // Sends the pending saves, unless another store is found using this store's identifier: then takes a new one
    // (true), and the saves go out again with the rest once the folder is merged.
    bool exportOrRejoin()
    {
        WorkingData wd(db);
        if (wd.meta(kPublishedKnown) != u"1")
            adoptPublishedFiles(wd);
        std::optional<QString> foreign = foreignBaseline(wd);
        if (!foreign) {
            if (auto taken = exportPending())
                foreign = notWrittenHere(*taken);
        }
        if (!foreign)
            foreign = foreignEvent(wd);
        if (foreign)
            rejoin(*foreign);
        return foreign.has_value();
    }

    // Applies the folder and, once merged changes could be saved, finishes a rejoin.
    std::optional<QString> applyFolderAndResend()
    {
        bool deferred = false;
        if (auto error = applyFolder(&deferred))
            return error;
        if (!deferred)
            resendAfterRejoin();
        return std::nullopt;
    }

    std::vector<ObjectSnapshot> snapshots(const QString &entity, const std::vector<qint64> &keys) const
    {
        const auto &desc = store->model().get(entity);
        std::vector<ObjectSnapshot> out;
        for (qint64 key : keys) {
            const ObjectID id{entity, key};
            if (const auto row = store->committedRow(id)) {
                ObjectSnapshot s{id, {}};
                for (int i = 0; i < desc.propertyCount(); ++i)
                    s.values.insert(desc.propertyName(i), (*row)[i]);
                out.push_back(std::move(s));
            }
        }
        return out;
    }

    // Gives every local object without one its global identifier.
    void mapLocalObjects(WorkingData &wd)
    {
        for (const auto &entity : store->model().entities()) {
            std::vector<qint64> missing;
            for (qint64 key : store->keys(entity->name())) {
                if (wd.globalIdentifier(entity->name(), key).isEmpty())
                    missing.push_back(key);
            }
            const auto objects = snapshots(entity->name(), missing);
            const QStringList ids = askGlobalIdentifiers(objects);
            for (size_t i = 0; i < objects.size(); ++i) {
                if (isUuidText(ids[qsizetype(i)]))
                    wd.setGlobalIdentifier(entity->name(), objects[i].id.key, ids[qsizetype(i)]);
            }
        }
    }

    // ---- operations (on the worker)

    std::optional<QString> doLeech()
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
                if (auto row = store->committedRow({entity->name(), key}))
                    locals.push_back({entity.get(), gid, std::move(*row)});
            }
        }
        wd.transaction([&] {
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
            if (!changes.isEmpty())
                addEvent(wd, QStringLiteral("leech"), own, wd.metaNumber(QStringLiteral("revision")) + 1, g, changes);
            wd.setMeta(QStringLiteral("leeched"), QStringLiteral("1"));
        });
        leeched = true;
        exportPending();
        return std::nullopt;
    }

    void detach(bool sendPending)
    {
        // Saves recorded but not yet sent would otherwise be lost to the other machines.
        if (sendPending && leeched && folder.hasRegistration(currentStoreId())) {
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

    // Empty: merged. `deleechedByItself` tells the caller to report the deleech.
    std::optional<QString> doMerge(bool &deleechedByItself)
    {
        reachable = folder.isRootReachable();
        if (!reachable)
            return u"The sync folder " % folder.root() % u" is not reachable";
        if (!folder.hasRegistration(currentStoreId())) {
            detach(false);
            deleechedByItself = true;
            return QStringLiteral("The store's registration has gone from the sync folder");
        }
        exportOrRejoin();
        if (auto error = applyFolderAndResend())
            return error;
        if (folder.list(SharedFolder::Events).size() > baselineThreshold)
            compact();
        return std::nullopt;
    }

    // Folds the state into a new baseline and prunes what it covers, unless the newest baseline this store knows
    // already holds all it has and is still in the folder: a copy of it would only churn the disk and every other
    // machine's. Events that baseline covers are pruned all the same.
    void compact()
    {
        WorkingData wd(db);
        const QHash<QString, qint64> coverage = currentCoverage(wd);
        const auto last = wd.lastBaseline();
        if (!last || !covers(last->coverage, coverage)
            || folder.identity(SharedFolder::Baselines, last->fileName).size < 0)
            return writeBaselineAndPrune(wd, coverage);
        pruneEvents(last->coverage);
    }

    // Removes the events `coverage` counts once they are older than the grace period, so a store that is away
    // for less still finds them.
    void pruneEvents(const QHash<QString, qint64> &coverage)
    {
        const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-qint64(grace.count()));
        for (const auto &file : folder.list(SharedFolder::Events)) {
            const auto e = EventName::parse(file);
            if (e && e->revision <= coverage.value(e->store) && folder.modified(SharedFolder::Events, file) < cutoff)
                folder.remove(SharedFolder::Events, file);
        }
    }

    // The coverage of this store's state: per store the highest revision up to which every event is in.
    QHash<QString, qint64> currentCoverage(WorkingData &wd) const
    {
        QHash<QString, qint64> coverage = wd.coverage();
        std::set<QString> stores;
        for (const auto &name : folder.list(SharedFolder::Events)) {
            if (auto e = EventName::parse(name))
                stores.insert(e->store);
        }
        for (auto it = coverage.cbegin(); it != coverage.cend(); ++it)
            stores.insert(it.key());
        for (const auto &s : stores) {
            qint64 c = coverage.value(s);
            for (qint64 r : wd.appliedRevisions(s)) {
                if (r == c + 1)
                    c = r;
                else if (r > c + 1)
                    break;
            }
            if (c > 0)
                coverage[s] = c;
        }
        // Only what is in the folder: a count above it would tell this store another one wrote under its name.
        coverage[currentStoreId()] = wd.metaNumber(kPublishedRevision);
        return coverage;
    }

    void writeBaselineAndPrune(WorkingData &wd, const QHash<QString, qint64> &coverage)
    {
        const Model &model = store->model();
        QJsonArray objects, members, tombstones;
        for (const auto &entity : model.entities()) {
            for (const auto &[key, gid] : wd.globalIdentifiers(entity->name())) {
                const auto row = store->committedRow({entity->name(), key});
                if (!row)
                    continue;
                QHash<QString, Stamp> stamps;
                for (const auto &[property, stamp] : wd.stamps(entity->name(), gid))
                    stamps.insert(property, stamp);
                QJsonObject attrs, toOne;
                for (int i = 0; i < entity->propertyCount(); ++i) {
                    const QString &name = entity->propertyName(i);
                    if (entity->isAttribute(i)) {
                        attrs.insert(name, stamped(encodeValue((*row)[i]), stamps.value(name)));
                    } else if (!entity->relationshipAt(i).toMany) {
                        toOne.insert(name, stamped(reference(wd, (*row)[i]), stamps.value(name)));
                    }
                }
                objects.append(QJsonObject{{QStringLiteral("entity"), entity->name()}, {QStringLiteral("id"), gid},
                                           {QStringLiteral("attrs"), attrs}, {QStringLiteral("toOne"), toOne}});
            }
        }
        for (const auto &m : wd.allMembers()) {
            members.append(QJsonObject{{QStringLiteral("entity"), m.entity}, {QStringLiteral("id"), m.id},
                                       {QStringLiteral("rel"), m.relationship}, {QStringLiteral("member"), m.member},
                                       {QStringLiteral("present"), m.present}, {QStringLiteral("g"), double(m.stamp.g)},
                                       {QStringLiteral("s"), m.stamp.store}});
        }
        for (const auto &t : wd.allTombstones()) {
            tombstones.append(QJsonObject{{QStringLiteral("entity"), t.entity}, {QStringLiteral("id"), t.id},
                                          {QStringLiteral("g"), double(t.stamp.g)}, {QStringLiteral("s"), t.stamp.store}});
        }
        QJsonObject coverageJson;
        for (auto it = coverage.cbegin(); it != coverage.cend(); ++it)
            coverageJson.insert(it.key(), double(it.value()));
        const QString own = currentStoreId();
        const qint64 g = std::max(wd.metaNumber(QStringLiteral("lamport")), wd.metaNumber(QStringLiteral("seen")));
        const BaselineName name{g, newUuidText(), own.left(8)};
        const QJsonObject body{{QStringLiteral("format"), 1}, {QStringLiteral("kind"), QStringLiteral("baseline")},
                               {QStringLiteral("id"), name.id}, {QStringLiteral("store"), own},
                               {QStringLiteral("globalCount"), double(g)}, {QStringLiteral("coverage"), coverageJson},
                               {QStringLiteral("objects"), objects}, {QStringLiteral("members"), members},
                               {QStringLiteral("tombstones"), tombstones}};
        folder.writeOnce(SharedFolder::Baselines, name.fileName(), toJson(body));
        wd.transaction([&] {
            wd.setBaselineApplied(name.fileName());
            wd.setLastBaseline({name.fileName(), coverage});
        });

        pruneEvents(coverage);
        for (const auto &file : folder.list(SharedFolder::Baselines)) {
            const auto b = BaselineName::parse(file);
            if (!b || file == name.fileName())
                continue;
            QString error;
            const auto old = folder.read(SharedFolder::Baselines, file, error);
            const auto parsed = old ? parseBaseline(*old, model) : ParseResult{};
            if (!parsed.elements)
                continue;
            if (covers(coverage, parsed.elements->coverage))
                folder.remove(SharedFolder::Baselines, file);
        }
    }

    template<class Fn>
    void run(Completion completion, Fn operation)
    {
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
                    if (auto *d = owner->d->delegate.load())
                        d->handleDeleech(std::nullopt);
                }
                if (completion)
                    completion(error);
            });
        });
    }
};

thread_local Ensemble::Engine::Book *Ensemble::Engine::currentBook = nullptr;
thread_local bool Ensemble::Engine::recordedSave = false;

Ensemble::Ensemble(const QString &identifier, std::shared_ptr<Store> store, const QString &cloudRoot,
                   EnsembleDelegate *delegate)
    : d(std::make_shared<Engine>(identifier, store, cloudRoot, delegate))
{
    d->owner = this;
    Engine *engine = d.get();
    store->setSaveHook([engine](sqlite3 *db, const SaveNotification &n) { engine->onSave(db, n); });
    d->didSave = store->onDidSave([owner = QPointer<Ensemble>(this)](const SaveNotification &) {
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
        if (!engine->leeched)
            return QStringLiteral("The store is not leeched");
        return engine->doMerge(byItself);
    });
}

void Ensemble::deleech(Completion completion)
{
    d->run(std::move(completion), [engine = d.get()](bool &) -> std::optional<QString> {
        engine->detach(true);
        return std::nullopt;
    });
}

void Ensemble::setBaselineThreshold(int eventFiles)
{
    d->context->performAndWait([this, eventFiles] { d->baselineThreshold = eventFiles; });
}

void Ensemble::setGracePeriod(std::chrono::seconds grace)
{
    d->context->performAndWait([this, grace] { d->grace = grace; });
}

void Ensemble::setDiagnostics(std::function<void(const QString &)> sink)
{
    std::lock_guard lock(d->mutex);
    d->diagnostics = std::move(sink);
}

} // namespace tarn::sync
