#pragma once

#include "Platform/ObjectStore/Predicate.h"

#include <QCollator>
#include <QString>

#include <optional>
#include <vector>

namespace tarn::ostore {

class EntityDesc;
class ManagedObject;

struct SortDescriptor
{
    enum class Comparison { Plain, LocalizedCaseInsensitive };

    QString key;
    bool ascending = true;
    Comparison comparison = Comparison::Plain;
};

struct FetchRequest
{
    QString entity;
    Predicate predicate;
    std::vector<SortDescriptor> sortDescriptors;
    int limit = 0; // 0: no limit
    int offset = 0;
};

// Sorts stably by the descriptors in turn (absent values first); without descriptors the order is kept.
void sortObjects(std::vector<ManagedObject *> &objects, const std::vector<SortDescriptor> &descriptors);

// The order of a list of sort descriptors over objects whose keys are read once (and collated once) each: what
// sortObjects() sorts by, and what places one changed object in a list sorted before.
class SortOrder
{
public:
    // One object's keys, one slot a descriptor.
    struct Keys
    {
        std::vector<Value> values;
        std::vector<std::optional<QCollatorSortKey>> collated;
    };

    explicit SortOrder(const std::vector<SortDescriptor> &descriptors);

    size_t width() const { return m_descriptors.size(); }
    // Fills `width()` slots of each array from the object's keys.
    void readKeys(const ManagedObject &object, Value *values, std::optional<QCollatorSortKey> *collated) const;
    Keys keysOf(const ManagedObject &object) const;
    // Whether every key is a stored attribute of `entity`: reading them then touches each object alone.
    bool readsAttributesOnly(const EntityDesc &entity) const;
    // Below 0 when `a` goes first, above 0 when `b` does, 0 when the descriptors do not tell them apart.
    int compare(const Value *va, const std::optional<QCollatorSortKey> *ca, const Value *vb,
                const std::optional<QCollatorSortKey> *cb) const;
    int compare(const Keys &a, const Keys &b) const
    {
        return compare(a.values.data(), a.collated.data(), b.values.data(), b.collated.data());
    }

private:
    // The key `text` collates by: folded first where the collator ignores the case setting.
    QCollatorSortKey collationKey(const QString &text) const;

    const std::vector<SortDescriptor> &m_descriptors;
    QCollator m_collator;
    bool m_foldCase = false;
    int m_collation = 0; // the number the objects keep this collation's keys under
    // Per descriptor, the stored attribute it reads in the entity last seen, or -1 (a key path, a derived key).
    mutable const EntityDesc *m_entity = nullptr;
    mutable std::vector<int> m_attributes;
};

} // namespace tarn::ostore
