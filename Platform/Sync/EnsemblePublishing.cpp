// Sending the recorded saves to the shared folder, and taking a new identifier when another store is found
// writing under this one (on the worker).

#include "Platform/Sync/EnsembleEngine.h"

#include "Platform/Sync/EventFile.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <exception>

namespace tarn::sync {

using namespace ostore;

namespace {

// The SHA-256 of a body, recorded per published file and compared by foreignEvent.
QByteArray digestOf(const QByteArray &body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256);
}

// The identifiers this store gave up whose data it has still to send again, space-separated.
const QString kRejoinFrom = QStringLiteral("rejoinFrom");

} // namespace

// Pending saves are written in order, and `written` counts those now in the folder. A taken name
// whose body matches counts as written. One that differs stops the loop and is returned. Any other
// exception stops the loop too and is rethrown only after the written files are noted.
std::optional<QString> Ensemble::Engine::exportPending()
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
        // In one transaction, each written file is recorded with its digest and removed from
        // pending. The published revision becomes that of the last file written.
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

// Coverage of this store above what it published means another writer's revisions were counted.
// For example, with 4 published, a coverage of 6 is foreign. A baseline whose body cannot be read
// counts 0 and is not flagged.
std::optional<QString> Ensemble::Engine::foreignBaseline(WorkingData &wd)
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

// A file under this store's identifier passes without reading when a digest is recorded and its
// identity is unchanged since it last matched. Otherwise it is read. A missing digest, an
// unreadable body or a different digest marks it foreign.
std::optional<QString> Ensemble::Engine::foreignEvent(WorkingData &wd)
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

QString Ensemble::Engine::notWrittenHere(const QString &eventFile)
{
    return u"The event file " % eventFile % u" is not one this store wrote";
}

// Every readable file under this store's identifier is recorded as published. The published
// revision is one below the first pending one (pending 8 and 9 give 7), or the current revision
// when nothing is pending.
void Ensemble::Engine::adoptPublishedFiles(WorkingData &wd)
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

// The new identifier is registered in the folder before the local switch. The old one is appended
// to the list to resend, and revision counters, pending saves and published records start over.
// `verified` is cleared because it holds names under the old identifier.
void Ensemble::Engine::rejoin(const QString &why)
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

// Reissues, under one new stamp, every element, membership and tombstone last stamped by a
// given-up identifier. This goes out as a single "rejoin" event at the next revision. The list of
// given-up identifiers is cleared in the same transaction, even when nothing is sent, and the
// event is then exported.
void Ensemble::Engine::resendAfterRejoin()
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
        // A key of 0 skips reading a row already read for an earlier property of the same object.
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
            // Skipped: objects with no committed row, properties the model does not know, to-many
            // relationships (carried as memberships) and tombstoned objects.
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
        // Each membership is listed under "add" or "remove" for its relationship and restamped
        // with the new stamp.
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

// Adoption runs once, before the first check. The baseline check precedes export, since published
// pending revisions would match a foreign count. Events are checked last. Returns true when a new
// identifier was taken.
bool Ensemble::Engine::exportOrRejoin()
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

// The resend runs only after a merge that was not deferred, so it reissues data on top of the
// merged state.
std::optional<QString> Ensemble::Engine::applyFolderAndResend()
{
    bool deferred = false;
    if (auto error = applyFolder(&deferred))
        return error;
    if (!deferred)
        resendAfterRejoin();
    return std::nullopt;
}

} // namespace tarn::sync
