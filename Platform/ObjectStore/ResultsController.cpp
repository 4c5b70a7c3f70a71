#include "Platform/ObjectStore/ResultsController.h"

#include <QHash>

#include <unordered_map>
#include <unordered_set>

namespace tarn::ostore {

ResultsController::ResultsController(Context &context, FetchRequest request, QString sectionKeyPath)
    : m_context(context)
    , m_request(std::move(request))
    , m_sectionKey(std::move(sectionKeyPath))
{
}

void ResultsController::performFetch()
{
    m_sections = compute();
    m_fetched = true;
    if (!m_subscription.isActive())
        m_subscription = m_context.onObjectsDidChange([this](const ChangeSet &changes) { contextChanged(changes); });
}

std::vector<ResultsSection> ResultsController::compute()
{
    const auto objects = m_context.fetch(m_request);
    std::vector<ResultsSection> sections;
    if (m_sectionKey.isEmpty()) {
        if (!objects.empty())
            sections.push_back({QString(), objects});
        return sections;
    }
    QHash<QString, size_t> byName;
    for (auto *object : objects) {
        const QString name = textOf(object->valueForKeyPath(m_sectionKey));
        auto it = byName.constFind(name);
        if (it == byName.cend()) {
            it = byName.insert(name, sections.size());
            sections.push_back({name, {}});
        }
        sections[*it].objects.push_back(object);
    }
    return sections;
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

namespace {

std::unordered_map<ManagedObject *, IndexPath> pathsOf(const std::vector<ResultsSection> &sections)
{
    std::unordered_map<ManagedObject *, IndexPath> paths;
    for (int s = 0; s < int(sections.size()); ++s) {
        for (int r = 0; r < int(sections[s].objects.size()); ++r)
            paths.emplace(sections[s].objects[r], IndexPath{s, r});
    }
    return paths;
}

int sectionNamed(const std::vector<ResultsSection> &sections, const QString &name)
{
    for (int s = 0; s < int(sections.size()); ++s) {
        if (sections[s].name == name)
            return s;
    }
    return -1;
}

} // namespace

void ResultsController::contextChanged(const ChangeSet &changes)
{
    if (!m_fetched || !changes.touches(m_request.entity))
        return;
    auto next = compute();
    const auto oldPaths = pathsOf(m_sections);
    const auto newPaths = pathsOf(next);
    std::unordered_set<ManagedObject *> touched;
    for (const auto *list : {&changes.updated, &changes.refreshed})
        touched.insert(list->begin(), list->end());

    struct Event
    {
        ManagedObject *object;
        IndexPath from;
        ResultsChange type;
        IndexPath to;
    };
    std::vector<Event> events;
    for (const auto &section : m_sections) {
        for (auto *object : section.objects) {
            if (!newPaths.count(object))
                events.push_back({object, oldPaths.at(object), ResultsChange::Delete, {}});
        }
    }
    for (const auto &section : next) {
        for (auto *object : section.objects) {
            const IndexPath to = newPaths.at(object);
            const auto old = oldPaths.find(object);
            if (old == oldPaths.end()) {
                events.push_back({object, {}, ResultsChange::Insert, to});
            } else if (m_sections[old->second.section].name != section.name
                       || (touched.count(object) && !(old->second == to))) {
                events.push_back({object, old->second, ResultsChange::Move, to});
            } else if (touched.count(object)) {
                events.push_back({object, old->second, ResultsChange::Update, to});
            }
        }
    }
    std::vector<std::pair<int, ResultsChange>> sectionEvents;
    for (int s = 0; s < int(m_sections.size()); ++s) {
        if (sectionNamed(next, m_sections[s].name) < 0)
            sectionEvents.emplace_back(s, ResultsChange::Delete);
    }
    for (int s = 0; s < int(next.size()); ++s) {
        if (sectionNamed(m_sections, next[s].name) < 0)
            sectionEvents.emplace_back(s, ResultsChange::Insert);
    }
    const auto old = std::exchange(m_sections, std::move(next));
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
