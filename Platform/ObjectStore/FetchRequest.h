#pragma once

#include "Platform/ObjectStore/Predicate.h"

#include <QString>

#include <vector>

namespace tarn::ostore {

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

} // namespace tarn::ostore
