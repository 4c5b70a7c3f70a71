#pragma once

#include "Platform/ObjectStore/Model.h"
#include "Platform/ObjectStore/Value.h"

#include <QCollatorSortKey>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarn::ostore {

class Context;

// One object of a context: its values, what changed since it was last saved or loaded, and its state. Entity
// classes derive from it and set their defaults in awakeFromInsert().
class ManagedObject : public QObject
{
    Q_OBJECT

public:
    ManagedObject();
    ~ManagedObject() override;

    const ObjectID &objectID() const { return m_id; }
    // The owning context; nullptr once the object left it (an insert rolled back, a delete saved or merged).
    Context *context() const { return m_context; }
    const EntityDesc &entity() const { return *m_entity; }

    // Key-value access: attributes, relationships (an ObjectID or a list of them) and derived keys.
    Value value(const QString &key) const;
    void setValue(const QString &key, const Value &value);
    // value() at the end of a path of to-one steps ("profile.name"); nothing when a step is empty.
    Value valueForKeyPath(const QString &keyPath) const;

    // The stored value of an attribute or relationship in place (no copy); nullptr for a derived or unknown key.
    const Value *storedValue(const QString &key) const
    {
        const int index = m_entity->propertyIndex(key);
        return index >= 0 ? &m_values[index] : nullptr;
    }
    // The same by the property's number in its entity (EntityDesc::propertyIndex).
    const Value &storedValueAt(int index) const { return m_values[index]; }

    // The stored value without announcements; setting still counts as a change to be saved.
    Value primitiveValue(const QString &key) const;
    void setPrimitiveValue(const QString &key, const Value &value);

    // The announcements around a read or a change; didChangeValue() tells the context and the observers.
    virtual void willAccessValue(const QString &key) const;
    virtual void didAccessValue(const QString &key) const;
    virtual void willChangeValue(const QString &key);
    virtual void didChangeValue(const QString &key);

    // Relationships; the inverse side is kept in step. Relating objects of different contexts throws StoreError.
    ManagedObject *toOne(const QString &key) const;
    void setToOne(const QString &key, ManagedObject *object);
    std::vector<ManagedObject *> toMany(const QString &key) const;
    // Whether `test` holds for some member of a to-many relationship (stops at the first).
    bool anyMember(const QString &key, const std::function<bool(const ManagedObject &)> &test) const;
    // The same for the relationship at `index` (its entity's numbering), whose kind the caller has checked.
    template<class Test>
    bool anyMemberAt(int index, Test &&test) const;

    // A text that `make` derives from the stored value at `index` (searches keep the value's folded text here),
    // made on the first call and kept until a value of the object changes; `kind` tells apart texts made in
    // different ways from the same value. nullptr when `make` gives nothing.
    using TextMaker = std::optional<QString> (*)(const Value &);
    // A number above 0 for `name`, the same for the same name at every call on any thread: what the texts and keys
    // kept on objects are numbered by, one number for those made alike (the keys of a joined text, a collation).
    static int keptNumber(const QString &name);
    const QString *derivedText(int index, int kind, TextMaker make) const;
    // The collation key of the text at `index` (a sort keeps it here), made by `make` on the first call and kept
    // until a value of the object changes; `collation` tells apart the keys of different collations.
    template<class Make>
    const QCollatorSortKey &collationKey(int index, int collation, Make &&make) const
    {
        if (const QCollatorSortKey *known = keptCollationKey(index, collation))
            return *known;
        return keepCollationKey(index, collation, make());
    }
    // A text made from this object and others, numbered by the caller (`number` above 0; one such text is kept at a
    // time), remade when `stamp` differs from the one it was made with. Nothing when `make` gives nothing. The view
    // lasts until the object changes or the next call.
    template<class Make>
    std::optional<QStringView> joinedText(int number, int kind, quint64 stamp, Make &&make) const
    {
        const DerivedTexts *known = m_derivedTexts.get();
        if (!known || known->joinedNumber != number || known->joinedKind != kind || known->joinedStamp != stamp) {
            keepJoinedText(number, kind, stamp, make());
            known = m_derivedTexts.get();
        }
        if (known->joinedLength < 0)
            return std::nullopt;
        return QStringView(known->chars(), known->joinedLength);
    }
    void setToMany(const QString &key, const std::vector<ManagedObject *> &objects);
    void addTo(const QString &key, ManagedObject *object);
    void removeFrom(const QString &key, ManagedObject *object);

    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    bool isUpdated() const { return !m_inserted && !m_deleted && hasChangedValues(); }
    bool hasChanges() const { return m_inserted || m_deleted || hasChangedValues(); }
    // The keys whose values differ from the last saved or loaded ones, with the new values.
    QHash<QString, Value> changedValues() const;

    virtual void awakeFromInsert();

Q_SIGNALS:
    // A key (stored or derived) took a new value; what bindings observe.
    void valueChanged(const QString &key);

private:
    friend class Context;

    int indexOf(const QString &key) const; // throws StoreError for an unknown key
    const ManagedObject *memberFor(const ObjectID &id) const;
    bool hasChangedValues() const;
    // `tellContext` off leaves noting the object dirty to the caller (once for many values).
    void store(int index, Value value, bool tellContext = true);
    void announce(const QString &key);
    const RelationshipDesc &relationshipFor(const QString &key, bool toMany) const;
    void checkSameContext(const ManagedObject *object) const; // throws StoreError
    void linkInverse(const RelationshipDesc &rel, ManagedObject *other, bool add);
    // Whether the relationship `key` holds `id` (as its object or among its members).
    bool relatesTo(const QString &key, const ObjectID &id) const;
    static void addID(Value &list, const ObjectID &id);
    static void removeID(Value &list, const ObjectID &id);

    Context *m_context = nullptr;
    const EntityDesc *m_entity = nullptr;
    ObjectID m_id;
    // Shared with the store's saved row (and m_committed) until a value changes here.
    Row m_values;
    // Empty while it equals m_values: most objects never change. An unsaved insert keeps none either: it has no saved
    // values, and each value set on it is a change. Kept by sharing m_values, which the change then copies.
    Row m_committed;
    void keepCommitted()
    {
        if (m_committed.empty() && !m_inserted)
            m_committed = m_values;
    }
    std::vector<bool> m_changed;
    struct DerivedText
    {
        int index;
        int kind;
        std::optional<QString> text;
    };
    // Made by derivedText() and joinedText(), and only on objects that were searched. The joined text's characters
    // follow the block in the same allocation: a search reads it for every object in turn, one step from the object.
    struct KeptCollationKey
    {
        int index;
        int collation;
        QCollatorSortKey key;
    };
    struct DerivedTexts
    {
        std::vector<DerivedText> single;
        std::vector<KeptCollationKey> collationKeys;
        int joinedNumber = 0; // 0: none kept
        int joinedKind = 0;
        quint64 joinedStamp = 0;
        qsizetype joinedLength = -1; // -1: its maker gave nothing
        qsizetype capacity = 0;      // characters after the block
        const char16_t *chars() const { return reinterpret_cast<const char16_t *>(this + 1); }
        char16_t *chars() { return reinterpret_cast<char16_t *>(this + 1); }
    };
    struct DropDerivedTexts
    {
        void operator()(DerivedTexts *texts) const;
    };
    mutable std::unique_ptr<DerivedTexts, DropDerivedTexts> m_derivedTexts;
    // A block with room for `capacity` characters of a joined text, taking over the other texts of the present one.
    void makeDerivedTexts(qsizetype capacity) const;
    const QCollatorSortKey *keptCollationKey(int index, int collation) const;
    const QCollatorSortKey &keepCollationKey(int index, int collation, QCollatorSortKey key) const;
    void keepJoinedText(int number, int kind, quint64 stamp, const std::optional<QString> &text) const;
    // The entry of a derived text; a new empty one with `add`, else nullptr when there is none.
    DerivedText *derivedTextEntry(int index, int kind, bool add = false) const;
    // Puts `value` at `index` in place of the present one, forgetting the texts and keys made from the values.
    void replaceValue(int index, Value value)
    {
        m_derivedTexts.reset();
        m_entity->noteChange();
        m_values[index] = std::move(value);
    }
    void replaceValues(Row values)
    {
        m_derivedTexts.reset();
        m_entity->noteChange();
        m_values = std::move(values);
    }
    bool m_inserted = false;
    bool m_deleted = false;
    // The context's lists that hold the object (Context::OrderedSet): those it belongs to, and those that still list
    // it after a removal.
    quint8 m_memberOf = 0;
    quint8 m_listedIn = 0;
};

template<class Test>
bool ManagedObject::anyMemberAt(int index, Test &&test) const
{
    const auto *ids = std::get_if<std::vector<ObjectID>>(&m_values[index]);
    if (!ids || !m_context)
        return false;
    for (const auto &id : *ids) {
        if (const auto *member = memberFor(id); member && test(*member))
            return true;
    }
    return false;
}

} // namespace tarn::ostore
