#pragma once

#include "Platform/ObjectStore/FetchRequest.h"
#include "Platform/ObjectStore/ManagedObject.h"
#include "Platform/ObjectStore/Store.h"
#include "Platform/ObjectStore/Subscription.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarn::dispatch {
class SerialQueue;
}

namespace tarn::ostore {

// The objects of one objects-did-change notification, each list in the order the changes happened.
struct ChangeSet
{
    std::vector<ManagedObject *> inserted;
    std::vector<ManagedObject *> updated;
    std::vector<ManagedObject *> deleted;
    std::vector<ManagedObject *> refreshed;

    bool isEmpty() const { return inserted.empty() && updated.empty() && deleted.empty() && refreshed.empty(); }
    bool touches(const QString &entity) const;
};

// A scratch pad over the store: the objects it registered, with their unsaved changes. Confined to one thread (the
// main thread, or its own queue for a worker context); every call checks that.
class Context : public std::enable_shared_from_this<Context>
{
public:
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    Store &store() const { return *m_store; }
    std::shared_ptr<Store> storePtr() const { return m_store->shared_from_this(); }

    // Makes an object of the entity class T (which names its entity with a static entityName()).
    template<class T>
    T *insert()
    {
        return static_cast<T *>(insertObject(T::entityName()));
    }
    ManagedObject *insertObject(const QString &entity);
    // Marks the object deleted and runs the delete rules of its relationships; the save removes it. The deletion is
    // told to the objects-did-change subscribers even when the object was inserted in the same turn.
    void deleteObject(ManagedObject *object);

    ManagedObject *registeredObject(const ObjectID &id) const;
    // This context's instance, loaded from the store when not registered; throws StoreError when it is gone.
    ManagedObject *existingObject(const ObjectID &id);
    std::vector<ManagedObject *> registeredObjects() const;

    // Unsaved inserts and changes are included, unsaved deletes left out.
    std::vector<ManagedObject *> fetch(const FetchRequest &request);
    // The same, without the objects that a save taken in parts inserts in its parts still to come: for whoever
    // follows this context's changes and lists them as their parts arrive. Fetched whole at a large save's first
    // part, they would all be made in that one turn.
    std::vector<ManagedObject *> fetchMerged(const FetchRequest &request);
    int count(const FetchRequest &request);

    bool hasChanges() const;
    // All or nothing; throws ValidationError (or StoreError) and then keeps the changes. `asMerge` marks the save
    // as applying changes from elsewhere.
    void save(bool asMerge = false);
    // Drops every unsaved change: inserted objects leave the context, the others take their saved values again.
    void rollback();
    // Forgets every registered object (they are destroyed).
    void reset();
    // How many times reset() ran: whoever keeps objects of this context across calls compares it to learn that they
    // are gone.
    quint64 resetCount() const { return m_resets; }
    // Takes the saved values again; with `mergeChanges` the keys changed here keep their unsaved values.
    void refresh(ManagedObject *object, bool mergeChanges);

    // Posts the changes since the last call to the objects-did-change subscribers; also runs by itself once per
    // turn of the context's event loop after a change, and at the start of a save.
    void processPendingChanges();
    // Whether changes wait to be posted by processPendingChanges().
    bool hasPendingChanges() const
    {
        return !(m_pendingInserted.isEmpty() && m_pendingUpdated.isEmpty() && m_pendingDeleted.isEmpty()
                 && m_pendingRefreshed.isEmpty());
    }
    Subscription onObjectsDidChange(std::function<void(const ChangeSet &)> fn);

    // Takes another context's save into this one; keys changed here keep their values (in-memory wins). Its
    // inserts are told as inserted, also those a fetch here registered since the save. The delete rules of the
    // deleted objects reach this context's own unsaved relations (cascade deletes, nullify unlinks).
    void mergeChanges(const SaveNotification &notification);
    // The same, taking the note over: a save waiting to be taken in parts is kept as it came, not copied.
    void mergeChanges(SaveNotification &&notification);
    void setAutomaticallyMergesChanges(bool on) { m_autoMerge = on; }
    // Another context's save of more than `step` objects is taken in parts of `step` objects, one part per turn of
    // this context's event loop, so that a main thread goes on painting; the saves that come meanwhile wait behind
    // it, in order. 0 (the default) takes every save at once.
    void setMergeStep(size_t step) { m_mergeStep = step; }
    // The objects of other contexts' saves still waiting to be taken.
    size_t pendingMergeCount() const;
    // A save taken in parts is being taken: a part is merging now, or parts wait. Its objects not taken yet are
    // saved all the same, and a fetch lists them.
    bool isMergingInParts() const { return m_mergingPart || !m_waitingMerges.empty(); }
    bool automaticallyMergesChanges() const { return m_autoMerge; }

    // Run on the context's thread: later, or now and wait.
    void perform(std::function<void()> fn);
    void performAndWait(const std::function<void()> &fn);
    bool isCurrent() const;


private:
    friend class Store;
    friend class ManagedObject;

    // Objects in the order they came, each once. Whether an object belongs is a mark on the object itself: an import
    // puts thousands of objects into several of these, and a table entry made for each cost more than the object.
    // A removal only unmarks; the list drops the unmarked ones when it is next read.
    class OrderedSet
    {
    public:
        explicit OrderedSet(quint8 mark)
            : m_mark(mark)
        {
        }
        void add(ManagedObject *o);
        bool remove(ManagedObject *o);
        bool contains(const ManagedObject *o) const { return (o->m_memberOf & m_mark) != 0; }
        const std::vector<ManagedObject *> &list() const
        {
            compact();
            return m_list;
        }
        std::vector<ManagedObject *> take();
        bool isEmpty() const { return m_list.size() == m_removed; }

    private:
        void compact() const;

        quint8 m_mark;
        mutable std::vector<ManagedObject *> m_list; // members, and removed ones not yet dropped
        mutable size_t m_removed = 0;
    };

    Context(Store *store, const QString &workerLabel, bool ownThread = false);
    void checkThread(const char *where) const;
    ManagedObject *materialize(const ObjectID &id, Row row);
    ManagedObject *objectFor(const ObjectID &id); // registered or loaded; nullptr when gone
    void noteDirty(ManagedObject *object);
    void noteUpdated(ManagedObject *object);
    void schedulePendingChanges();
    void detach(ManagedObject *object);
    void validate(const std::vector<ManagedObject *> &objects, std::vector<ValidationError> &errors) const;
    void mergeOne(ManagedObject *object, const ObjectChange &change, bool fromOtherContext);
    void mergeNow(const SaveNotification &notification);
    // Whether the save waits to be taken in parts (it is large, or others wait before it).
    bool waitsInParts(const SaveNotification &notification) const;
    // Takes the next part of the waiting saves, and asks for a later turn while more wait.
    void mergeNextPart();
    std::vector<ManagedObject *> fetch(const FetchRequest &request, bool mergedOnly);
    // The keys of `entity`'s objects whose insertion waits in a save not yet merged whole.
    std::unordered_set<qint64> waitingInserts(const QString &entity) const;
    // The saved members of the one object that `predicate` requires at a to-one key, in the store's order, read
    // from that object's inverse to-many; nothing when the predicate requires none or the object does not say.
    std::optional<std::vector<qint64>> memberKeys(const EntityDesc &entity, const Predicate &predicate);
    // Runs the delete rules of an object that another context's save deleted on this context's own objects.
    void applyDeleteRulesOfMerged(ManagedObject *object);

    Store *m_store;
    std::unique_ptr<dispatch::SerialQueue> m_queue;
    // The registered objects of one entity by key. Keys are handed out densely from 1, so most sit in a plain
    // array; a key far out (a file edited by hand) goes to the map.
    struct Registry
    {
        static constexpr qint64 denseLimit = qint64(1) << 24;
        std::vector<std::unique_ptr<ManagedObject>> dense;
        std::unordered_map<qint64, std::unique_ptr<ManagedObject>> sparse;
        size_t count = 0;

        ManagedObject *find(qint64 key) const;
        void insert(qint64 key, std::unique_ptr<ManagedObject> object);
        std::unique_ptr<ManagedObject> take(qint64 key);
        void clear();
        template<class Fn>
        void forEach(Fn &&fn) const
        {
            for (const auto &o : dense) {
                if (o)
                    fn(o.get());
            }
            for (const auto &entry : sparse)
                fn(entry.second.get());
        }
    };
    Registry *registryFor(const QString &entity) const;
    // Registered objects by entity (in model order): lookups never hash an entity name.
    mutable std::vector<Registry> m_objects;
    std::vector<std::unique_ptr<ManagedObject>> m_detached; // left the context but may still be referenced
    OrderedSet m_inserted{0x01}; // unsaved inserts, in order
    OrderedSet m_deleted{0x02};  // unsaved deletes
    OrderedSet m_dirty{0x04};    // objects with changed values
    OrderedSet m_pendingInserted{0x08}, m_pendingUpdated{0x10}, m_pendingDeleted{0x20}, m_pendingRefreshed{0x40};
    bool m_scheduled = false;
    quint64 m_resets = 0;
    std::atomic<bool> m_autoMerge = false; // read by the store on the saving thread
    CallbackList<const ChangeSet &> m_didChange;
    // Saves waiting to be taken in parts, with how far each list of the first one has been taken.
    struct WaitingMerge
    {
        SaveNotification notification;
        size_t inserted = 0;
        size_t updated = 0;
        size_t deleted = 0;
    };
    std::deque<WaitingMerge> m_waitingMerges;
    size_t m_mergeStep = 0;
    bool m_mergingPart = false;
};

} // namespace tarn::ostore
