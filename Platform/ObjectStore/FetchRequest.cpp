#include "Platform/ObjectStore/FetchRequest.h"

#include "Platform/ObjectStore/ManagedObject.h"

#include <QCollator>

#include <algorithm>
#include <future>
#include <numeric>
#include <optional>
#include <thread>

namespace tarn::ostore {

namespace {

// From this many objects per thread on, a sort reads the objects' keys on several threads, at most this many.
constexpr size_t kObjectsPerKeyThread = 2000;
constexpr size_t kKeyThreads = 4;

} // namespace

SortOrder::SortOrder(const std::vector<SortDescriptor> &descriptors)
    : m_descriptors(descriptors)
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The C locale's collation compares code points and ignores the case setting: fold the case first there.
    m_foldCase = m_collator.locale().language() == QLocale::C;
    m_collation = ManagedObject::keptNumber(m_collator.locale().name() + (m_foldCase ? u"|folded" : u""));
}

QCollatorSortKey SortOrder::collationKey(const QString &text) const
{
    return m_collator.sortKey(m_foldCase ? text.toCaseFolded() : text);
}

void SortOrder::readKeys(const ManagedObject &object, Value *values, std::optional<QCollatorSortKey> *collated) const
{
    if (m_entity != &object.entity()) {
        m_entity = &object.entity();
        m_attributes.clear();
        for (const SortDescriptor &descriptor : m_descriptors) {
            const int index = m_entity->propertyIndex(descriptor.key);
            m_attributes.push_back(index >= 0 && m_entity->isAttribute(index) ? index : -1);
        }
    }
    for (size_t d = 0; d < m_descriptors.size(); ++d) {
        const bool localized = m_descriptors[d].comparison == SortDescriptor::Comparison::LocalizedCaseInsensitive;
        collated[d].reset();
        // An attribute of the object itself is read by its number, and a text of it collated once and the key kept
        // on the object (a results list sorts the same objects by the same keys again and again).
        if (const int index = m_attributes[d]; index >= 0) {
            values[d] = object.storedValueAt(index);
            if (const auto *text = localized ? std::get_if<QString>(&values[d]) : nullptr)
                collated[d] = object.collationKey(index, m_collation, [&] { return collationKey(*text); });
            continue;
        }
        values[d] = object.valueForKeyPath(m_descriptors[d].key);
        if (const auto *text = localized ? std::get_if<QString>(&values[d]) : nullptr)
            collated[d] = collationKey(*text);
    }
}

bool SortOrder::readsAttributesOnly(const EntityDesc &entity) const
{
    return std::all_of(m_descriptors.begin(), m_descriptors.end(), [&](const SortDescriptor &descriptor) {
        const int index = entity.propertyIndex(descriptor.key);
        return index >= 0 && entity.isAttribute(index);
    });
}

SortOrder::Keys SortOrder::keysOf(const ManagedObject &object) const
{
    Keys keys{std::vector<Value>(width()), std::vector<std::optional<QCollatorSortKey>>(width())};
    readKeys(object, keys.values.data(), keys.collated.data());
    return keys;
}

int SortOrder::compare(const Value *va, const std::optional<QCollatorSortKey> *ca, const Value *vb,
                       const std::optional<QCollatorSortKey> *cb) const
{
    for (size_t d = 0; d < m_descriptors.size(); ++d) {
        const int c = ca[d] && cb[d] ? ca[d]->compare(*cb[d]) : compareValues(va[d], vb[d]);
        if (c != 0)
            return m_descriptors[d].ascending ? c : -c;
    }
    return 0;
}

void sortObjects(std::vector<ManagedObject *> &objects, const std::vector<SortDescriptor> &descriptors)
{
    if (descriptors.empty() || objects.size() < 2)
        return;
    const SortOrder order(descriptors);
    const size_t width = order.width();
    std::vector<Value> keys(objects.size() * width);
    std::vector<std::optional<QCollatorSortKey>> collated(objects.size() * width);
    std::vector<size_t> positions(objects.size());
    std::iota(positions.begin(), positions.end(), size_t(0));
    const auto readKeys = [&](const SortOrder &own, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            own.readKeys(*objects[i], &keys[i * width], &collated[i * width]);
    };
    const auto before = [&](const SortOrder &own) {
        return [&](size_t a, size_t b) {
            return own.compare(&keys[a * width], &collated[a * width], &keys[b * width], &collated[b * width]) < 0;
        };
    };
    const auto sortRange = [&](const SortOrder &own, size_t from, size_t to) {
        std::stable_sort(positions.begin() + qsizetype(from), positions.begin() + qsizetype(to), before(own));
    };
    // The first sort of thousands of objects is mostly the collation of their texts (kept on each object after) and
    // the comparisons: where the keys are the objects' own stored attributes, a few threads share both, each with an
    // order of its own (a collator serves one thread at a time) and a slice of the objects, and the sorted slices
    // are merged after; the context waits meanwhile.
    const EntityDesc &entity = objects.front()->entity();
    // The processor count is read from the system on every ask: only a sort large enough to share asks.
    size_t threads = std::min(objects.size() / kObjectsPerKeyThread, kKeyThreads);
    if (threads > 1)
        threads = std::min(threads, size_t(std::thread::hardware_concurrency()));
    if (threads > 1 && order.readsAttributesOnly(entity)
        && std::all_of(objects.begin(), objects.end(), [&](const auto *o) { return &o->entity() == &entity; })) {
        const size_t slice = (objects.size() + threads - 1) / threads;
        const auto bound = [&](size_t t) { return qsizetype(std::min(objects.size(), t * slice)); };
        {
            // A future of std::async waits for its thread when it goes, on every way out of here.
            std::vector<std::future<void>> others;
            for (size_t t = 1; t < threads; ++t) {
                others.push_back(std::async(std::launch::async, [&, t] {
                    const SortOrder own(descriptors);
                    readKeys(own, bound(t), bound(t + 1));
                    sortRange(own, bound(t), bound(t + 1));
                }));
            }
            readKeys(order, 0, bound(1));
            sortRange(order, 0, bound(1));
            for (auto &other : others)
                other.get();
        }
        // Neighbouring slices merged, the earlier one's objects first among equals: the sort stays stable.
        for (size_t run = 1; run < threads; run *= 2) {
            for (size_t t = 0; t + run < threads; t += 2 * run) {
                std::inplace_merge(positions.begin() + bound(t), positions.begin() + bound(t + run),
                                   positions.begin() + bound(std::min(threads, t + 2 * run)), before(order));
            }
        }
    } else {
        readKeys(order, 0, objects.size());
        sortRange(order, 0, objects.size());
    }
    std::vector<ManagedObject *> sorted;
    sorted.reserve(objects.size());
    for (size_t i : positions)
        sorted.push_back(objects[i]);
    objects.swap(sorted);
}

} // namespace tarn::ostore
