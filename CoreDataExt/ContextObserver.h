/*
 * Declares the observer that turns context changes into callbacks, together with its option-set
 * type. CoreDataContextObserverState is a bit set with one bit per change kind (inserted 1,
 * updated 2, deleted 4, refreshed 8, all 15), which actions use to say what they want. An action
 * pairs such a set with a completion block. The observer keeps a vector of actions per object ID,
 * holds the context by reference and the store weakly, and owns the subscription that feeds it.
 */
#pragma once

#include "Platform/ObjectStore/Context.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tarn::coredata {

// The kinds of change an action wants, as bits.
class CoreDataContextObserverState
{
public:
    using RawValue = std::int64_t;

    constexpr CoreDataContextObserverState() = default;
    // Wraps the raw bits as given; nothing keeps them within `all`.
    constexpr explicit CoreDataContextObserverState(RawValue raw)
        : rawValue(raw)
    {
    }
    // Implicit, so {inserted, deleted} gives rawValue 1 | 4 = 5.
    constexpr CoreDataContextObserverState(std::initializer_list<CoreDataContextObserverState> members)
    {
        for (auto member : members)
            rawValue |= member.rawValue;
    }

    static const CoreDataContextObserverState inserted;
    static const CoreDataContextObserverState updated;
    static const CoreDataContextObserverState deleted;
    static const CoreDataContextObserverState refreshed;
    static const CoreDataContextObserverState all;

    // Zero, the empty set, by default.
    RawValue rawValue = 0;

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(CoreDataContextObserverState other) const
    {
        // True when every bit of `other` is set, so the empty set is contained in every set;
        // {inserted, updated}.contains(updated) is true, and contains(all) is false.
        return (rawValue & other.rawValue) == other.rawValue;
    }
    // isSubset and isSuperset both reduce to contains, with the operands swapped in isSubset.
    constexpr bool isSubset(CoreDataContextObserverState of) const { return of.contains(*this); }
    constexpr bool isSuperset(CoreDataContextObserverState of) const { return contains(of); }
    constexpr void insert(CoreDataContextObserverState other) { rawValue |= other.rawValue; }
    // Clears the bits of `other`: removing deleted from all gives 15 & ~4 = 11.
    constexpr void remove(CoreDataContextObserverState other) { rawValue &= ~other.rawValue; }

    friend constexpr CoreDataContextObserverState operator|(CoreDataContextObserverState a,
                                                            CoreDataContextObserverState b)
    {
        return CoreDataContextObserverState(a.rawValue | b.rawValue);
    }
    friend constexpr CoreDataContextObserverState operator&(CoreDataContextObserverState a,
                                                            CoreDataContextObserverState b)
    {
        return CoreDataContextObserverState(a.rawValue & b.rawValue);
    }
    friend constexpr CoreDataContextObserverState operator^(CoreDataContextObserverState a,
                                                            CoreDataContextObserverState b)
    {
        // Symmetric difference: the bits set in exactly one of the two operands.
        return CoreDataContextObserverState(a.rawValue ^ b.rawValue);
    }
    friend constexpr bool operator==(CoreDataContextObserverState a, CoreDataContextObserverState b)
    {
        return a.rawValue == b.rawValue;
    }
};

inline constexpr CoreDataContextObserverState CoreDataContextObserverState::inserted{1};
inline constexpr CoreDataContextObserverState CoreDataContextObserverState::updated{2};
inline constexpr CoreDataContextObserverState CoreDataContextObserverState::deleted{4};
inline constexpr CoreDataContextObserverState CoreDataContextObserverState::refreshed{8};
inline constexpr CoreDataContextObserverState CoreDataContextObserverState::all{15};

struct CoreDataObserverObjectChange
{
    // These enumerators count from 0 in their own order and are not the state bits.
    enum Kind { Updated, Refreshed, Inserted, Deleted };
    Kind kind;
    ostore::ManagedObject *object;
};

struct CoreDataObserverAction
{
    // The kinds of change this action is called for; the observer passes the single kind that
    // matched.
    CoreDataContextObserverState state;
    std::function<void(ostore::ManagedObject *, CoreDataContextObserverState)> completionBlock;
};

// Turns each objects-did-change of one context into calls of per-object actions and, optionally, one call of a
// change block with the whole list.
class CoreDataContextObserver
{
public:
    using ContextChangeBlock =
        std::function<void(const ostore::ChangeSet &, const std::vector<CoreDataObserverObjectChange> &)>;
    using CompletionBlock = std::function<void(ostore::ManagedObject *, CoreDataContextObserverState)>;

    explicit CoreDataContextObserver(ostore::Context &context);
    ~CoreDataContextObserver();
    CoreDataContextObserver(const CoreDataContextObserver &) = delete;
    CoreDataContextObserver &operator=(const CoreDataContextObserver &) = delete;

    // While false, notifications are dropped entirely, the change block included.
    bool enabled = true;
    // When set, called once per notification, before any per-object action runs.
    ContextChangeBlock contextChangeBlock;

    ostore::Context &context() const { return m_context; }
    const std::unordered_map<ostore::ObjectID, std::vector<CoreDataObserverAction>> &actionsForManagedObjectID() const
    {
        return m_actions;
    }

    // `sender` is the context that posted; only a context over this observer's store is heard.
    void contextObjectsDidChange(const ostore::Context &sender, const ostore::ChangeSet &changes);
    void addAction(const ostore::ManagedObject *object, CoreDataContextObserverState state,
                   CompletionBlock completionBlock);
    void removeActions(const ostore::ManagedObject *object, CoreDataContextObserverState state);
    void removeAllActions();

private:
    ostore::Context &m_context;
    // Weak, so the observer does not keep the store alive; it is locked and checked on each
    // notification.
    std::weak_ptr<ostore::Store> m_store;
    std::unordered_map<ostore::ObjectID, std::vector<CoreDataObserverAction>> m_actions;
    // Declared last, so it is destroyed first, before the actions and the context reference that
    // its callback uses.
    ostore::Subscription m_subscription;
};

} // namespace tarn::coredata
