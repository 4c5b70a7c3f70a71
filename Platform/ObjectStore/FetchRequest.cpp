#include "Platform/ObjectStore/FetchRequest.h"

#include "Platform/ObjectStore/ManagedObject.h"

#include <QCollator>

#include <algorithm>
#include <numeric>
#include <optional>

namespace tarn::ostore {

void sortObjects(std::vector<ManagedObject *> &objects, const std::vector<SortDescriptor> &descriptors)
{
    if (descriptors.empty() || objects.size() < 2)
        return;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The C locale's collation compares code points and ignores the case setting: fold the case first there.
    const bool foldCase = collator.locale().language() == QLocale::C;
    // Each key is read (and collated) once per object, not once per comparison.
    const size_t width = descriptors.size();
    std::vector<Value> keys(objects.size() * width);
    std::vector<std::optional<QCollatorSortKey>> collated(objects.size() * width);
    for (size_t i = 0; i < objects.size(); ++i) {
        for (size_t d = 0; d < width; ++d) {
            Value key = objects[i]->valueForKeyPath(descriptors[d].key);
            if (descriptors[d].comparison == SortDescriptor::Comparison::LocalizedCaseInsensitive) {
                if (const auto *text = std::get_if<QString>(&key))
                    collated[i * width + d] = collator.sortKey(foldCase ? text->toCaseFolded() : *text);
            }
            keys[i * width + d] = std::move(key);
        }
    }
    std::vector<size_t> order(objects.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (size_t d = 0; d < width; ++d) {
            const auto &ca = collated[a * width + d];
            const auto &cb = collated[b * width + d];
            const int c = ca && cb ? ca->compare(*cb) : compareValues(keys[a * width + d], keys[b * width + d]);
            if (c != 0)
                return descriptors[d].ascending ? c < 0 : c > 0;
        }
        return false;
    });
    std::vector<ManagedObject *> sorted;
    sorted.reserve(objects.size());
    for (size_t i : order)
        sorted.push_back(objects[i]);
    objects.swap(sorted);
}

} // namespace tarn::ostore
