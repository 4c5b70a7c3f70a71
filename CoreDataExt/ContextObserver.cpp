/*
 * Listens to one context's objects-did-change notifications and dispatches them. First an optional
 * block receives the change set together with a flat list of kind/object pairs; then the
 * per-object actions registered by object ID run for the kinds of change they asked for. Actions
 * stay until they are removed. The store is held weakly, and once it is gone, or while `enabled`
 * is false, notifications are ignored.
 */
#include "CoreDataExt/ContextObserver.h"

#include <unordered_set>

namespace tarn::coredata {

using State = CoreDataContextObserverState;
using ostore::ManagedObject;

CoreDataContextObserver::CoreDataContextObserver(ostore::Context &context)
    : m_context(context)
    , m_store(context.storePtr())
{
    // The subscription dies with the observer, so `this` never outlives it.
    m_subscription = context.onObjectsDidChange(
        [this](const ostore::ChangeSet &changes) { contextObjectsDidChange(m_context, changes); });
}

CoreDataContextObserver::~CoreDataContextObserver()
{
    m_actions.clear();
}

void CoreDataContextObserver::contextObjectsDidChange(const ostore::Context &sender, const ostore::ChangeSet &changes)
{
    // A destroyed store, a disabled observer or a sender over another store ends the call before
    // any block runs.
    const auto store = m_store.lock();
    if (!store || !enabled || &sender.store() != store.get())
        return;

    std::vector<CoreDataObserverObjectChange> list;
    using Change = CoreDataObserverObjectChange;
    // The flat list is built in the order inserted, updated, deleted, refreshed.
    for (auto *o : changes.inserted)
        list.push_back({Change::Inserted, o});
    for (auto *o : changes.updated)
        list.push_back({Change::Updated, o});
    for (auto *o : changes.deleted)
        list.push_back({Change::Deleted, o});
    for (auto *o : changes.refreshed)
        list.push_back({Change::Refreshed, o});
    if (contextChangeBlock)
        contextChangeBlock(changes, list);

    const std::unordered_set<ManagedObject *> inserted(changes.inserted.begin(), changes.inserted.end());
    const std::unordered_set<ManagedObject *> updated(changes.updated.begin(), changes.updated.end());
    const std::unordered_set<ManagedObject *> deleted(changes.deleted.begin(), changes.deleted.end());
    const std::unordered_set<ManagedObject *> refreshed(changes.refreshed.begin(), changes.refreshed.end());
    std::vector<ManagedObject *> candidates;
    std::unordered_set<ManagedObject *> seen;
    // Candidates come from the inserted, updated and deleted lists, only objects with registered
    // actions, each object once even when it appears in several lists.
    for (const auto *set : {&changes.inserted, &changes.updated, &changes.deleted}) {
        for (auto *o : *set) {
            if (m_actions.count(o->objectID()) && seen.insert(o).second)
                candidates.push_back(o);
        }
    }
    for (auto *object : candidates) {
        // Looked up again because an action that ran for an earlier object may have removed this
        // one's actions.
        auto entry = m_actions.find(object->objectID());
        if (entry == m_actions.end())
            continue;
        const auto actions = entry->second; // an action may add or remove actions
        for (const auto &action : actions) {
            State matched;
            // Each action is called at most once, with the first kind that matches in the order
            // inserted, updated, deleted, refreshed; an action for updated|deleted on an object in
            // both lists gets updated.
            if (action.state.contains(State::inserted) && inserted.count(object))
                matched = State::inserted;
            else if (action.state.contains(State::updated) && updated.count(object))
                matched = State::updated;
            else if (action.state.contains(State::deleted) && deleted.count(object))
                matched = State::deleted;
            else if (action.state.contains(State::refreshed) && refreshed.count(object))
                matched = State::refreshed;
            if (!matched.isEmpty() && action.completionBlock)
                action.completionBlock(object, matched);
        }
    }
}

void CoreDataContextObserver::addAction(const ManagedObject *object, State state, CompletionBlock completionBlock)
{
    // Actions for one object accumulate; registering the same state twice calls both blocks.
    m_actions[object->objectID()].push_back({state, std::move(completionBlock)});
}

void CoreDataContextObserver::removeActions(const ManagedObject *object, State state)
{
    // Only the exact value `all` erases every action for the object at once.
    if (state.rawValue == State::all.rawValue) {
        m_actions.erase(object->objectID());
        return;
    }
    auto entry = m_actions.find(object->objectID());
    if (entry == m_actions.end())
        return;
    // Otherwise removes each action whose state contains every bit of `state`: removing updated
    // drops an action for inserted|updated, but removing inserted|updated keeps an action for
    // inserted alone.
    std::erase_if(entry->second, [&](const CoreDataObserverAction &a) { return a.state.contains(state); });
}

void CoreDataContextObserver::removeAllActions()
{
    m_actions.clear();
}

} // namespace tarn::coredata
