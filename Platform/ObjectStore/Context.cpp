/*
 * Keeps the managed objects of one context: it loads them from the store's saved rows on demand,
 * tracks unsaved inserts, updates and deletes, and writes them back in one commit on save. Each
 * object is owned by a per-entity Registry, and OrderedSet lists track membership in the inserted,
 * deleted, dirty and pending-notice sets through bit marks kept on the objects. Changes gather in
 * the pending sets and reach observers in one deferred processPendingChanges pass, run on the
 * context's own serial queue or on the main queue. Saves of other contexts come in through
 * mergeChanges, optionally split into parts of m_mergeStep changes merged one queue turn at a
 * time. Entry points such as insertObject, fetch and save first check that they run on the
 * context's queue.
 */
#include "Platform/ObjectStore/Context.h"

#include "Platform/ObjectStore/Errors.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"

#include <QScopedValueRollback>

#include <limits>

namespace tarn::ostore {

// True when any object inserted, updated, deleted or refreshed in this change set belongs to the
// entity; an empty change set gives false.
bool ChangeSet::touches(const QString &entity) const
{
    for (const auto *list : {&inserted, &updated, &deleted, &refreshed}) {
        for (const auto *object : *list) {
            if (object->objectID().entity == entity)
                return true;
        }
    }
    return false;
}

// Appends an object that is not yet a member. Two bits on the object track this set: m_memberOf
// says it belongs, and m_listedIn says it still sits in m_list, since remove() only clears the
// member bit and leaves the entry for compact() to drop.
void Context::OrderedSet::add(ManagedObject *o)
{
    if (contains(o))
        return;
    // Listed still after a removal: it goes to the end again, as one added anew.
    if (o->m_listedIn & m_mark)
        compact();
    o->m_memberOf |= m_mark;
    o->m_listedIn |= m_mark;
    m_list.push_back(o);
}

// Removal is lazy: only the member bit is cleared and m_removed counted, so no search of m_list is
// needed; returns false when the object was not a member.
bool Context::OrderedSet::remove(ManagedObject *o)
{
    if (!contains(o))
        return false;
    o->m_memberOf &= quint8(~m_mark);
    ++m_removed;
    return true;
}

// Drops, in one pass, each entry of m_list whose member bit is gone, clearing its listed bit; does
// nothing while no removal is outstanding. It is const yet changes m_list and m_removed, so those
// are mutable.
void Context::OrderedSet::compact() const
{
    if (m_removed == 0)
        return;
    std::erase_if(m_list, [this](ManagedObject *o) {
        if (contains(o))
            return false;
        o->m_listedIn &= quint8(~m_mark);
        return true;
    });
    m_removed = 0;
}

// Empties the set and returns its members in insertion order, clearing both bits on each so that
// the objects can join again later. Compacting first keeps removed entries out of the result.
std::vector<ManagedObject *> Context::OrderedSet::take()
{
    compact();
    for (ManagedObject *o : m_list) {
        o->m_memberOf &= quint8(~m_mark);
        o->m_listedIn &= quint8(~m_mark);
    }
    return std::exchange(m_list, {});
}

// One Registry per entity of the model, in the model's order, which registryFor relies on. An
// empty workerLabel makes a main-queue context; otherwise work runs on a private serial queue,
// either on its own thread or on the pool.
Context::Context(Store *store, const QString &workerLabel, bool ownThread)
    : m_store(store)
    , m_objects(store->model().entities().size())
{
    if (!workerLabel.isEmpty())
        m_queue = std::make_unique<dispatch::SerialQueue>(
            workerLabel, ownThread ? dispatch::SerialQueue::Placement::ownThread : dispatch::SerialQueue::Placement::pool);
}

Context::~Context()
{
    // The queue finishes its work first; that work holds the context only weakly.
    m_queue.reset();
}

// A context without a queue belongs to the main queue and asserts being on it; a worker context
// aborts the process when called from anywhere but its queue. `where` names the caller in the
// message.
void Context::checkThread(const char *where) const
{
    if (!m_queue) {
        dispatch::MainQueue::assertCurrent(where);
    } else if (!m_queue->isCurrent()) {
        qFatal("%s: a worker context used outside its queue", where);
    }
}

// The same test as checkThread, but answered instead of enforced; performAndWait uses it to run
// inline on the context's own queue.
bool Context::isCurrent() const
{
    return m_queue ? m_queue->isCurrent() : dispatch::MainQueue::isCurrent();
}

// Queues fn asynchronously. The job holds the context only weakly: if the context is destroyed
// before the job runs, fn is dropped, and otherwise the locked pointer keeps the context alive
// while fn runs. The context must be owned by a shared_ptr, or weak_from_this yields an empty
// pointer and fn never runs.
void Context::perform(std::function<void()> fn)
{
    auto run = [weak = weak_from_this(), fn = std::move(fn)] {
        if (auto self = weak.lock())
            fn();
    };
    if (m_queue)
        m_queue->async(std::move(run));
    else
        dispatch::MainQueue::async(std::move(run));
}

// Runs fn before returning. On the context's own queue it is called directly instead of through a
// sync call onto that queue.
void Context::performAndWait(const std::function<void()> &fn)
{
    if (isCurrent())
        fn();
    else if (m_queue)
        m_queue->sync(fn);
    else
        dispatch::MainQueue::sync(fn);
}

// Builds the object of a saved or new row and hands ownership to its entity's Registry; the
// pointer returned stays valid until reset() or the clearing of m_detached destroys the object. No
// value starts as changed. Callers look the ID up first, because inserting under a key already
// taken replaces the object there.
ManagedObject *Context::materialize(const ObjectID &id, Row row)
{
    const EntityDesc &entity = m_store->model().get(id.entity);
    std::unique_ptr<ManagedObject> object(entity.create());
    object->m_context = this;
    object->m_entity = &entity;
    object->m_id = id;
    object->m_values = std::move(row);
    object->m_changed.assign(entity.propertyCount(), false);
    auto *raw = object.get();
    registryFor(id.entity)->insert(id.key, std::move(object));
    return raw;
}

// Keys from 0 up to denseLimit live in the dense vector, indexed directly; insert stores every
// such key there, so a key past the vector's end is simply absent and the sparse map is not
// searched. Only keys from denseLimit up are looked up in the map.
ManagedObject *Context::Registry::find(qint64 key) const
{
    if (key >= 0 && key < qint64(dense.size()))
        return dense[size_t(key)].get();
    if (key < denseLimit)
        return nullptr;
    auto it = sparse.find(key);
    return it == sparse.end() ? nullptr : it->second.get();
}

// A dense key past the vector grows it to at least twice its size, so a run of new keys costs
// amortized constant time: with 4 slots, key 5 gives 8 slots and key 20 gives 21. count rises by
// one on each call.
void Context::Registry::insert(qint64 key, std::unique_ptr<ManagedObject> object)
{
    ++count;
    if (key >= 0 && key < denseLimit) {
        if (key >= qint64(dense.size()))
            dense.resize(std::max(size_t(key) + 1, dense.size() * 2));
        dense[size_t(key)] = std::move(object);
    } else {
        sparse[key] = std::move(object);
    }
}

// Moves the object out, leaving an empty dense slot (the vector never shrinks) or erasing the map
// entry; count drops only when something was held, and a missing key gives null.
std::unique_ptr<ManagedObject> Context::Registry::take(qint64 key)
{
    std::unique_ptr<ManagedObject> taken;
    if (key >= 0 && key < qint64(dense.size())) {
        taken = std::move(dense[size_t(key)]);
    } else if (auto it = sparse.find(key); it != sparse.end()) {
        taken = std::move(it->second);
        sparse.erase(it);
    }
    if (taken)
        --count;
    return taken;
}

// Destroys every object this registry owns.
void Context::Registry::clear()
{
    dense.clear();
    sparse.clear();
    count = 0;
}

// Linear search of the model's entities; the position found indexes m_objects, which the
// constructor built in the same order. An unknown entity name gives null.
Context::Registry *Context::registryFor(const QString &entity) const
{
    const auto &entities = m_store->model().entities();
    for (size_t i = 0; i < entities.size(); ++i) {
        if (entities[i]->name() == entity)
            return &m_objects[i];
    }
    return nullptr;
}

ManagedObject *Context::registeredObject(const ObjectID &id) const
{
    const auto *registry = registryFor(id.entity);
    return registry ? registry->find(id.key) : nullptr;
}

// Returns the registered object, or materializes one from the store's saved row; null when neither
// this context nor the store knows the ID.
ManagedObject *Context::objectFor(const ObjectID &id)
{
    if (auto *object = registeredObject(id))
        return object;
    auto row = m_store->committedRow(id);
    return row ? materialize(id, std::move(*row)) : nullptr;
}

// Like objectFor, but a missing object is an error: throws StoreError::ObjectNotFound.
ManagedObject *Context::existingObject(const ObjectID &id)
{
    checkThread("Context::existingObject");
    if (auto *object = objectFor(id))
        return object;
    throw StoreError(StoreError::ObjectNotFound, u"The object " % id.toString() % u" does not exist in the store.");
}

// Every object of every registry, grouped by entity in model order, including unsaved inserts and
// deleted objects not yet detached.
std::vector<ManagedObject *> Context::registeredObjects() const
{
    std::vector<ManagedObject *> objects;
    for (const auto &registry : m_objects)
        registry.forEach([&](ManagedObject *o) { objects.push_back(o); });
    return objects;
}

// Makes a new object with an ID issued by the store: attributes get their default values, to-many
// relationships an empty list, and to-one relationships stay as the fresh Row leaves them. It
// joins the dirty, inserted and pending-insert sets before awakeFromInsert runs, so that hook
// already finds it registered.
ManagedObject *Context::insertObject(const QString &entityName)
{
    checkThread("Context::insertObject");
    const EntityDesc &entity = m_store->model().get(entityName);
    auto *object = materialize(m_store->newID(entity), Row(entity.propertyCount()));
    object->m_inserted = true;
    // Attributes take the property indices from 0; relationships take the indices after them.
    for (size_t i = 0; i < entity.attributes().size(); ++i)
        object->store(int(i), entity.attributes()[i].defaultValue, false);
    for (int i = int(entity.attributes().size()); i < entity.propertyCount(); ++i) {
        if (entity.relationshipAt(i).toMany)
            object->store(i, std::vector<ObjectID>{}, false);
    }
    noteDirty(object);
    m_inserted.add(object);
    m_pendingInserted.add(object);
    schedulePendingChanges();
    object->awakeFromInsert();
    return object;
}

// Marks the object deleted and follows its relationships' delete rules: Cascade deletes the
// members in turn and Nullify unlinks them through linkInverse, while Deny is checked only in
// save(). Null objects, objects of other contexts and already deleted ones are ignored; because
// the flag is set before recursing, a cascade cycle stops when it meets an object a second time.
void Context::deleteObject(ManagedObject *object)
{
    checkThread("Context::deleteObject");
    if (!object || object->m_context != this || object->m_deleted)
        return;
    object->m_deleted = true;
    m_deleted.add(object);
    m_pendingUpdated.remove(object);
    // Even an insert not yet told is told as a deletion: a fetch (a results controller) may have listed it.
    m_pendingInserted.remove(object);
    m_pendingDeleted.add(object);
    schedulePendingChanges();
    for (const auto &rel : object->entity().relationships()) {
        std::vector<ManagedObject *> members;
        if (rel.toMany) {
            members = object->toMany(rel.name);
        } else if (auto *member = object->toOne(rel.name)) {
            members.push_back(member);
        }
        for (auto *member : members) {
            if (rel.deleteRule == DeleteRule::Cascade)
                deleteObject(member);
            else if (rel.deleteRule == DeleteRule::Nullify)
                object->linkInverse(rel, member, false);
        }
    }
}

std::vector<ManagedObject *> Context::fetch(const FetchRequest &request)
{
    return fetch(request, false);
}

// Like fetch, but passes over saved inserts still waiting in queued merge parts, so only inserts
// already merged here appear.
std::vector<ManagedObject *> Context::fetchMerged(const FetchRequest &request)
{
    return fetch(request, true);
}

// Collects matches in three steps: saved objects of the store, then this context's unsaved
// inserts, then sorting, offset and limit. Deleted objects never match. Without sort descriptors,
// collecting stops at offset plus limit matches: offset 10 and limit 5 stop after 15 and keep the
// last 5.
std::vector<ManagedObject *> Context::fetch(const FetchRequest &request, bool mergedOnly)
{
    checkThread("Context::fetch");
    const EntityDesc &entity = m_store->model().get(request.entity);
    std::vector<ManagedObject *> results;
    // A predicate that always holds is not evaluated per object.
    const bool everything = request.predicate.isAlwaysTrue();
    // Without a sort the first matches are the answer, so a limited fetch stops there.
    const size_t enough = request.sortDescriptors.empty() && request.limit > 0
                              ? size_t(std::max(0, request.offset)) + size_t(request.limit)
                              : std::numeric_limits<size_t>::max();
    auto consider = [&](ManagedObject *object) {
        if (object && !object->m_deleted && (everything || request.predicate.evaluate(*object)))
            results.push_back(object);
        return results.size() < enough;
    };
    bool more = true;
    const Registry *registry = registryFor(entity.name());
    // Keys of saved inserts whose merge part has not come yet; take() passes over them as if they
    // were absent.
    const std::unordered_set<qint64> waiting = mergedOnly ? waitingInserts(entity.name()) : std::unordered_set<qint64>();
    // Considers the saved object of `key` (made by `make` when this context has none yet); false: enough.
    const auto take = [&](qint64 key, const auto &make) {
        if (!waiting.empty() && waiting.count(key) != 0)
            return true;
        ManagedObject *object = registry ? registry->find(key) : nullptr;
        // more records whether consider wants further objects, so the unsaved inserts below are
        // skipped once enough have matched.
        return more = consider(object ? object : make());
    };
    const auto takeKeys = [&](const std::vector<qint64> &keys) {
        for (qint64 key : keys) {
            if (!take(key, [&] { return objectFor(ObjectID{entity.name(), key}); }))
                break;
        }
    };
    // Where the predicate names an owner, its members' keys are read. Otherwise the whole table: by its keys where
    // this context holds most of its objects already, else its rows in one pass (the first fetch of a large table
    // makes an object of each).
    if (auto members = memberKeys(entity, request.predicate)) {
        takeKeys(*members);
    } else if (std::vector<qint64> keys = m_store->keys(entity.name());
               registry && registry->count >= keys.size() / 2) {
        // Here at least half the table is registered already: with 1000 saved keys, 500 registered
        // objects take this path and 499 read the rows; the division rounds down.
        takeKeys(keys);
    } else {
        // A row is moved into a new object only when none is registered for its key; a registered
        // object keeps its own values, unsaved changes included, and the row is discarded.
        for (auto &[key, row] : m_store->committedRows(entity.name())) {
            if (!take(key, [&] { return materialize(ObjectID{entity.name(), key}, std::move(row)); }))
                break;
        }
    }
    // Unsaved inserts of the entity come after the saved objects, in the order they were inserted,
    // and count toward the limit as well.
    for (auto *object : m_inserted.list()) {
        if (!more)
            break;
        if (object->objectID().entity == entity.name())
            more = consider(object);
    }
    // Offset and limit are applied only after sorting, so a sorted fetch evaluates every
    // candidate; an offset beyond the number of matches leaves an empty result.
    sortObjects(results, request.sortDescriptors);
    const size_t offset = std::min(results.size(), size_t(std::max(0, request.offset)));
    results.erase(results.begin(), results.begin() + qsizetype(offset));
    if (request.limit > 0 && results.size() > size_t(request.limit))
        results.resize(size_t(request.limit));
    return results;
}

// Answers a predicate that requires one to-one relationship to hold a given owner by reading the
// owner's inverse to-many list instead of scanning the table. Gives nullopt, meaning scan,
// whenever that shortcut does not apply: no such requirement, a to-many or inverse-less
// relationship, a wrong destination entity, a missing or deleted owner, or an inverse that is not
// a to-many list. The predicate is still evaluated on every member.
std::optional<std::vector<qint64>> Context::memberKeys(const EntityDesc &entity, const Predicate &predicate)
{
    const auto required = predicate.requiredObject();
    const RelationshipDesc *toOne = required ? entity.relationshipNamed(required->first) : nullptr;
    if (!toOne || toOne->toMany || toOne->inverse.isEmpty() || required->second.entity != toOne->destination)
        return std::nullopt;
    const ManagedObject *owner = objectFor(required->second);
    if (!owner || owner->m_deleted)
        return std::nullopt;
    const RelationshipDesc *inverse = owner->entity().relationshipNamed(toOne->inverse);
    const Value *members = inverse && inverse->toMany ? owner->storedValue(toOne->inverse) : nullptr;
    const auto *ids = members ? std::get_if<std::vector<ObjectID>>(members) : nullptr;
    if (!ids)
        return std::nullopt;
    std::vector<qint64> keys;
    keys.reserve(ids->size());
    // Only members of this entity that the store contains are kept, which leaves unsaved inserts
    // to fetch's pass over m_inserted; sorting gives ascending key order.
    for (const ObjectID &id : *ids) {
        if (id.entity == entity.name() && m_store->contains(id))
            keys.push_back(id.key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Runs the full fetch, so offset and limit apply and every matching object gets materialized.
int Context::count(const FetchRequest &request)
{
    return int(fetch(request).size());
}

// Any lasting insert or delete counts as a change; a dirty object counts only while its own
// hasChanges() still reports changed values.
bool Context::hasChanges() const
{
    // An object inserted and deleted again before a save leaves nothing to save, even before its detach.
    auto lasting = [](const ManagedObject *o) { return !(o->m_inserted && o->m_deleted); };
    const auto &inserted = m_inserted.list();
    const auto &deleted = m_deleted.list();
    if (std::any_of(inserted.begin(), inserted.end(), lasting) || std::any_of(deleted.begin(), deleted.end(), lasting))
        return true;
    const auto &dirty = m_dirty.list();
    return std::any_of(dirty.begin(), dirty.end(),
                       [&](const ManagedObject *o) { return lasting(o) && o->hasChanges(); });
}

void Context::noteDirty(ManagedObject *object)
{
    m_dirty.add(object);
}

// Queues the object as updated for the next notice unless it is deleted or its insert has not been
// told yet, then schedules that notice.
void Context::noteUpdated(ManagedObject *object)
{
    // An insert not yet posted is told as an insert; once posted, its later changes are updates.
    if (!object->m_deleted && !m_pendingInserted.contains(object))
        m_pendingUpdated.add(object);
    schedulePendingChanges();
}

// Coalesces: any number of changes before the deferred pass schedule a single
// processPendingChanges. The pass runs on a later turn of the context's queue, so observers hear
// of the changes of one turn together.
void Context::schedulePendingChanges()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    perform([this] { processPendingChanges(); });
}

// Removes the object from this context without destroying it: ownership moves to m_detached, so
// pointers held by observers stay valid until reset(). m_context becomes null, which makes
// deleteObject and refresh ignore it. An object not registered here under its own ID is left
// alone, so a second call does nothing.
void Context::detach(ManagedObject *object)
{
    auto *registry = registryFor(object->objectID().entity);
    if (!registry || registry->find(object->objectID().key) != object)
        return;
    object->m_context = nullptr;
    m_detached.push_back(registry->take(object->objectID().key));
    m_dirty.remove(object);
    m_inserted.remove(object);
    m_deleted.remove(object);
}

// m_scheduled is cleared first, so changes made by observers during the notice schedule a new
// pass. With nothing pending it returns before the detaching below, so inserted-and-deleted
// objects then stay registered until a later pass.
void Context::processPendingChanges()
{
    checkThread("Context::processPendingChanges");
    m_scheduled = false;
    ChangeSet changes;
    changes.inserted = m_pendingInserted.take();
    changes.updated = m_pendingUpdated.take();
    changes.deleted = m_pendingDeleted.take();
    changes.refreshed = m_pendingRefreshed.take();
    if (changes.isEmpty())
        return;
    m_didChange.call(changes);
    // An object inserted and deleted before any save has nothing left to save.
    const auto deleted = m_deleted.list();
    // The list is copied because detach() removes from m_deleted while it is walked; detaching
    // only after the notice lets observers still find these objects registered.
    for (auto *object : deleted) {
        if (object->m_inserted)
            detach(object);
    }
}

Subscription Context::onObjectsDidChange(std::function<void(const ChangeSet &)> fn)
{
    return m_didChange.add(std::move(fn));
}

namespace {

// Integers arrive as qint64 whatever the attribute's width, so Int16 and Int32 are range-checked:
// 40000 fits Int32 but not Int16. Float and Double both take a double, and types not listed accept
// any value.
bool fitsKind(AttrType type, const Value &value)
{
    auto inRange = [&](qint64 low, qint64 high) {
        const auto *i = std::get_if<qint64>(&value);
        return i && *i >= low && *i <= high;
    };
    switch (type) {
    case AttrType::Bool:
        return std::holds_alternative<bool>(value);
    case AttrType::Int16:
        return inRange(std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max());
    case AttrType::Int32:
        return inRange(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    case AttrType::Int64:
        return std::holds_alternative<qint64>(value);
    case AttrType::Double:
    case AttrType::Float:
        return std::holds_alternative<double>(value);
    case AttrType::String:
        return std::holds_alternative<QString>(value);
    case AttrType::Date:
        return std::holds_alternative<QDateTime>(value);
    case AttrType::Binary:
        return std::holds_alternative<QByteArray>(value);
    case AttrType::UUID:
        return std::holds_alternative<QUuid>(value);
    case AttrType::Transformable:
        return std::holds_alternative<QVariantMap>(value);
    default:
        return true;
    }
}

} // namespace

// Appends to errors rather than stopping, so one save reports every problem. A null fails only
// where the attribute or to-one relationship is not optional, while a value of the wrong kind
// fails even when optional. A to-many list below minCount fails unless it is empty and optional:
// with minCount 2, an optional list of 1 fails and one of 0 passes. The entity's own validator
// runs last and may add more.
void Context::validate(const std::vector<ManagedObject *> &objects, std::vector<ValidationError> &errors) const
{
    for (const auto *object : objects) {
        const EntityDesc &entity = object->entity();
        for (int i = 0; i < entity.propertyCount(); ++i) {
            const Value &value = object->m_values[i];
            const QString &key = entity.propertyName(i);
            if (entity.isAttribute(i)) {
                const auto &attribute = entity.attributes()[i];
                if (isNull(value)) {
                    if (!attribute.optional)
                        errors.emplace_back(ValidationError::MissingMandatory, object, key,
                                            key % u" is a required value.");
                } else if (!fitsKind(attribute.type, value)) {
                    errors.emplace_back(ValidationError::InvalidValue, object, key,
                                        u"The value of " % key % u" is not of its kind or out of its range.");
                }
                continue;
            }
            const auto &rel = entity.relationshipAt(i);
            if (!rel.toMany) {
                if (!rel.optional && isNull(value))
                    errors.emplace_back(ValidationError::MissingMandatory, object, key, key % u" is a required value.");
                continue;
            }
            const auto *ids = std::get_if<std::vector<ObjectID>>(&value);
            const qsizetype count = ids ? qsizetype(ids->size()) : 0;
            if ((count > 0 || !rel.optional) && count < rel.minCount)
                errors.emplace_back(ValidationError::TooFewMembers, object, key,
                                    key % u" has fewer than " % QString::number(rel.minCount) % u" members.");
        }
        if (entity.validate())
            entity.validate()(*object, errors);
    }
}

// Writes this context's lasting changes in one commit: inserts not deleted since, deletes of saved
// objects, and dirty objects that still count as updated. Pending changes are told first, which
// also detaches inserts already deleted. Validation and Deny checks run before any write and
// throw, leaving this context as it was; with nothing to save, nothing is written.
void Context::save(bool asMerge)
{
    checkThread("Context::save");
    processPendingChanges();
    std::vector<ManagedObject *> inserted, updated, deleted;
    for (auto *object : m_inserted.list()) {
        if (!object->m_deleted)
            inserted.push_back(object);
    }
    for (auto *object : m_deleted.list()) {
        if (!object->m_inserted)
            deleted.push_back(object);
    }
    for (auto *object : m_dirty.list()) {
        if (object->isUpdated())
            updated.push_back(object);
    }
    // Sorting by ID gives the commit a fixed order of updates, whatever order the objects were
    // dirtied in.
    std::sort(updated.begin(), updated.end(),
              [](const ManagedObject *a, const ManagedObject *b) { return a->objectID() < b->objectID(); });
    if (inserted.empty() && updated.empty() && deleted.empty())
        return;

    std::vector<ValidationError> errors;
    validate(inserted, errors);
    validate(updated, errors);
    for (auto *object : deleted) {
        for (const auto &rel : object->entity().relationships()) {
            if (rel.deleteRule != DeleteRule::Deny)
                continue;
            // A to-one relationship yields one entry, null when it is empty, which the test below
            // skips.
            const auto members = rel.toMany ? object->toMany(rel.name)
                                            : std::vector<ManagedObject *>{object->toOne(rel.name)};
            if (std::any_of(members.begin(), members.end(), [](auto *m) { return m && !m->isDeleted(); }))
                errors.emplace_back(ValidationError::DeleteDenied, object, rel.name,
                                    rel.name % u" still holds objects, so the object cannot be deleted.");
        }
    }
    // A single error is thrown as it is; several are thrown as one combined error.
    if (errors.size() == 1)
        throw errors.front();
    if (!errors.empty())
        throw ValidationError::multiple(std::move(errors));

    // Inserts carry their values and changed flags, updates also carry m_committed, the values as
    // last saved, and deletes carry only the ID.
    std::vector<Store::Write> writes;
    writes.reserve(inserted.size() + updated.size() + deleted.size());
    for (auto *o : inserted)
        writes.push_back({Store::Write::Insert, &o->entity(), o->objectID(), o->m_values, o->m_changed, {}});
    for (auto *o : updated)
        writes.push_back({Store::Write::Update, &o->entity(), o->objectID(), o->m_values, o->m_changed,
                          o->m_committed});
    for (auto *o : deleted)
        writes.push_back({Store::Write::Delete, &o->entity(), o->objectID(), {}, {}, {}});
    SaveNotification notification = m_store->commit(std::move(writes), asMerge, this);

    // After the commit the objects count as saved: no changed flags and no saved copy. Flags are
    // cleared only once commit returns, so an exception from it leaves them as they were.
    for (auto *object : inserted) {
        object->m_inserted = false;
        object->m_committed.clear();
        object->m_changed.assign(object->m_changed.size(), false);
    }
    for (auto *object : updated) {
        object->m_committed.clear();
        object->m_changed.assign(object->m_changed.size(), false);
    }
    // The store may have joined other contexts' changes into a to-many list; take what was saved.
    for (const auto &change : notification.updated) {
        auto *object = registeredObject(change.id);
        for (auto it = change.values.cbegin(); object && it != change.values.cend(); ++it) {
            const int index = object->entity().propertyIndex(it.key());
            // Only to-many values are taken, and only where they differ, each announced through
            // valueChanged.
            if (std::holds_alternative<std::vector<ObjectID>>(it.value())
                && !(object->m_values.at(index) == it.value())) {
                object->replaceValue(index, it.value());
                Q_EMIT object->valueChanged(it.key());
            }
        }
    }
    // Deleted objects leave the registry and the inserted and dirty sets are emptied; the notice
    // reaches the store's didSave last, once this context is settled.
    for (auto *object : m_deleted.take())
        detach(object);
    m_inserted.take();
    m_dirty.take();
    m_store->didSave(std::move(notification));
}

// Drops every unsaved change: unsaved inserts are told as deletions and detached, and every dirty
// or deleted object gets its saved values back, is undeleted and is told as refreshed.
// valueChanged fires for each key that had changed and for its dependent keys. The notice goes out
// before returning, not on a later turn.
void Context::rollback()
{
    checkThread("Context::rollback");
    for (auto *object : m_inserted.take()) {
        // Told as a deletion even when its insert was not told yet, as in deleteObject().
        m_pendingInserted.remove(object);
        m_pendingDeleted.add(object);
        m_pendingUpdated.remove(object);
        detach(object);
    }
    // Deleted objects that are not dirty join the list once; a deleted and dirty one is in it
    // already.
    std::vector<ManagedObject *> restored = m_dirty.list();
    for (auto *object : m_deleted.list()) {
        if (!m_dirty.contains(object))
            restored.push_back(object);
    }
    m_deleted.take();
    m_dirty.take();
    for (auto *object : restored) {
        // The changed keys are read first, while the changed flags still hold them.
        const auto changed = object->changedValues();
        // An empty m_committed means no saved copy was kept, so the current values stay.
        if (!object->m_committed.empty())
            object->replaceValues(std::exchange(object->m_committed, {}));
        object->m_changed.assign(object->m_changed.size(), false);
        object->m_deleted = false;
        m_pendingUpdated.remove(object);
        m_pendingDeleted.remove(object);
        m_pendingRefreshed.add(object);
        for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
            Q_EMIT object->valueChanged(it.key());
            for (const QString &derived : object->entity().dependents(it.key()))
                Q_EMIT object->valueChanged(derived);
        }
    }
    processPendingChanges();
}

// Forgets everything without any notice: the pending and tracking sets are emptied, and every
// registry destroys its objects, as does m_detached. No pointer obtained from this context may be
// used afterwards. m_resets counts the calls.
void Context::reset()
{
    checkThread("Context::reset");
    m_pendingInserted.take();
    m_pendingUpdated.take();
    m_pendingDeleted.take();
    m_pendingRefreshed.take();
    m_inserted.take();
    m_deleted.take();
    m_dirty.take();
    for (auto &registry : m_objects)
        registry.clear();
    m_detached.clear();
    ++m_resets;
}

// Reloads the object's saved row from the store. With mergeChanges, keys changed here keep their
// unsaved values; without it the changed flags are cleared and the object leaves the dirty set, so
// every saved value replaces the current one. Unsaved inserts, objects of other contexts and
// objects with no saved row are left alone. Observers hear of it as a refresh.
void Context::refresh(ManagedObject *object, bool mergeChanges)
{
    checkThread("Context::refresh");
    if (!object || object->m_context != this || object->m_inserted)
        return;
    auto row = m_store->committedRow(object->objectID());
    if (!row)
        return;
    const ObjectChange change{object->objectID(), ChangedValues(object->entity(), *row)};
    if (!mergeChanges) {
        object->m_changed.assign(object->m_changed.size(), false);
        m_dirty.remove(object);
    }
    mergeOne(object, change, false);
    m_pendingRefreshed.add(object);
    schedulePendingChanges();
}

// Takes the saved values of `change`; keys with unsaved changes here keep them.
void Context::mergeOne(ManagedObject *object, const ObjectChange &change, bool fromOtherContext)
{
    // announced collects the keys whose current value changed, so valueChanged fires only once
    // every key has been updated.
    QStringList announced;
    for (auto it = change.values.cbegin(); it != change.values.cend(); ++it) {
        const int index = object->entity().propertyIndex(it.key());
        if (index < 0)
            continue;
        // changedHere means this context holds an unsaved value for the key.
        const bool changedHere = object->m_changed[index];
        if (changedHere && std::holds_alternative<std::vector<ObjectID>>(it.value())) {
            // A to-many relationship changed on both sides: both sides' additions and removals are kept. An unsaved
            // insert keeps no saved values: all it holds was added here.
            static const Value none;
            const Value &saved = object->m_committed.empty() ? none : object->m_committed.at(index);
            Value merged = mergedMembers(saved, object->m_values.at(index), it.value());
            if (!(object->m_values.at(index) == merged)) {
                object->replaceValue(index, std::move(merged));
                announced << it.key();
            }
        }
        // The incoming value becomes the new saved baseline, so a later rollback restores it and
        // an update write carries it; the baseline exists only while the object holds unsaved
        // changes.
        if (!object->m_committed.empty())
            object->m_committed[index] = it.value();
        if (!changedHere) {
            if (!(object->m_values.at(index) == it.value())) {
                object->replaceValue(index, it.value());
                announced << it.key();
            }
        } else {
            // A key changed here keeps its own value, but it stops counting as changed once that
            // value equals the incoming one.
            object->m_changed[index] = !(object->m_values.at(index) == it.value());
        }
    }
    // With no changed key left, the saved copy is dropped, as for an object never changed.
    if (!object->hasChangedValues())
        object->m_committed.clear();
    // Only merges from other contexts mark an update, since refresh() tells a refresh instead;
    // unsaved inserts and deleted objects are never told as updated here.
    if (fromOtherContext && !announced.isEmpty() && !object->m_inserted && !object->m_deleted)
        m_pendingUpdated.add(object);
    for (const QString &key : announced) {
        Q_EMIT object->valueChanged(key);
        for (const QString &derived : object->entity().dependents(key))
            Q_EMIT object->valueChanged(derived);
    }
}

// Ignores the context's own saves. A notice that has to be merged in parts is copied into the
// queue, because its changes are moved out part by part.
void Context::mergeChanges(const SaveNotification &notification)
{
    checkThread("Context::mergeChanges");
    if (notification.context == this)
        return;
    if (waitsInParts(notification))
        return mergeChanges(SaveNotification(notification));
    mergeNow(notification);
}

// Queues a notice that waits in parts. If nothing was waiting, its first part is merged at once
// and later parts follow on later turns; otherwise the chain already running reaches it in order.
void Context::mergeChanges(SaveNotification &&notification)
{
    checkThread("Context::mergeChanges");
    if (notification.context == this)
        return;
    if (!waitsInParts(notification))
        return mergeNow(notification);
    const bool idle = m_waitingMerges.empty();
    m_waitingMerges.push_back({std::move(notification)});
    if (idle)
        mergeNextPart();
}

// Parts are used only when m_mergeStep is positive. Then, once anything waits, every later notice
// waits too, so saves merge in order; otherwise only a notice with more changes than one step
// waits. With a step of 100, a notice of 150 changes waits and one of 80 merges at once.
bool Context::waitsInParts(const SaveNotification &notification) const
{
    const size_t size = notification.inserted.size() + notification.updated.size() + notification.deleted.size();
    return m_mergeStep > 0 && (!m_waitingMerges.empty() || size > m_mergeStep);
}

std::unordered_set<qint64> Context::waitingInserts(const QString &entity) const
{
    std::unordered_set<qint64> keys;
    for (const WaitingMerge &waiting : m_waitingMerges) {
        const auto &inserted = waiting.notification.inserted;
        for (size_t i = waiting.inserted; i < inserted.size(); ++i) {
            if (inserted[i].id.entity == entity)
                keys.insert(inserted[i].id.key);
        }
    }
    return keys;
}

// The changes still to merge across all waiting notices; each notice's counters tell how many of
// each of its lists are merged already.
size_t Context::pendingMergeCount() const
{
    size_t count = 0;
    for (const WaitingMerge &waiting : m_waitingMerges)
        count += waiting.notification.inserted.size() - waiting.inserted + waiting.notification.updated.size()
                 - waiting.updated + waiting.notification.deleted.size() - waiting.deleted;
    return count;
}

// Merges the next m_mergeStep changes of the first waiting notice, taking its inserts, then
// updates, then deletes. With a step of 100 and a notice of 70 inserts and 50 updates, the first
// part holds the 70 inserts and 30 updates and the second the last 20 updates. Values are moved
// out of the notice, which leaves the queue once all are taken.
void Context::mergeNextPart()
{
    if (m_waitingMerges.empty())
        return;
    WaitingMerge &first = m_waitingMerges.front();
    SaveNotification part;
    part.isMerge = first.notification.isMerge;
    part.context = first.notification.context;
    size_t room = m_mergeStep;
    const auto take = [&room](std::vector<ObjectChange> &from, size_t &taken, std::vector<ObjectChange> &to) {
        // count is capped both by the room left in the part and by the changes this list still
        // holds.
        const size_t count = std::min(room, from.size() - taken);
        to.assign(std::make_move_iterator(from.begin() + qsizetype(taken)),
                  std::make_move_iterator(from.begin() + qsizetype(taken + count)));
        taken += count;
        room -= count;
    };
    // In the save's own order: its inserts, then its updates, then its deletes.
    take(first.notification.inserted, first.inserted, part.inserted);
    take(first.notification.updated, first.updated, part.updated);
    take(first.notification.deleted, first.deleted, part.deleted);
    if (first.inserted == first.notification.inserted.size() && first.updated == first.notification.updated.size()
        && first.deleted == first.notification.deleted.size())
        m_waitingMerges.pop_front();
    // The part's inserts bring every value: their objects are made from them, rather than from copies of the saved
    // rows. A later save that changed them waits behind this one; one that deleted them left no row.
    for (auto &change : part.inserted) {
        if (registeredObject(change.id) || !m_store->contains(change.id))
            continue;
        if (auto row = change.values.takeRow())
            materialize(change.id, std::move(*row));
    }
    {
        // m_mergingPart is true only while this part is merged, and reverts even if mergeNow
        // throws.
        const QScopedValueRollback<bool> merging(m_mergingPart, true);
        mergeNow(part);
    }
    // Later parts go through perform, so other work on the queue can run between parts, and a
    // destroyed context ends the chain.
    if (!m_waitingMerges.empty())
        perform([this] { mergeNextPart(); });
}

// Applies one notice: inserts join the pending inserts, updates merge into registered objects, and
// deleted objects are marked, follow their delete rules, are told and are detached. Objects not
// registered here are not touched and are read afresh from the store when next needed. The notice
// is told before returning.
void Context::mergeNow(const SaveNotification &notification)
{
    for (const auto &change : notification.inserted) {
        // A fetch here may have met the object between the save and this merge: its insertion is news all the same
        // to whoever follows this context's changes.
        ManagedObject *object = registeredObject(change.id);
        // Objects inserted or deleted by this context itself are not told as merged inserts.
        if (object && (object->isInserted() || object->isDeleted()))
            continue;
        if (!object)
            object = objectFor(change.id);
        if (object)
            m_pendingInserted.add(object);
    }
    for (const auto &change : notification.updated) {
        if (auto *object = registeredObject(change.id))
            mergeOne(object, change, true);
    }
    // Every deleted object is marked before any delete rule runs, so applyDeleteRulesOfMerged
    // passes over members deleted by the same save.
    std::vector<ManagedObject *> gone;
    for (const auto &change : notification.deleted) {
        if (auto *object = registeredObject(change.id)) {
            object->m_deleted = true;
            gone.push_back(object);
        }
    }
    // What this context related to them on its own (an unsaved forwarding of a deleted profile) follows their
    // delete rules here, or the next save would write it pointing at nothing.
    for (auto *object : gone)
        applyDeleteRulesOfMerged(object);
    for (auto *object : gone) {
        m_pendingUpdated.remove(object);
        m_pendingRefreshed.remove(object);
        // A deletion of an object whose insert was not told yet cancels that insert and neither is
        // told; otherwise the deletion is told.
        if (!m_pendingInserted.remove(object))
            m_pendingDeleted.add(object);
        detach(object);
    }
    processPendingChanges();
}

// Applies the delete rules of a merged-away object to members that this context still links to it.
// Deny relationships are skipped; Cascade deletes the member here, to be written by this context's
// next save, and any other rule unlinks it through linkInverse. Members not registered, already
// deleted, or not pointing back through the inverse are left alone.
void Context::applyDeleteRulesOfMerged(ManagedObject *object)
{
    const EntityDesc &entity = object->entity();
    for (int i = int(entity.attributes().size()); i < entity.propertyCount(); ++i) {
        const auto &rel = entity.relationshipAt(i);
        if (rel.deleteRule == DeleteRule::Deny)
            continue;
        // A to-many value gives its list and a to-one value its single ID; a null value gives no
        // members.
        std::vector<ObjectID> ids;
        if (const auto *list = std::get_if<std::vector<ObjectID>>(&object->m_values.at(i)))
            ids = *list;
        else if (const auto *id = std::get_if<ObjectID>(&object->m_values.at(i)))
            ids.push_back(*id);
        for (const auto &id : ids) {
            // Only registered members can hold a relation the saving context did not know; the deleted members
            // (already marked) go with the merge itself.
            auto *member = registeredObject(id);
            if (!member || member->m_deleted || !member->relatesTo(rel.inverse, object->objectID()))
                continue;
            if (rel.deleteRule == DeleteRule::Cascade)
                deleteObject(member);
            else
                object->linkInverse(rel, member, false);
        }
    }
}

} // namespace tarn::ostore
