/*
 * Helpers over an object-store context: they find or delete this context's instance of an object
 * by its ID, fetch on the context's own thread, save only when there are changes, and count or
 * refetch a results controller's objects.
 */
#include "CoreDataExt/ContextHelpers.h"

#include "Platform/ObjectStore/Errors.h"

namespace tarn::coredata {

ManagedObject *existingObject(Context &context, const ManagedObject *object)
{
    if (!object)
        return nullptr;
    // IDs are permanent from insertion, so obtaining permanent IDs first has nothing to do here.
    try {
        // A StoreError from the lookup is turned into nullptr.
        return context.existingObject(object->objectID());
    } catch (const ostore::StoreError &) {
        return nullptr;
    }
}

void deleteExistingObject(Context &context, const ManagedObject *object)
{
    if (auto *mine = existingObject(context, object))
        context.deleteObject(mine);
}

std::vector<ManagedObject *> detail::fetchAndWait(Context &context, const ostore::FetchRequest &request)
{
    std::vector<ManagedObject *> results;
    std::exception_ptr error;
    // The fetch runs inside performAndWait; its exception is captured there and rethrown on the
    // caller's side once the wait ends.
    context.performAndWait([&] {
        try {
            results = context.fetch(request);
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error)
        std::rethrow_exception(error);
    return results;
}

bool saveIfChanged(Context &context)
{
    if (!context.hasChanges())
        return false;
    context.save();
    return true;
}

int numberOfSections(const ResultsController &controller)
{
    return int(controller.sections().size());
}

int numberOfObjects(const ResultsController &controller)
{
    int count = 0;
    // Sums the objects of every section; with no sections the count is 0.
    for (const auto &section : controller.sections())
        count += int(section.objects.size());
    return count;
}

void performRefetch(ResultsController &controller, const std::optional<Predicate> &predicate)
{
    // An absent predicate becomes Predicate::True, which replaces any predicate the request held
    // before.
    controller.fetchRequest().predicate = predicate.value_or(Predicate::True());
    controller.performFetch();
}

} // namespace tarn::coredata
