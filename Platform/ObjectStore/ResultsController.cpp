#include "Platform/ObjectStore/ResultsController.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tarn::ostore {

namespace {

// A change that concerns more objects than this (or than the results hold, when that is more) is followed by a whole
// fetch: placing them one by one would cost about as much. A fetch reads every key of the store, so a part of a
// large save merged into a list that holds fewer is placed all the same.
constexpr size_t kPlacedOneByOne = 32;
// Sections are kept in the order of their first objects; with more sections than this a change that alters a
// first object is followed by a whole fetch.
constexpr size_t kReorderedSections = 64;

// Among objects the sort descriptors cannot tell apart, a fetch lists the saved ones by key, then the unsaved
// inserts in the order they were made (which is their keys' order).
bool fetchedBefore(const ManagedObject *a, const ManagedObject *b)
{
    return std::pair(a->isInserted(), a->objectID().key) < std::pair(b->isInserted(), b->objectID().key);
}

bool listedBefore(const SortOrder &order, const SortOrder::Keys &ka, const ManagedObject *a, const SortOrder::Keys &kb,
                  const ManagedObject *b)
{
    const int c = order.compare(ka, kb);
    return c != 0 ? c < 0 : fetchedBefore(a, b);
}

// An object to place, with its keys read once.
struct Listed
{
    ManagedObject *object;
    SortOrder::Keys keys;
    size_t placement;
};

std::vector<Listed> listedInOrder(const SortOrder &order, const std::vector<ManagedObject *> &objects,
                                  const std::function<bool(ManagedObject *)> &listed)
{
    std::vector<Listed> items;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (listed(objects[i]))
            items.push_back({objects[i], order.keysOf(*objects[i]), i});
    }
    std::sort(items.begin(), items.end(), [&](const Listed &a, const Listed &b) {
        return listedBefore(order, a.keys, a.object, b.keys, b.object);
    });
    return items;
}

// Takes the objects of `concerned` out of `list`; `found` hears the row each had.
void takeOut(std::vector<ManagedObject *> &list, const std::unordered_map<ManagedObject *, size_t> &concerned,
             const std::function<void(size_t, int)> &found)
{
    // A bit per concerned object's address: a list of many passes most of its objects over without a search of
    // the map, which a part of a large save otherwise costs at every listed object.
    constexpr int kBits = 16;
    const auto bitOf = [](const ManagedObject *object) {
        return size_t((quintptr(object) >> 4) * 0x9E3779B97F4A7C15ull >> (64 - kBits));
    };
    std::vector<bool> maybe(size_t(1) << kBits);
    for (const auto &entry : concerned)
        maybe[bitOf(entry.first)] = true;
    size_t kept = 0;
    for (size_t r = 0; r < list.size(); ++r) {
        const auto it = maybe[bitOf(list[r])] ? concerned.find(list[r]) : concerned.end();
        if (it == concerned.end())
            list[kept++] = list[r];
        else if (found)
            found(it->second, int(r));
    }
    list.resize(kept);
}

// Merges `items` (in order) into the sorted `list`, each where a binary search of the rest finds its place;
// `placed` hears the row each takes.
void mergeIn(std::vector<ManagedObject *> &list, const std::vector<const Listed *> &items, const SortOrder &order,
             const std::function<void(const Listed &, int)> &placed)
{
    if (items.empty())
        return;
    std::vector<ManagedObject *> merged;
    merged.reserve(list.size() + items.size());
    // The keys of the objects the search meets are read into one place, not made anew at every step.
    SortOrder::Keys other{std::vector<Value>(order.width()),
                          std::vector<std::optional<QCollatorSortKey>>(order.width())};
    auto from = list.begin();
    for (const Listed *item : items) {
        const auto before = [&](ManagedObject *object) {
            order.readKeys(*object, other.values.data(), other.collated.data());
            return listedBefore(order, other, object, item->keys, item->object);
        };
        // Searched from the last place in steps that double, then halved: items that land together (a part of a
        // save whose names follow each other) take a comparison or two each.
        auto low = from;
        auto high = list.end();
        for (ptrdiff_t step = 1; low != high; step *= 2) {
            const auto probe = low + std::min(step, high - low) - 1;
            if (!before(*probe)) {
                high = probe;
                break;
            }
            low = probe + 1;
        }
        const auto at = std::partition_point(low, high, before);
        merged.insert(merged.end(), from, at);
        from = at;
        if (placed)
            placed(*item, int(merged.size()));
        merged.push_back(item->object);
    }
    merged.insert(merged.end(), from, list.end());
    list.swap(merged);
}

bool pathBefore(const IndexPath &a, const IndexPath &b)
{
    return std::pair(a.section, a.row) < std::pair(b.section, b.row);
}

std::unordered_map<ManagedObject *, IndexPath> pathsOf(const std::vector<ResultsSection> &sections)
{
    std::unordered_map<ManagedObject *, IndexPath> paths;
    for (int s = 0; s < int(sections.size()); ++s) {
        for (int r = 0; r < int(sections[s].objects.size()); ++r)
            paths.emplace(sections[s].objects[r], IndexPath{s, r});
    }
    return paths;
}

} // namespace

void ResultsChanges::clear()
{
    deleted.clear();
    inserted.clear();
    updated.clear();
}

void ResultsChanges::record(ManagedObject *object, const IndexPath &from, ResultsChange type, const IndexPath &to)
{
    switch (type) {
    case ResultsChange::Insert:
        if (to.isValid())
            inserted.push_back({object, to});
        break;
    case ResultsChange::Delete:
        if (from.isValid())
            deleted.push_back({object, from});
        break;
    case ResultsChange::Move:
        if (from.isValid() && to.isValid()) {
            deleted.push_back({object, from});
            inserted.push_back({object, to});
        }
        break;
    case ResultsChange::Update:
        if (from.isValid())
            updated.push_back({object, from});
        break;
    }
}

std::vector<int> ResultsChanges::rows(const std::vector<Entry> &entries, int offset)
{
    std::vector<int> result;
    result.reserve(entries.size());
    for (const Entry &entry : entries)
        result.push_back(entry.path.row + offset);
    return result;
}

ResultsController::ResultsController(Context &context, FetchRequest request, QString sectionKeyPath)
    : m_context(context)
    , m_request(std::move(request))
    , m_sectionKey(std::move(sectionKeyPath))
{
}

void ResultsController::performFetch()
{
    if (m_resets != m_context.resetCount()) {
        // The reset destroyed every object kept here.
        m_resets = m_context.resetCount();
        m_ordered = false;
        m_order.clear();
        m_unsavedInOrder.clear();
        m_unsaved.clear();
    }
    // Only a fetch that runs again gains from keeping the whole order.
    if (m_fetched && refreshOrder()) {
        std::vector<ManagedObject *> objects;
        const bool everything = m_request.predicate.isAlwaysTrue();
        for (auto *object : m_order) {
            if (everything || m_request.predicate.evaluate(*object))
                objects.push_back(object);
        }
        m_sections = sectioned(objects);
    } else {
        m_sections = compute();
    }
    m_fetched = true;
    noteUnsaved();
    if (!m_subscription.isActive())
        m_subscription = m_context.onObjectsDidChange([this](const ChangeSet &changes) { contextChanged(changes); });
}

QString ResultsController::sectionOf(const ManagedObject &object) const
{
    return m_sectionKey.isEmpty() ? QString() : textOf(object.valueForKeyPath(m_sectionKey));
}

std::vector<ResultsSection> ResultsController::compute()
{
    return sectioned(m_context.fetchMerged(m_request));
}

std::vector<ResultsSection> ResultsController::sectioned(const std::vector<ManagedObject *> &objects) const
{
    std::vector<ResultsSection> sections;
    if (m_sectionKey.isEmpty()) {
        if (!objects.empty())
            sections.push_back({QString(), objects});
        return sections;
    }
    // Objects in a row mostly share their section (a sort by the section's key lists them together): a section's
    // name is made and looked up once for each run of equal values, not for every object.
    QHash<QString, size_t> byName;
    std::optional<Value> runValue;
    size_t section = 0;
    for (auto *object : objects) {
        Value value = object->valueForKeyPath(m_sectionKey);
        if (!runValue || value != *runValue) {
            const QString name = textOf(value);
            auto it = byName.constFind(name);
            if (it == byName.cend()) {
                it = byName.insert(name, sections.size());
                sections.push_back({name, {}});
            }
            section = *it;
            runValue = std::move(value);
        }
        sections[section].objects.push_back(object);
    }
    return sections;
}

bool ResultsController::canKeepOrder() const
{
    // Changes not yet posted, or saves of other contexts not merged, would be missing from the kept order.
    if (m_request.sortDescriptors.empty() || m_request.limit > 0 || m_request.offset > 0
        || !m_context.automaticallyMergesChanges() || m_context.hasPendingChanges())
        return false;
    // A key read through a relationship changes with objects whose changes a controller does not follow.
    const EntityDesc &entity = m_context.store().model().get(m_request.entity);
    return std::all_of(m_request.sortDescriptors.begin(), m_request.sortDescriptors.end(),
                       [&](const SortDescriptor &d) { return entity.isAttribute(entity.propertyIndex(d.key)); });
}

bool ResultsController::refreshOrder()
{
    if (!canKeepOrder())
        return false;
    const auto &descriptors = m_request.sortDescriptors;
    const bool same = m_ordered && m_orderedEntity == m_request.entity && m_orderedBy.size() == descriptors.size()
                      && std::equal(descriptors.begin(), descriptors.end(), m_orderedBy.begin(),
                                    [](const SortDescriptor &a, const SortDescriptor &b) {
                                        return a.key == b.key && a.ascending == b.ascending
                                               && a.comparison == b.comparison;
                                    });
    if (!same) {
        m_order = m_context.fetchMerged(FetchRequest{m_request.entity, Predicate::True(), descriptors, 0, 0});
        m_unsavedInOrder.clear();
        for (auto *object : m_order) {
            if (object->isInserted())
                m_unsavedInOrder.push_back(object);
        }
        m_orderedBy = descriptors;
        m_orderedEntity = m_request.entity;
        m_ordered = true;
        return true;
    }
    // A save since the last change lists its inserts among the saved objects.
    std::vector<ManagedObject *> saved;
    for (auto *object : m_unsavedInOrder) {
        if (!object->isInserted())
            saved.push_back(object);
    }
    if (!saved.empty())
        reorder(saved);
    return true;
}

void ResultsController::reorder(const std::vector<ManagedObject *> &objects)
{
    std::unordered_map<ManagedObject *, size_t> concerned;
    for (size_t i = 0; i < objects.size(); ++i)
        concerned.emplace(objects[i], i);
    takeOut(m_order, concerned, {});
    const SortOrder order(m_orderedBy);
    const auto items = listedInOrder(order, objects, [&](ManagedObject *object) {
        return object->context() == &m_context && !object->isDeleted() && object->objectID().entity == m_orderedEntity;
    });
    std::vector<const Listed *> pointers;
    for (const auto &item : items)
        pointers.push_back(&item);
    mergeIn(m_order, pointers, order, {});
    std::erase_if(m_unsavedInOrder, [&](ManagedObject *object) { return concerned.count(object) != 0; });
    for (const auto &item : items) {
        if (item.object->isInserted())
            m_unsavedInOrder.push_back(item.object);
    }
}

void ResultsController::noteUnsaved()
{
    m_unsaved.clear();
    for (const auto &section : m_sections) {
        for (auto *object : section.objects) {
            if (object->isInserted())
                m_unsaved.push_back(object);
        }
    }
}

std::vector<ManagedObject *> ResultsController::fetchedObjects() const
{
    std::vector<ManagedObject *> objects;
    for (const auto &section : m_sections)
        objects.insert(objects.end(), section.objects.begin(), section.objects.end());
    return objects;
}

ManagedObject *ResultsController::objectAt(const IndexPath &path) const
{
    if (path.section < 0 || path.section >= int(m_sections.size()))
        return nullptr;
    const auto &objects = m_sections[path.section].objects;
    return path.row >= 0 && path.row < int(objects.size()) ? objects[path.row] : nullptr;
}

IndexPath ResultsController::indexPathOf(const ManagedObject *object) const
{
    for (int s = 0; s < int(m_sections.size()); ++s) {
        const auto &objects = m_sections[s].objects;
        const auto it = std::find(objects.begin(), objects.end(), object);
        if (it != objects.end())
            return {s, int(it - objects.begin())};
    }
    return {};
}

bool ResultsController::isListed(ManagedObject *object) const
{
    return object->context() == &m_context && !object->isDeleted() && object->objectID().entity == m_request.entity
           && (m_request.predicate.isAlwaysTrue() || m_request.predicate.evaluate(*object));
}

std::optional<std::vector<ManagedObject *>> ResultsController::concernedObjects(const ChangeSet &changes) const
{
    // A context that does not merge other contexts' saves still lists what they inserted at its next fetch; a
    // limited fetch lists objects the change did not touch.
    if (!m_context.automaticallyMergesChanges() || m_request.limit > 0 || m_request.offset > 0)
        return std::nullopt;
    size_t listed = 0;
    for (const auto &section : m_sections)
        listed += section.objects.size();
    const size_t most = std::max(kPlacedOneByOne, listed);
    std::vector<ManagedObject *> objects;
    std::unordered_set<ManagedObject *> seen;
    auto add = [&](ManagedObject *object) {
        if (object && object->objectID().entity == m_request.entity && seen.insert(object).second)
            objects.push_back(object);
        return objects.size() <= most;
    };
    for (const auto *list : {&changes.inserted, &changes.updated, &changes.deleted, &changes.refreshed}) {
        for (auto *object : *list) {
            if (!add(object))
                return std::nullopt;
            if (object->objectID().entity == m_request.entity)
                continue;
            // A key path through a relationship ("tags.name") reads the objects at the other end.
            for (const auto &rel : object->entity().relationships()) {
                if (rel.destination != m_request.entity)
                    continue;
                const Value *value = object->storedValue(rel.name);
                if (const auto *id = value ? std::get_if<ObjectID>(value) : nullptr) {
                    if (!add(m_context.registeredObject(*id)))
                        return std::nullopt;
                } else if (const auto *ids = value ? std::get_if<std::vector<ObjectID>>(value) : nullptr) {
                    for (const auto &member : *ids) {
                        if (!add(m_context.registeredObject(member)))
                            return std::nullopt;
                    }
                }
            }
        }
    }
    for (const auto *unsaved : {&m_unsaved, &m_unsavedInOrder}) {
        for (auto *object : *unsaved) {
            if (!object->isInserted() && !add(object))
                return std::nullopt;
        }
    }
    return objects;
}

std::optional<std::vector<ResultsSection>> ResultsController::placeObjects(const std::vector<ManagedObject *> &objects,
                                                                          std::vector<Placement> &placements) const
{
    std::unordered_map<ManagedObject *, size_t> concerned;
    placements.clear();
    for (size_t i = 0; i < objects.size(); ++i) {
        concerned.emplace(objects[i], i);
        placements.push_back({objects[i], {}, {}});
    }
    // Take the concerned objects out, noting where they were and what led each section.
    std::vector<ResultsSection> next = m_sections;
    std::vector<ManagedObject *> firsts;
    for (int s = 0; s < int(next.size()); ++s) {
        firsts.push_back(next[s].objects.empty() ? nullptr : next[s].objects.front());
        takeOut(next[s].objects, concerned, [&](size_t i, int row) { placements[i].from = {s, row}; });
    }

    // Put those that are listed back in, in order, each where a binary search of its section finds its place.
    const SortOrder order(m_request.sortDescriptors);
    const auto listed = listedInOrder(order, objects, [this](ManagedObject *object) { return isListed(object); });
    QHash<QString, int> sectionNamed;
    for (int s = 0; s < int(next.size()); ++s)
        sectionNamed.insert(next[s].name, s);
    std::vector<std::vector<const Listed *>> bySection(next.size());
    std::vector<QString> sectionOfPlacement(objects.size());
    for (const auto &item : listed) {
        const QString name = sectionOf(*item.object);
        auto it = sectionNamed.constFind(name);
        if (it == sectionNamed.cend()) {
            it = sectionNamed.insert(name, int(next.size()));
            next.push_back({name, {}});
            bySection.emplace_back();
            firsts.push_back(nullptr);
        }
        bySection[size_t(*it)].push_back(&item);
        sectionOfPlacement[item.placement] = name;
    }
    std::vector<int> rows(objects.size(), -1);
    for (size_t s = 0; s < next.size(); ++s)
        mergeIn(next[s].objects, bySection[s], order, [&](const Listed &item, int row) { rows[item.placement] = row; });

    // Sections come in the order of their first objects, as a fetch meets them; an emptied section is gone.
    bool reorder = false;
    size_t kept = 0;
    for (size_t s = 0; s < next.size(); ++s) {
        if (next[s].objects.empty())
            continue;
        reorder = reorder || next[s].objects.front() != firsts[s];
        if (kept != s)
            next[kept] = std::move(next[s]);
        ++kept;
    }
    next.resize(kept);
    if (reorder && next.size() > 1) {
        if (next.size() > kReorderedSections)
            return std::nullopt;
        std::vector<std::pair<SortOrder::Keys, size_t>> fronts;
        for (size_t s = 0; s < next.size(); ++s)
            fronts.emplace_back(order.keysOf(*next[s].objects.front()), s);
        std::sort(fronts.begin(), fronts.end(), [&](const auto &a, const auto &b) {
            return listedBefore(order, a.first, next[a.second].objects.front(), b.first, next[b.second].objects.front());
        });
        std::vector<ResultsSection> ordered;
        ordered.reserve(next.size());
        for (const auto &front : fronts)
            ordered.push_back(std::move(next[front.second]));
        next.swap(ordered);
    }
    QHash<QString, int> finalSection;
    for (int s = 0; s < int(next.size()); ++s)
        finalSection.insert(next[s].name, s);
    for (size_t i = 0; i < objects.size(); ++i) {
        if (rows[i] >= 0)
            placements[i].to = {finalSection.value(sectionOfPlacement[i]), rows[i]};
    }
    return next;
}

void ResultsController::contextChanged(const ChangeSet &changes)
{
    if (!m_fetched || m_resets != m_context.resetCount() || !changes.touches(m_request.entity))
        return;
    std::vector<Placement> placements;
    std::optional<std::vector<ResultsSection>> placed;
    const auto concerned = concernedObjects(changes);
    if (concerned)
        placed = placeObjects(*concerned, placements);
    std::vector<ResultsSection> next;
    if (placed) {
        next = std::move(*placed);
        if (m_ordered)
            reorder(*concerned);
    } else {
        m_ordered = false;
        next = compute();
        const auto oldPaths = pathsOf(m_sections);
        const auto newPaths = pathsOf(next);
        placements.clear();
        for (const auto &[object, from] : oldPaths) {
            const auto to = newPaths.find(object);
            placements.push_back({object, from, to == newPaths.end() ? IndexPath{} : to->second});
        }
        for (const auto &[object, to] : newPaths) {
            if (!oldPaths.count(object))
                placements.push_back({object, {}, to});
        }
    }
    std::unordered_set<ManagedObject *> touched;
    for (const auto *list : {&changes.updated, &changes.refreshed})
        touched.insert(list->begin(), list->end());

    // Deletes in the old order, then the objects of the new results in their order: inserts, moves (to another
    // section, or a changed object to another place) and updates (a changed object in its place).
    struct Event
    {
        ManagedObject *object;
        IndexPath from;
        ResultsChange type;
        IndexPath to;
    };
    std::vector<Event> events;
    std::vector<const Placement *> gone, listed;
    for (const auto &placement : placements) {
        if (placement.to.isValid())
            listed.push_back(&placement);
        else if (placement.from.isValid())
            gone.push_back(&placement);
    }
    std::sort(gone.begin(), gone.end(), [](const auto *a, const auto *b) { return pathBefore(a->from, b->from); });
    std::sort(listed.begin(), listed.end(), [](const auto *a, const auto *b) { return pathBefore(a->to, b->to); });
    for (const auto *placement : gone)
        events.push_back({placement->object, placement->from, ResultsChange::Delete, {}});
    for (const auto *p : listed) {
        const bool changed = touched.count(p->object) != 0;
        if (!p->from.isValid())
            events.push_back({p->object, {}, ResultsChange::Insert, p->to});
        else if (m_sections[p->from.section].name != next[p->to.section].name || (changed && !(p->from == p->to)))
            events.push_back({p->object, p->from, ResultsChange::Move, p->to});
        else if (changed)
            events.push_back({p->object, p->from, ResultsChange::Update, p->to});
    }
    std::vector<std::pair<int, ResultsChange>> sectionEvents;
    QSet<QString> oldNames, newNames;
    for (const auto &section : m_sections)
        oldNames.insert(section.name);
    for (const auto &section : next)
        newNames.insert(section.name);
    for (int s = 0; s < int(m_sections.size()); ++s) {
        if (!newNames.contains(m_sections[s].name))
            sectionEvents.emplace_back(s, ResultsChange::Delete);
    }
    for (int s = 0; s < int(next.size()); ++s) {
        if (!oldNames.contains(next[s].name))
            sectionEvents.emplace_back(s, ResultsChange::Insert);
    }

    const auto old = std::exchange(m_sections, std::move(next));
    if (placed && concerned) {
        const std::unordered_set<ManagedObject *> replaced(concerned->begin(), concerned->end());
        std::erase_if(m_unsaved, [&](ManagedObject *object) { return replaced.count(object) != 0; });
        for (const auto *p : listed) {
            if (p->object->isInserted())
                m_unsaved.push_back(p->object);
        }
    } else {
        noteUnsaved();
    }
    if (!m_delegate || (events.empty() && sectionEvents.empty()))
        return;
    m_delegate->willChangeContent();
    for (const auto &[index, type] : sectionEvents)
        m_delegate->didChangeSection(type == ResultsChange::Delete ? old[index] : m_sections[index], index, type);
    for (const auto &event : events)
        m_delegate->didChangeObject(event.object, event.from, event.type, event.to);
    m_delegate->didChangeContent();
}

} // namespace tarn::ostore
