// Baselines: the state folded into one file once the events pile up, and the pruning of what a baseline covers
// (on the worker).

#include "Platform/Sync/EnsembleEngine.h"

#include "Platform/Sync/EventFile.h"

#include <QJsonArray>

#include <set>

namespace tarn::sync {

using namespace ostore;

namespace {

// The value and its stamp as stored in a baseline; the count is written as a double because JSON
// numbers are doubles.
QJsonObject stamped(const QJsonValue &value, const Stamp &stamp)
{
    return QJsonObject{{QStringLiteral("v"), value}, {QStringLiteral("g"), double(stamp.g)}, {QStringLiteral("s"), stamp.store}};
}

} // namespace

// A new baseline is written when there is none, when the last one does not cover the current
// coverage, or when its file no longer has a size in the folder. Otherwise only the events it
// covers are pruned.
void Ensemble::Engine::compact()
{
    WorkingData wd(db);
    const QHash<QString, qint64> coverage = currentCoverage(wd);
    const auto last = wd.lastBaseline();
    if (!last || !covers(last->coverage, coverage)
        || folder.identity(SharedFolder::Baselines, last->fileName).size < 0)
        return writeBaselineAndPrune(wd, coverage);
    pruneEvents(last->coverage);
}

void Ensemble::Engine::pruneEvents(const QHash<QString, qint64> &coverage)
{
    // The cutoff is now minus the grace period. With seven days' grace and coverage {A:5}, A's
    // revision 3 written eight days ago is removed, while A's revision 4 written two days ago and
    // revision 6 are kept.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-qint64(grace.count()));
    for (const auto &file : folder.list(SharedFolder::Events)) {
        const auto e = EventName::parse(file);
        if (e && e->revision <= coverage.value(e->store) && folder.modified(SharedFolder::Events, file) < cutoff)
            folder.remove(SharedFolder::Events, file);
    }
}

// Starting from the stored coverage, each store's count is extended through consecutively applied
// revisions, assuming appliedRevisions yields them in ascending order. Coverage A:3 with applied
// 4, 5 and 7 gives 5, because 6 is missing. Stores that end at 0 are not added.
QHash<QString, qint64> Ensemble::Engine::currentCoverage(WorkingData &wd) const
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

// Snapshots the committed row of every object that has a global identifier, each attribute and
// to-one with its stamp, or a default stamp when none is held. To-many relationships travel only
// as the membership records. Objects without a committed row are left out.
void Ensemble::Engine::writeBaselineAndPrune(WorkingData &wd, const QHash<QString, qint64> &coverage)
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
    // The baseline's global count is the highest written or seen, not the next one, so it claims
    // no new count.
    const qint64 g = std::max(wd.metaNumber(QStringLiteral("lamport")), wd.metaNumber(QStringLiteral("seen")));
    const BaselineName name{g, newUuidText(), own.left(8)};
    const QJsonObject body{{QStringLiteral("format"), 1}, {QStringLiteral("kind"), QStringLiteral("baseline")},
                           {QStringLiteral("id"), name.id}, {QStringLiteral("store"), own},
                           {QStringLiteral("globalCount"), double(g)}, {QStringLiteral("coverage"), coverageJson},
                           {QStringLiteral("objects"), objects}, {QStringLiteral("members"), members},
                           {QStringLiteral("tombstones"), tombstones}};
    // Marked applied here so applyFolder never applies this store's own baseline back.
    folder.writeOnce(SharedFolder::Baselines, name.fileName(), toJson(body));
    wd.transaction([&] {
        wd.setBaselineApplied(name.fileName());
        wd.setLastBaseline({name.fileName(), coverage});
    });

    pruneEvents(coverage);
    // Older baselines the new coverage covers are removed. Unreadable or unparseable ones stay.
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

} // namespace tarn::sync
