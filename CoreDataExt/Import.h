#pragma once

#include "CoreDataExt/ContextHelpers.h"
#include "CoreDataExt/QueryableAttribute.h"
#include "Platform/ObjectStore/Errors.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <optional>
#include <vector>

namespace tarn::coredata {

// An entity class T is importable when ImportTraits<T> gives its Source type and a populate(T&, source, context);
// canInsert(source, context) is optional (true). It is importable by a unique value when the traits also give
// UniqueIDType, uniqueKeyPath() and uniqueKey(source, context) -> optional value, and merge(T&, source, context);
// canUpdate (true) and uniqueKeyValue / setUniqueKeyValue (the attribute at uniqueKeyPath) are optional, and
// populate defaults to merge.
template<class T>
struct ImportTraits;

template<class T>
concept ImportableObject = requires { typename ImportTraits<T>::Source; };

template<class T>
concept ImportableUniqueObject =
    ImportableObject<T> && ImportableAttributeType<typename ImportTraits<T>::UniqueIDType>
    && requires(const typename ImportTraits<T>::Source &source, Context &context, T &object) {
           { ImportTraits<T>::uniqueKeyPath() } -> std::convertible_to<QString>;
           { ImportTraits<T>::uniqueKey(source, context) }
               -> std::same_as<std::optional<typename ImportTraits<T>::UniqueIDType>>;
           ImportTraits<T>::merge(object, source, context);
       };

namespace detail {

template<class T>
bool canUpdate(const typename ImportTraits<T>::Source &source, Context &context)
{
    if constexpr (requires { ImportTraits<T>::canUpdate(source, context); })
        return ImportTraits<T>::canUpdate(source, context);
    else
        return true;
}

template<class T>
bool canInsert(const typename ImportTraits<T>::Source &source, Context &context)
{
    if constexpr (requires { ImportTraits<T>::canInsert(source, context); })
        return ImportTraits<T>::canInsert(source, context);
    else if constexpr (ImportableUniqueObject<T>)
        return canUpdate<T>(source, context);
    else
        return true;
}

template<class T>
void populate(T &object, const typename ImportTraits<T>::Source &source, Context &context)
{
    if constexpr (requires { ImportTraits<T>::populate(object, source, context); })
        ImportTraits<T>::populate(object, source, context);
    else
        ImportTraits<T>::merge(object, source, context);
}

template<class T>
T *create(Context &context)
{
    return context.insert<T>();
}

} // namespace detail

// The unique value of an object: the stored value at uniqueKeyPath, converted. Throws StoreError when the object
// holds no value of that kind.
template<ImportableUniqueObject T>
typename ImportTraits<T>::UniqueIDType uniqueKeyValue(const T &object)
{
    using U = typename ImportTraits<T>::UniqueIDType;
    if constexpr (requires { ImportTraits<T>::uniqueKeyValue(object); }) {
        return ImportTraits<T>::uniqueKeyValue(object);
    } else {
        const QString key = ImportTraits<T>::uniqueKeyPath();
        std::optional<U> value;
        {
            object.willAccessValue(key);
            value = AttributeTraits<U>::valueFromNative(object.primitiveValue(key));
            object.didAccessValue(key);
        }
        if (!value)
            throw ostore::StoreError(ostore::StoreError::ObjectNotFound,
                                     object.objectID().toString() % u" holds no unique value at \"" % key % u"\".");
        return *value;
    }
}

template<ImportableUniqueObject T>
void setUniqueKeyValue(T &object, const typename ImportTraits<T>::UniqueIDType &value)
{
    using U = typename ImportTraits<T>::UniqueIDType;
    if constexpr (requires { ImportTraits<T>::setUniqueKeyValue(object, value); }) {
        ImportTraits<T>::setUniqueKeyValue(object, value);
    } else {
        const QString key = ImportTraits<T>::uniqueKeyPath();
        object.willChangeValue(key);
        object.setPrimitiveValue(key, AttributeTraits<U>::nativeValue(value));
        object.didChangeValue(key);
    }
}

// A new object from `source`, or nullptr when canInsert refuses. When populate throws, the object stays inserted.
template<ImportableObject T>
T *importNew(Context &context, const typename ImportTraits<T>::Source &source)
{
    if (!detail::canInsert<T>(source, context))
        return nullptr;
    T *object = detail::create<T>(context);
    detail::populate<T>(*object, source, context);
    return object;
}

// A new object per accepted source, in order; the first populate error ends the call (the objects made so far stay).
template<ImportableObject T, class Sources>
std::vector<T *> importNewFromEach(Context &context, const Sources &sources)
{
    std::vector<T *> result;
    for (const auto &source : sources) {
        if (!detail::canInsert<T>(source, context))
            continue;
        T *object = detail::create<T>(context);
        detail::populate<T>(*object, source, context);
        result.push_back(object);
    }
    return result;
}

template<ImportableObject T>
void importExisting(Context &context, T &object, const typename ImportTraits<T>::Source &source)
{
    if (detail::canInsert<T>(source, context))
        detail::populate<T>(object, source, context);
}

// The object with the source's unique value, updated (merge), or a new one; nullptr when the source has no unique
// value or the update or insert is refused.
template<ImportableUniqueObject T>
T *importOrUpdate(Context &context, const typename ImportTraits<T>::Source &source)
{
    const QString keyPath = ImportTraits<T>::uniqueKeyPath();
    const auto value = ImportTraits<T>::uniqueKey(source, context);
    if (!value)
        return nullptr;
    if (T *existing = fetchFirst<T>(context, Predicate::Cmp(keyPath, ostore::CompareOp::Equal, predicateValue(*value)))) {
        if (!detail::canUpdate<T>(source, context))
            return nullptr;
        ImportTraits<T>::merge(*existing, source, context);
        return existing;
    }
    if (!detail::canInsert<T>(source, context))
        return nullptr;
    T *object = detail::create<T>(context);
    setUniqueKeyValue(*object, *value);
    detail::populate<T>(*object, source, context);
    return object;
}

template<ImportableUniqueObject T>
using SourcesByKey = QHash<typename ImportTraits<T>::UniqueIDType, typename ImportTraits<T>::Source>;

// Imports a batch with one fetch for all unique values. Each value is handled once, in the order of its first
// source, from the last source that carried it (after `preprocess`, which may replace the dictionary).
template<ImportableUniqueObject T, class Sources>
std::vector<T *> importOrUpdateFromEach(
    Context &context, const Sources &sources,
    const std::function<SourcesByKey<T>(SourcesByKey<T>)> &preprocess = [](SourcesByKey<T> s) { return s; })
{
    using U = typename ImportTraits<T>::UniqueIDType;
    const QString keyPath = ImportTraits<T>::uniqueKeyPath();
    std::vector<U> values;
    SourcesByKey<T> byKey;
    for (const auto &source : sources) {
        const auto value = ImportTraits<T>::uniqueKey(source, context);
        if (!value)
            continue;
        values.push_back(*value);
        byKey.insert(*value, source);
    }
    byKey = preprocess(std::move(byKey));

    std::vector<Value> arguments;
    arguments.reserve(values.size());
    for (const auto &value : values)
        arguments.push_back(predicateValue(value));
    QHash<U, T *> existing;
    for (T *object : fetchAll<T>(context, Predicate::In(keyPath, std::move(arguments))))
        existing.insert(uniqueKeyValue(*object), object);

    std::vector<T *> result;
    QSet<U> handled;
    for (const auto &value : values) {
        if (handled.contains(value))
            continue;
        const auto source = byKey.constFind(value);
        if (source == byKey.cend())
            continue;
        if (T *object = existing.value(value)) {
            if (!detail::canUpdate<T>(*source, context))
                continue; // a later source with the same value asks again
            ImportTraits<T>::merge(*object, *source, context);
            result.push_back(object);
        } else if (detail::canInsert<T>(*source, context)) {
            T *object = detail::create<T>(context);
            setUniqueKeyValue(*object, value);
            detail::populate<T>(*object, *source, context);
            result.push_back(object);
        }
        handled.insert(value);
    }
    return result;
}

} // namespace tarn::coredata
