// Recording local saves as events (inside the save's transaction, on the saving thread), and the global
// identifiers of local objects.

#include "Platform/Sync/EnsembleEngine.h"

#include "Platform/Sync/EventFile.h"

#include <QJsonArray>

namespace tarn::sync {

using namespace ostore;

// A merge save is never recorded as an event; it only rewrites the current book, passing the
// notification along, and only when that book belongs to this engine.
void Ensemble::Engine::onSave(sqlite3 *saveDb, const SaveNotification &n)
{
    if (n.isMerge) {
        if (currentBook && currentBook->engine == this)
            writeBook(WorkingData(saveDb), *currentBook, &n);
        return;
    }
    record(WorkingData(saveDb), n);
}

// Pads the delegate's answer with empty strings so there is at least one entry per object and
// callers can index it by object position. With no delegate every entry is empty, and a longer
// answer is returned as it is.
QStringList Ensemble::Engine::askGlobalIdentifiers(const std::vector<ObjectSnapshot> &objects)
{
    auto *d = delegate.load();
    QStringList ids = d ? d->globalIdentifiers(objects) : QStringList();
    while (ids.size() < qsizetype(objects.size()))
        ids << QString();
    return ids;
}

// Turns one non-merge save into at most one "save" event in the pending queue, with every change
// sharing one stamp: the next Lamport count paired with this store's identifier. The revision is
// one above the stored meta value and is written back, through addEvent, only when at least one
// change was recorded.
void Ensemble::Engine::record(WorkingData wd, const SaveNotification &n)
{
    // Saves made while a leech runs are recorded too; the leech event then leaves their objects out.
    const QString state = wd.meta(QStringLiteral("leeched"));
    // Any other state, including an absent value, records nothing.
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
    // An inserted object takes the delegate's identifier only when it is uuid text; otherwise it
    // keeps whatever mapping the working data already holds, and an object left without one is
    // skipped below.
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
            // No change is written for an object without a global identifier, for an entity the
            // model does not know, or for one already tombstoned under that identifier.
            if (gid.isEmpty() || !entity || wd.tombstone(entity->name(), gid))
                continue;
            QJsonObject attrs, toOne, members;
            for (auto it = c.values.cbegin(); it != c.values.cend(); ++it) {
                // Each written attribute stores its stamp in the working data next to its encoded
                // value in the change.
                if (entity->attributeNamed(it.key())) {
                    attrs.insert(it.key(), encodeValue(it.value()));
                    wd.setStamp(entity->name(), gid, it.key(), stamp);
                    continue;
                }
                const auto *rel = entity->relationshipNamed(it.key());
                // Keys that are neither attributes nor recorded relationships are dropped,
                // including to-many sides whose facts travel through the other side.
                if (!rel || !isRecordedRelationship(model, *entity, *rel))
                    continue;
                if (!rel->toMany) {
                    toOne.insert(it.key(), reference(wd, it.value()));
                    wd.setStamp(entity->name(), gid, it.key(), stamp);
                    continue;
                }
                // A to-many travels as a difference: members with a global identifier now,
                // compared with those the working data holds as present. For example, before {A,
                // B} and now {B, C} gives add [C] and remove [A], and each of these is stamped and
                // stored.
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
                // A to-many whose membership did not change adds no entry to the members object.
                if (!added.isEmpty() || !removed.isEmpty())
                    members.insert(it.key(), QJsonObject{{QStringLiteral("add"), added}, {QStringLiteral("remove"), removed}});
            }
            // An object whose values produced nothing recordable adds no upsert.
            if (attrs.isEmpty() && toOne.isEmpty() && members.isEmpty())
                continue;
            changes.append(upsert(entity->name(), gid, attrs, toOne, members));
        }
    }
    // The identifier is read before the mapping is removed, so the tombstone and the delete change
    // both carry it. Deleted objects that never had an identifier leave no trace.
    for (const auto &c : n.deleted) {
        const QString gid = gidOf(c.id);
        if (gid.isEmpty())
            continue;
        wd.setTombstone({c.id.entity, gid, stamp});
        wd.removeGlobalIdentifier(c.id.entity, c.id.key);
        changes.append(deletion(c.id.entity, gid));
    }
    // A save with nothing recordable leaves no event, keeps the revision as it was, and does not
    // set recordedSave.
    if (changes.isEmpty())
        return;
    addEvent(wd, QStringLiteral("save"), own, revision, g, changes);
    recordedSave = true;
}

// Format 1 is the only value readJson accepts. Counts are written as doubles because JSON numbers
// are doubles, and parseEvent later compares them with the file name. The lamport and revision
// meta advance to this event's values in the same working data as the pending entry.
void Ensemble::Engine::addEvent(WorkingData &wd, const QString &kind, const QString &own, qint64 revision, qint64 g,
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

// Reads committed rows into property-name maps in model order. Keys with no committed row are
// skipped, so the result can be shorter than keys, and each snapshot carries its own id.
std::vector<ObjectSnapshot> Ensemble::Engine::snapshots(const QString &entity, const std::vector<qint64> &keys) const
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

// For every entity, collects the stored objects without a global identifier and asks the delegate
// for theirs. Objects for which no uuid text comes back stay unmapped, and record leaves them out
// of events.
void Ensemble::Engine::mapLocalObjects(WorkingData &wd)
{
    for (const auto &entity : store->model().entities()) {
        std::vector<qint64> missing;
        for (qint64 key : store->keys(entity->name())) {
            if (wd.globalIdentifier(entity->name(), key).isEmpty())
                missing.push_back(key);
        }
        const auto objects = snapshots(entity->name(), missing);
        const QStringList ids = askGlobalIdentifiers(objects);
        // Keys come from objects[i] rather than missing, so identifiers stay paired with the right
        // object when snapshots skipped a key.
        for (size_t i = 0; i < objects.size(); ++i) {
            if (isUuidText(ids[qsizetype(i)]))
                wd.setGlobalIdentifier(entity->name(), objects[i].id.key, ids[qsizetype(i)]);
        }
    }
}

} // namespace tarn::sync
