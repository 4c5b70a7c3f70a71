#pragma once

#include "Platform/ObjectStore/Context.h"
#include "Platform/ObjectStore/ResultsController.h"

#include <exception>
#include <optional>
#include <vector>

namespace tarn::coredata {

using ostore::Context;
using ostore::ManagedObject;
using ostore::Predicate;
using ostore::ResultsController;
using ostore::SortDescriptor;

// This context's instance of `object` (which may belong to another context), or nullptr when it is not in the
// store (never saved, or deleted since). Never throws.
ManagedObject *existingObject(Context &context, const ManagedObject *object);

template<class T>
T *existingObject(Context &context, const ManagedObject *object)
{
    return dynamic_cast<T *>(existingObject(context, object));
}

// Deletes this context's instance of `object` when there is one; does not save.
void deleteExistingObject(Context &context, const ManagedObject *object);

namespace detail {

// Runs the fetch on the context's own thread and hands its error over afterwards.
std::vector<ManagedObject *> fetchAndWait(Context &context, const ostore::FetchRequest &request);

template<class T>
std::vector<T *> cast(const std::vector<ManagedObject *> &objects)
{
    std::vector<T *> typed;
    typed.reserve(objects.size());
    for (auto *object : objects) {
        if (auto *t = dynamic_cast<T *>(object))
            typed.push_back(t);
    }
    return typed;
}

} // namespace detail

// The first object of T matching `predicate` (the fetch asks for one at most), or nullptr; throws the fetch error.
template<class T>
T *fetchFirst(Context &context, const Predicate &predicate)
{
    ostore::FetchRequest request{T::entityName(), predicate, {}, 1, 0};
    const auto typed = detail::cast<T>(detail::fetchAndWait(context, request));
    return typed.empty() ? nullptr : typed.front();
}

// Every object of T matching `predicate`, sorted when descriptors are given (else in the store's order).
template<class T>
std::vector<T *> fetchAll(Context &context, const Predicate &predicate,
                          const std::optional<std::vector<SortDescriptor>> &sortDescriptors = std::nullopt)
{
    ostore::FetchRequest request{T::entityName(), predicate, sortDescriptors.value_or(std::vector<SortDescriptor>{}),
                                 0, 0};
    return detail::cast<T>(detail::fetchAndWait(context, request));
}

// Saves when there is something to save: true then, false without saving. A failed save throws and keeps the
// changes.
bool saveIfChanged(Context &context);

int numberOfSections(const ResultsController &controller);
int numberOfObjects(const ResultsController &controller);

// Fetches again with `predicate` (every object when absent), which stays in the request; throws the fetch error.
void performRefetch(ResultsController &controller, const std::optional<Predicate> &predicate);

} // namespace tarn::coredata
