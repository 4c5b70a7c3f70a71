// Applying the shared folder's baselines and events to the store (on the worker), and writing down what a merge
// applied.

#include "Platform/Sync/EnsembleEngine.h"

#include "Platform/Sync/EventFile.h"

namespace tarn::sync {

using namespace ostore;

namespace {

// A local save changed the recorded state while a merge was being prepared: the merge starts over.
struct MergeConflict : std::runtime_error
{
    MergeConflict() : std::runtime_error("a local save came first") {}
};

// Builds the key a merge books one element under: entity, global identifier and property joined by
// U+001F, so ("Note", "A1", "title") gives "Note␟A1␟title". Member writes add another separator
// and the member's identifier to the property part, which gives each membership a key of its own.
QString elementKey(const QString &entity, const QString &gid, const QString &property)
{
    return entity % u'\x1f' % gid % u'\x1f' % property;
}

} // namespace

// Applies parsed elements for one merge attempt. Every lookup checks what this merge has already
// booked in `book` before the working data as it stood when the merge began, so a later write in
// the same merge sees the effect of an earlier one.
struct Ensemble::Engine::Applier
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
    // When nothing is booked or stored for the element, the result is a default Stamp, and any
    // write stamped above it wins.
    Stamp stampOf(const QString &entity, const QString &gid, const QString &property) const
    {
        auto it = book.stamps.find(elementKey(entity, gid, property));
        if (it != book.stamps.end())
            return it->second.second.second;
        return wd.stamp(entity, gid, property).value_or(Stamp{});
    }
    // The local key comes from objects this merge inserted, then from the working data's mapping;
    // 0 means the global identifier is not mapped. A registered object in the context is preferred
    // over fetching one the store holds. A deleted object counts as absent, so with `create` a new
    // object is inserted and its key booked, and writeBook later maps it to `gid`.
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
    // The first tombstone for a key wins, and a later one is ignored whatever its stamp. Its stamp
    // is noted so `book.newest` covers deletes. The object is deleted only if it already exists:
    // none is created just to be deleted.
    void kill(const QString &entity, const QString &gid, const Stamp &stamp)
    {
        if (tombstoned(entity, gid))
            return;
        book.tombstones[{entity, gid}] = stamp;
        book.note(stamp);
        if (auto *o = objectFor(entity, gid, false))
            ctx.deleteObject(o);
    }
    // Last writer wins per element. The write is dropped when the object is tombstoned or the
    // stamp held is not strictly lower, so replaying the same write changes nothing. The stamp is
    // booked before the value is decoded, so a value decodeValue rejects still raises the
    // element's stamp.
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
        // Any property that is not an attribute is handled as a to-one relationship; a null value
        // clears it.
        const auto *rel = entity.relationshipNamed(w.property);
        if (w.value.isNull()) {
            o->setToOne(w.property, nullptr);
            return;
        }
        const QString target = w.value.toString();
        if (tombstoned(rel->destination, target)) {
            // The referenced object is gone for good; what its delete would have taken along goes too.
            const auto *inverse = model().get(rel->destination).relationshipNamed(rel->inverse);
            // The inverse is looked up on the destination entity. Without a cascading inverse the
            // reference is only cleared. With one, this object is killed under this write's stamp.
            if (inverse && inverse->deleteRule == DeleteRule::Cascade)
                kill(w.entity, w.id, w.stamp);
            else
                o->setToOne(w.property, nullptr);
            return;
        }
        // A target not yet known is inserted with default values, so the reference can be set
        // before the target's own writes arrive.
        o->setToOne(w.property, objectFor(rel->destination, target, true));
    }
    // Membership is tracked per (object, relationship, member) with its own stamp. A concurrent
    // add of one member and remove of another therefore both hold. The write is skipped when
    // either end is tombstoned.
    void apply(const MemberWrite &w)
    {
        const auto *rel = model().get(w.entity).relationshipNamed(w.relationship);
        if (tombstoned(w.entity, w.id) || tombstoned(rel->destination, w.member))
            return;
        // For example ("Tag", "T1", "notes", member "N9") gives "Tag␟T1␟notes␟N9".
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
        // The current members are checked so addTo and removeFrom run only when membership
        // actually changes.
        const auto members = o->toMany(w.relationship);
        const bool has = std::find(members.begin(), members.end(), member) != members.end();
        if (w.present && !has)
            o->addTo(w.relationship, member);
        else if (!w.present && has)
            o->removeFrom(w.relationship, member);
    }
    // Tombstones go first, so upserts and writes for deleted objects are dropped. Upserts come
    // next and create objects even when no property write follows. Properties come before members.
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

// With a save notification, a revision that differs from the one read when the merge began means a
// local save was recorded in between. MergeConflict then escapes through the save into
// applyFolder, which starts the merge over.
void Ensemble::Engine::writeBook(WorkingData wd, Book &book, const SaveNotification *n)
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
        // Deletes in the save that this merge did not tombstone, such as cascades or repairs, get
        // a tombstone stamped with the newest stamp the merge applied. An object with no global
        // identifier gets none. Its local mapping is removed in either case.
        for (const auto &c : n->deleted) {
            QString gid = wd.globalIdentifier(c.id.entity, c.id.key);
            if (!gid.isEmpty() && !wd.tombstone(c.id.entity, gid))
                wd.setTombstone({c.id.entity, gid, book.newest});
            wd.removeGlobalIdentifier(c.id.entity, c.id.key);
        }
        // Kept so that applyFolder can hand it to the delegate's mergeIntoViewContext after the
        // save.
        book.saved = *n;
    }
    for (const auto &[s, revision] : book.applied)
        wd.setApplied(s, revision);
    // The new baseline becomes the last one when there is none or when its coverage covers the
    // last one's. For example, {A:7, B:2} replaces {A:5}, but {B:2} alone does not, since it
    // counts no revision of A.
    for (const auto &[name, coverage] : book.baselines) {
        wd.setBaselineApplied(name);
        for (auto it = coverage.cbegin(); it != coverage.cend(); ++it)
            wd.raiseCoverage(it.key(), it.value());
        const auto last = wd.lastBaseline();
        if (!last || covers(coverage, last->coverage))
            wd.setLastBaseline({name, coverage});
    }
    // Raising "seen" to the highest global count in any file name or applied stamp keeps nextCount
    // above everything this store has seen.
    const qint64 seen = std::max({wd.metaNumber(QStringLiteral("seen")), book.maxSeen, book.newest.g});
    wd.setMeta(QStringLiteral("seen"), seen);
}

// Makes up to five attempts. Each starts from a reset worker context, a fresh working-data
// connection and an empty book, and repeats the whole read and apply when a local save intervenes.
std::optional<QString> Ensemble::Engine::applyFolder(bool *deferred)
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

        // A local copy, raised by each baseline applied below, so that events those baselines
        // include are skipped in this same pass.
        QHash<QString, qint64> coverage = wd.coverage();
        std::vector<BaselineName> baselines;
        for (const auto &name : folder.list(SharedFolder::Baselines)) {
            if (auto parsed = BaselineName::parse(name)) {
                // Every parsed baseline name raises maxSeen, including ones already applied.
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
            // A read failure becomes a result carrying the read error and takes the same skip
            // path. A skipped baseline is not marked applied, so it is tried again on a later
            // merge.
            auto parsed = body ? parseBaseline(*body, model) : ParseResult{std::nullopt, error};
            if (!parsed.elements) {
                log(u"Skipping the baseline " % b.fileName() % u": " % parsed.error);
                continue;
            }
            applier.apply(*parsed.elements);
            book.baselines.emplace_back(b.fileName(), parsed.elements->coverage);
            // For example, coverage {A:3} and a baseline of {A:5, B:2} give {A:5, B:2}.
            for (auto it = parsed.elements->coverage.cbegin(); it != parsed.elements->coverage.cend(); ++it)
                coverage[it.key()] = std::max(coverage.value(it.key()), it.value());
        }
        std::vector<EventName> events;
        for (const auto &name : folder.list(SharedFolder::Events)) {
            auto parsed = EventName::parse(name);
            if (!parsed)
                continue;
            book.maxSeen = std::max(book.maxSeen, parsed->globalCount);
            // Skipped: this store's own events (compared case-insensitively), revisions at or
            // below coverage (coverage A:5 skips A's 4 and 5), and revisions already applied.
            if (parsed->store.compare(own, Qt::CaseInsensitive) == 0
                || parsed->revision <= coverage.value(parsed->store) || wd.isApplied(parsed->store, parsed->revision))
                continue;
            events.push_back(*parsed);
        }
        // Oldest global count first. Ties are broken by store and revision, so every machine
        // applies the same files in the same order.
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

        // With nothing to save, the book is still written in a transaction of its own (applied
        // events, baselines, "seen") without a notification, so no revision check is made.
        if (!ctx().hasChanges()) {
            wd.transaction([&] { writeBook(wd, book, nullptr); });
            return std::nullopt;
        }
        auto *d = delegate.load();
        // A veto rolls back everything applied and writes nothing, so the same files stay
        // unapplied and are applied again by a later merge.
        if (d && !d->allowsSavingMergedChanges(ctx(), ctx())) {
            ctx().rollback();
            if (deferred)
                *deferred = true;
            return std::nullopt;
        }
        bool conflict = false;
        // currentBook points at this book only while the save runs and is cleared on every way
        // out. After a validation error, the delegate may repair up to three times (repair 0 to
        // 2), which allows four saves in all before giving up.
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
        // A conflict restarts the outer loop with a fresh context and book.
        if (conflict)
            continue;
        if (book.saved) {
            if ((d = delegate.load()))
                d->mergeIntoViewContext(*book.saved);
        }
        return std::nullopt;
    }
    // Reached only when all five attempts ended in a conflict.
    return QStringLiteral("The store kept changing during the merge");
}

} // namespace tarn::sync
