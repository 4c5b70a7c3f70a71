/*
 * Holds the values of one stored object and keeps its relationships consistent. Each property of
 * the entity has a slot in m_values, reached by the entity's property index; keys with no slot go
 * to the entity's derived getters and setters. Every write goes through store(), which puts
 * numbers into one form, marks the slot changed and tells the owning context. Relationships hold
 * object IDs, resolved to objects through the context; setToOne and setToMany update the other
 * side through linkInverse. Derived texts, one joined text and collation keys are cached per
 * object in one block, allocated with room for the joined text's characters.
 */
#include "Platform/ObjectStore/ManagedObject.h"

#include "Platform/ObjectStore/Context.h"
#include "Platform/ObjectStore/Errors.h"

#include <mutex>

namespace tarn::ostore {

ManagedObject::ManagedObject() = default;
ManagedObject::~ManagedObject() = default;

void ManagedObject::awakeFromInsert() {}

// Derived keys are not looked up here, unlike in value(): a key with no stored property throws
// UnknownKey.
int ManagedObject::indexOf(const QString &key) const
{
    const int index = m_entity->propertyIndex(key);
    if (index < 0)
        throw StoreError(StoreError::UnknownKey, m_entity->name() % u" has no key \"" % key % u"\".");
    return index;
}

// A stored property is returned from its slot as it stands, so a relationship gives its ID or list
// of IDs. Failing that, a derived key's getter computes the value; any other key throws.
Value ManagedObject::value(const QString &key) const
{
    const int index = m_entity->propertyIndex(key);
    if (index >= 0)
        return m_values[index];
    if (const auto *derived = m_entity->derivedNamed(key))
        return derived->get(*this);
    throw StoreError(StoreError::UnknownKey, m_entity->name() % u" has no key \"" % key % u"\".");
}

// Each step before a dot must be a to-one relationship, or toOne() throws: "owner.name" reads name
// on the owner. A step with no related object gives an empty Value instead of throwing.
Value ManagedObject::valueForKeyPath(const QString &keyPath) const
{
    const qsizetype dot = keyPath.indexOf(u'.');
    if (dot < 0)
        return value(keyPath);
    const ManagedObject *next = toOne(keyPath.left(dot));
    return next ? next->valueForKeyPath(keyPath.mid(dot + 1)) : Value();
}

// A relationship value arrives as IDs. Each ID is resolved through the context, and IDs it cannot
// find are dropped; then the relationship setters update the inverse sides. Without a context
// nothing resolves, so a to-many becomes empty and a to-one is cleared. A derived key without a
// setter throws.
void ManagedObject::setValue(const QString &key, const Value &value)
{
    const int index = m_entity->propertyIndex(key);
    if (index < 0) {
        const auto *derived = m_entity->derivedNamed(key);
        if (!derived || !derived->set)
            throw StoreError(StoreError::UnknownKey, m_entity->name() % u" cannot set \"" % key % u"\".");
        derived->set(*this, value);
        return;
    }
    if (!m_entity->isAttribute(index)) {
        const auto &rel = m_entity->relationshipAt(index);
        auto objectFor = [this](const ObjectID &id) { return m_context ? m_context->objectFor(id) : nullptr; };
        if (rel.toMany) {
            std::vector<ManagedObject *> members;
            if (const auto *ids = std::get_if<std::vector<ObjectID>>(&value)) {
                for (const auto &id : *ids) {
                    if (auto *member = objectFor(id))
                        members.push_back(member);
                }
            }
            setToMany(key, members);
        } else {
            const auto *id = std::get_if<ObjectID>(&value);
            setToOne(key, id ? objectFor(*id) : nullptr);
        }
        return;
    }
    willChangeValue(key);
    store(index, value);
    didChangeValue(key);
}

Value ManagedObject::primitiveValue(const QString &key) const
{
    return m_values[indexOf(key)];
}

// Skips the change hooks and the announcement, but store() still marks the slot changed and tells
// the context the object is dirty.
void ManagedObject::setPrimitiveValue(const QString &key, const Value &value)
{
    store(indexOf(key), value);
}

void ManagedObject::willAccessValue(const QString &) const {}
void ManagedObject::didAccessValue(const QString &) const {}
void ManagedObject::willChangeValue(const QString &) {}

void ManagedObject::didChangeValue(const QString &key)
{
    announce(key);
}

// The context learns of the update first. Then the key is signalled, and so is every key the
// entity lists as depending on it, so derived values refresh too.
void ManagedObject::announce(const QString &key)
{
    if (m_context)
        m_context->noteUpdated(this);
    Q_EMIT valueChanged(key);
    for (const QString &derived : m_entity->dependents(key))
        Q_EMIT valueChanged(derived);
}

void ManagedObject::store(int index, Value value, bool tellContext)
{
    // Integral numbers keep one form, so a JSON 22.0 stored into an integer key is the integer 22.
    if (m_entity->isAttribute(index)) {
        switch (m_entity->attributes()[index].type) {
        case AttrType::Int16:
        case AttrType::Int32:
        case AttrType::Int64:
            if (const auto *d = std::get_if<double>(&value)) {
                // The range check keeps the cast to qint64 defined. 22.0 casts to 22 and back to
                // 22.0, so it is stored as 22; 22.5 casts back to 22.0, which differs, so it stays
                // a double.
                if (*d >= -9.0e18 && *d <= 9.0e18 && double(qint64(*d)) == *d)
                    value = qint64(*d);
            }
            break;
        case AttrType::Double:
        case AttrType::Float:
            if (const auto *i = std::get_if<qint64>(&value))
                value = double(*i);
            break;
        default:
            break;
        }
    }
    keepCommitted();
    replaceValue(index, std::move(value));
    // A slot counts as changed only while it differs from the saved value, or from the empty Value
    // for an inserted object. Setting a key back to its saved value clears the mark.
    m_changed[index] = !(m_values.at(index) == (m_inserted ? Value() : m_committed.at(index)));
    // With tellContext false the slot is still marked changed, but the context is not told.
    if (m_context && tellContext)
        m_context->noteDirty(this);
}

bool ManagedObject::hasChangedValues() const
{
    return std::find(m_changed.begin(), m_changed.end(), true) != m_changed.end();
}

// Keyed by property name and holding the current values; relationships appear as their IDs.
QHash<QString, Value> ManagedObject::changedValues() const
{
    QHash<QString, Value> changes;
    for (int i = 0; i < int(m_changed.size()); ++i) {
        if (m_changed[i])
            changes.insert(m_entity->propertyName(i), m_values[i]);
    }
    return changes;
}

// Throws unless the key names a relationship of the asked kind. A to-many asked for as a to-one,
// or the reverse, fails like an unknown key.
const RelationshipDesc &ManagedObject::relationshipFor(const QString &key, bool toMany) const
{
    const auto *rel = m_entity->relationshipNamed(key);
    if (!rel || rel->toMany != toMany)
        throw StoreError(StoreError::UnknownKey, m_entity->name() % u" has no " % (toMany ? u"to-many" : u"to-one")
                                                     % u" key \"" % key % u"\".");
    return *rel;
}

// A cleared slot, an object without a context, or an ID the context reports gone all give nullptr.
ManagedObject *ManagedObject::toOne(const QString &key) const
{
    relationshipFor(key, false);
    const auto *id = std::get_if<ObjectID>(&m_values[indexOf(key)]);
    return id && m_context ? m_context->objectFor(*id) : nullptr;
}

// Members the context cannot resolve are left out, so the list can be shorter than the stored IDs;
// the stored order is kept.
std::vector<ManagedObject *> ManagedObject::toMany(const QString &key) const
{
    relationshipFor(key, true);
    std::vector<ManagedObject *> members;
    if (const auto *ids = std::get_if<std::vector<ObjectID>>(&m_values[indexOf(key)]); ids && m_context) {
        members.reserve(ids->size());
        for (const auto &id : *ids) {
            if (auto *member = m_context->objectFor(id))
                members.push_back(member);
        }
    }
    return members;
}

bool ManagedObject::anyMember(const QString &key, const std::function<bool(const ManagedObject &)> &test) const
{
    const int index = m_entity->propertyIndex(key);
    if (index < 0 || m_entity->isAttribute(index) || !m_entity->relationshipAt(index).toMany)
        relationshipFor(key, true); // throws
    return anyMemberAt(index, test);
}

const ManagedObject *ManagedObject::memberFor(const ObjectID &id) const
{
    return m_context ? m_context->objectFor(id) : nullptr;
}

int ManagedObject::keptNumber(const QString &name)
{
    // A static shared by every sort thread, so the mutex guards each lookup.
    static std::mutex mutex;
    static QHash<QString, int> numbers;
    const std::lock_guard lock(mutex);
    // The first new name gets 1, the next 2. A name seen before gets its old number back, because
    // value() returns the stored number and insert writes the same number over it.
    return *numbers.insert(name, numbers.value(name, int(numbers.size()) + 1));
}

// Caches one text per pair of property index and kind. make runs only on the first ask, and a
// nullopt it returns is cached too, so later asks give nullptr without calling make. The entry is
// added only after make returns.
const QString *ManagedObject::derivedText(int index, int kind, TextMaker make) const
{
    DerivedText *known = derivedTextEntry(index, kind);
    if (!known) {
        auto made = make(m_values[index]);
        known = derivedTextEntry(index, kind, true);
        known->text = std::move(made);
    }
    return known->text ? &*known->text : nullptr;
}

void ManagedObject::DropDerivedTexts::operator()(DerivedTexts *texts) const
{
    // The block comes from raw operator new with room for characters after the struct, so it is
    // destroyed in place and freed the same way, not with delete.
    texts->~DerivedTexts();
    ::operator delete(texts);
}

void ManagedObject::makeDerivedTexts(qsizetype capacity) const
{
    // The trailing room holds `capacity` UTF-16 units. The single texts and collation keys move
    // into the new block; the joined text does not, so keepJoinedText writes it right after.
    void *room = ::operator new(sizeof(DerivedTexts) + size_t(capacity) * sizeof(char16_t));
    std::unique_ptr<DerivedTexts, DropDerivedTexts> made(new (room) DerivedTexts);
    made->capacity = capacity;
    if (m_derivedTexts) {
        made->single = std::move(m_derivedTexts->single);
        made->collationKeys = std::move(m_derivedTexts->collationKeys);
    }
    m_derivedTexts = std::move(made);
}

const QCollatorSortKey *ManagedObject::keptCollationKey(int index, int collation) const
{
    if (!m_derivedTexts)
        return nullptr;
    // A linear search by attribute index and collation number.
    for (const KeptCollationKey &kept : m_derivedTexts->collationKeys) {
        if (kept.index == index && kept.collation == collation)
            return &kept.key;
    }
    return nullptr;
}

const QCollatorSortKey &ManagedObject::keepCollationKey(int index, int collation, QCollatorSortKey key) const
{
    if (!m_derivedTexts)
        makeDerivedTexts(0);
    // Appends without checking for an existing entry. The reference returned stays valid only
    // until the next key is kept, since push_back may move the list.
    m_derivedTexts->collationKeys.push_back({index, collation, std::move(key)});
    return m_derivedTexts->collationKeys.back().key;
}

// Only one joined text is kept per object: a new one overwrites its number, kind and stamp. A
// nullopt is kept as length -1, apart from an empty text at 0.
void ManagedObject::keepJoinedText(int number, int kind, quint64 stamp, const std::optional<QString> &text) const
{
    const qsizetype length = text ? text->size() : 0;
    // The block is remade only when the text is longer than its room. A 40-unit text in a block of
    // capacity 16 makes a block of 40, while a 10-unit text reuses the old block.
    if (!m_derivedTexts || m_derivedTexts->capacity < length)
        makeDerivedTexts(length);
    DerivedTexts &texts = *m_derivedTexts;
    texts.joinedNumber = number;
    texts.joinedKind = kind;
    texts.joinedStamp = stamp;
    texts.joinedLength = text ? length : -1;
    if (text)
        std::copy_n(QStringView(*text).utf16(), length, texts.chars());
}

// With add false this only looks; with add true it creates the block and an empty entry when they
// are missing. The pointer returned points into a vector, so it is valid until another entry is
// added.
ManagedObject::DerivedText *ManagedObject::derivedTextEntry(int index, int kind, bool add) const
{
    if (!m_derivedTexts) {
        if (!add)
            return nullptr;
        makeDerivedTexts(0);
    }
    for (DerivedText &known : m_derivedTexts->single) {
        if (known.index == index && known.kind == kind)
            return &known;
    }
    if (!add)
        return nullptr;
    m_derivedTexts->single.push_back({index, kind, std::nullopt});
    return &m_derivedTexts->single.back();
}

void ManagedObject::addID(Value &list, const ObjectID &id)
{
    // A slot holding anything but a list becomes a one-member list. An ID already present is not
    // added twice.
    auto *ids = std::get_if<std::vector<ObjectID>>(&list);
    if (!ids) {
        list = std::vector<ObjectID>{id};
        return;
    }
    if (std::find(ids->begin(), ids->end(), id) == ids->end())
        ids->push_back(id);
}

void ManagedObject::removeID(Value &list, const ObjectID &id)
{
    // Does nothing when the slot holds no list.
    if (auto *ids = std::get_if<std::vector<ObjectID>>(&list))
        ids->erase(std::remove(ids->begin(), ids->end(), id), ids->end());
}

// Puts this object into (or takes it out of) the inverse side of `rel` on `other`.
void ManagedObject::linkInverse(const RelationshipDesc &rel, ManagedObject *other, bool add)
{
    // `other` is written through store(), so it is marked dirty and announced like any other
    // write.
    const int inverseIndex = other->indexOf(rel.inverse);
    const auto &inverse = other->m_entity->relationshipAt(inverseIndex);
    other->willChangeValue(rel.inverse);
    if (inverse.toMany) {
        // Taken out rather than copied: a tag's list of profiles runs into the thousands.
        other->keepCommitted();
        Value list = std::exchange(other->m_values[inverseIndex], Value());
        add ? addID(list, m_id) : removeID(list, m_id);
        other->store(inverseIndex, std::move(list));
    } else if (add) {
        // `other` leaves its previous owner, which then no longer holds it under `rel`.
        if (const auto *previous = std::get_if<ObjectID>(&other->m_values.at(inverseIndex));
            previous && !(*previous == m_id) && m_context) {
            // For example, a child moves from owner A to owner B: the child's inverse still names
            // A, so A loses the child before the inverse is set to B.
            if (auto *owner = m_context->objectFor(*previous)) {
                const int index = owner->indexOf(rel.name);
                owner->willChangeValue(rel.name);
                Value ownerValue = owner->m_values.at(index);
                // For a to-one relationship, the previous owner's slot is cleared instead.
                rel.toMany ? removeID(ownerValue, other->m_id) : void(ownerValue = std::monostate{});
                owner->store(index, std::move(ownerValue));
                owner->didChangeValue(rel.name);
            }
        }
        other->store(inverseIndex, m_id);
    } else {
        // Cleared only while it still names this object, so an inverse another owner has taken
        // stays as it is.
        const auto *current = std::get_if<ObjectID>(&other->m_values.at(inverseIndex));
        if (current && *current == m_id)
            other->store(inverseIndex, std::monostate{});
    }
    other->didChangeValue(rel.inverse);
}

bool ManagedObject::relatesTo(const QString &key, const ObjectID &id) const
{
    // Compares stored IDs without resolving objects through the context.
    const Value &value = m_values[indexOf(key)];
    if (const auto *ids = std::get_if<std::vector<ObjectID>>(&value))
        return std::find(ids->begin(), ids->end(), id) != ids->end();
    const auto *one = std::get_if<ObjectID>(&value);
    return one && *one == id;
}

void ManagedObject::checkSameContext(const ManagedObject *object) const
{
    // A null object passes. A related object fails when its context differs or when this object
    // has none, so two objects without a context cannot be related.
    if (object && (object->m_context != m_context || !m_context))
        throw StoreError(StoreError::OtherContext, u"Cannot relate " % m_id.toString() % u" to " % object->m_id.toString()
                                                       % u", which belongs to another context.");
}

// The old target is unlinked first, then the new one is linked, which also takes it from its
// previous owner; only then does the slot store the new ID. Setting the same object again returns
// without announcing anything.
void ManagedObject::setToOne(const QString &key, ManagedObject *object)
{
    const auto &rel = relationshipFor(key, false);
    checkSameContext(object);
    ManagedObject *old = toOne(key);
    if (old == object)
        return;
    willChangeValue(key);
    if (old)
        linkInverse(rel, old, false);
    if (object)
        linkInverse(rel, object, true);
    store(indexOf(key), object ? Value(object->m_id) : Value());
    didChangeValue(key);
}

void ManagedObject::setToMany(const QString &key, const std::vector<ManagedObject *> &objects)
{
    const auto &rel = relationshipFor(key, true);
    for (const auto *object : objects)
        checkSameContext(object);
    // Current members are the resolved ones. Stored IDs the context cannot resolve are neither
    // unlinked nor kept, since the slot is rewritten from `objects` alone.
    const auto current = toMany(key);
    willChangeValue(key);
    for (auto *old : current) {
        if (std::find(objects.begin(), objects.end(), old) == objects.end())
            linkInverse(rel, old, false);
    }
    std::vector<ObjectID> ids;
    for (auto *object : objects) {
        // An object passed twice is stored and linked once.
        if (std::find_if(ids.begin(), ids.end(), [&](const ObjectID &id) { return id == object->m_id; }) != ids.end())
            continue;
        ids.push_back(object->m_id);
        if (std::find(current.begin(), current.end(), object) == current.end())
            linkInverse(rel, object, true);
    }
    store(indexOf(key), std::move(ids));
    didChangeValue(key);
}

// A member already present returns without announcing. Otherwise the whole list goes through
// setToMany, which links only the new member.
void ManagedObject::addTo(const QString &key, ManagedObject *object)
{
    auto members = toMany(key);
    if (std::find(members.begin(), members.end(), object) != members.end())
        return;
    members.push_back(object);
    setToMany(key, members);
}

void ManagedObject::removeFrom(const QString &key, ManagedObject *object)
{
    auto members = toMany(key);
    const auto end = std::remove(members.begin(), members.end(), object);
    // An object that is not a member returns without announcing anything.
    if (end == members.end())
        return;
    members.erase(end, members.end());
    setToMany(key, members);
}

} // namespace tarn::ostore
