#pragma once

#include "Platform/ObjectStore/Value.h"

#include <QHash>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tarn::ostore {

class ManagedObject;
class ValidationError;

// Attribute kinds; the numbers are the raw values the attribute tables of the application know.
enum class AttrType : quint16 {
    Undefined = 0,
    Int16 = 100,
    Int32 = 200,
    Int64 = 300,
    Double = 500,
    Float = 600,
    String = 700,
    Bool = 800,
    Date = 900,
    Binary = 1000,
    UUID = 1100,
    Transformable = 1800,
    ObjectIDType = 2000,
};

enum class DeleteRule { Nullify, Cascade, Deny };

struct AttributeDesc
{
    QString name;
    AttrType type = AttrType::String;
    bool optional = true;
    Value defaultValue;
};

struct RelationshipDesc
{
    QString name;
    QString destination;
    bool toMany = false;
    QString inverse;
    DeleteRule deleteRule = DeleteRule::Nullify;
    bool optional = true;
    int minCount = 0;
};

// A key computed from stored keys ("pinned" from "priority"); observers of the stored keys hear about it too.
struct DerivedKey
{
    QString name;
    std::function<Value(const ManagedObject &)> get;
    std::function<void(ManagedObject &, const Value &)> set; // empty: read-only
    QStringList dependsOn;
};

class EntityDesc
{
public:
    using Factory = std::function<ManagedObject *()>;
    using Validator = std::function<void(const ManagedObject &, std::vector<ValidationError> &)>;

    explicit EntityDesc(QString name = {});

    const QString &name() const { return m_name; }

    EntityDesc &attribute(AttributeDesc attribute);
    EntityDesc &relationship(RelationshipDesc relationship);
    EntityDesc &derived(DerivedKey key);
    EntityDesc &validator(Validator validate);
    template<class T>
    EntityDesc &objectClass()
    {
        m_factory = [] { return new T; };
        return *this;
    }

    const std::vector<AttributeDesc> &attributes() const { return m_attributes; }
    const std::vector<RelationshipDesc> &relationships() const { return m_relationships; }
    const std::vector<DerivedKey> &derivedKeys() const { return m_derived; }

    // Stored properties are numbered: the attributes in order, then the relationships.
    int propertyCount() const { return int(m_attributes.size() + m_relationships.size()); }
    int propertyIndex(const QString &key) const;
    const QString &propertyName(int index) const;
    bool isAttribute(int index) const { return index >= 0 && index < int(m_attributes.size()); }
    const AttributeDesc *attributeNamed(const QString &key) const;
    const RelationshipDesc *relationshipNamed(const QString &key) const;
    const RelationshipDesc &relationshipAt(int index) const { return m_relationships[index - m_attributes.size()]; }
    const DerivedKey *derivedNamed(const QString &key) const;
    // The derived keys that follow `key`.
    const QStringList &dependents(const QString &key) const;

    ManagedObject *create() const;
    const Validator &validate() const { return m_validate; }

    // Grows whenever a value of an object of this entity changes, in any context: what a text made from several
    // objects checks to see whether it is still current.
    quint64 generation() const { return m_generation.load(std::memory_order_relaxed); }
    void noteChange() const { m_generation.fetch_add(1, std::memory_order_relaxed); }

private:
    QString m_name;
    std::vector<AttributeDesc> m_attributes;
    std::vector<RelationshipDesc> m_relationships;
    std::vector<DerivedKey> m_derived;
    // Per key, the derived keys that depend on it, in the order they were declared: asked at every change of a
    // value, and an import of thousands makes hundreds of thousands. A few keys have any: a walk comparing lengths
    // first finds them sooner than a hash of the key.
    std::vector<std::pair<QString, QStringList>> m_dependents;
    QHash<QString, int> m_index;
    Factory m_factory;
    Validator m_validate;
    mutable std::atomic<quint64> m_generation{0};
};

// The entities of one store and its schema version (kept in the file's user_version).
class Model
{
public:
    explicit Model(int version = 1);

    EntityDesc &entity(const QString &name); // adds it when missing
    const EntityDesc *find(const QString &name) const;
    const EntityDesc &get(const QString &name) const; // throws StoreError for an unknown entity
    const std::vector<std::unique_ptr<EntityDesc>> &entities() const { return m_entities; }
    int version() const { return m_version; }

    // Checks that every relationship has a destination and a matching inverse; throws std::logic_error otherwise.
    void check() const;

private:
    int m_version;
    std::vector<std::unique_ptr<EntityDesc>> m_entities;
};

} // namespace tarn::ostore
