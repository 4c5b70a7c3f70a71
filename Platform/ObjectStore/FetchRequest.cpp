#include "Platform/ObjectStore/FetchRequest.h"

#include "Platform/ObjectStore/ManagedObject.h"

#include <QCollator>

#include <algorithm>
#include <numeric>
#include <optional>

namespace tarn::ostore {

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
    for (size_t i = 0; i < objects.size(); ++i)
        order.readKeys(*objects[i], &keys[i * width], &collated[i * width]);
    std::vector<size_t> positions(objects.size());
    std::iota(positions.begin(), positions.end(), size_t(0));
    std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
        return order.compare(&keys[a * width], &collated[a * width], &keys[b * width], &collated[b * width]) < 0;
    });
    std::vector<ManagedObject *> sorted;
    sorted.reserve(objects.size());
    for (size_t i : positions)
        sorted.push_back(objects[i]);
    objects.swap(sorted);
}

} // namespace tarn::ostore
