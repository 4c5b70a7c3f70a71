/*
 * Builds the schema that a store's objects follow. An entity description numbers its stored
 * properties, attributes first and then relationships. It also records which derived keys follow
 * which stored keys, and makes objects through its factory. A Model owns the entity descriptions
 * and creates each one the first time its name is asked for. check() verifies the relationship
 * pairs once all entities are declared. Lookups by name walk short lists rather than hashing.
 */
#include "Platform/ObjectStore/Model.h"

#include "Platform/ObjectStore/Errors.h"
#include "Platform/ObjectStore/ManagedObject.h"

#include <QSet>

#include <algorithm>

namespace tarn::ostore {

// Until objectClass<T>() replaces it, the factory makes plain ManagedObject instances.
EntityDesc::EntityDesc(QString name)
    : m_name(std::move(name))
    , m_factory([] { return new ManagedObject; })
{
}

EntityDesc &EntityDesc::attribute(AttributeDesc attribute)
{
    // Attributes come before relationships in the numbering, so the relationships move up by one.
    for (auto it = m_index.begin(); it != m_index.end(); ++it) {
        if (it.value() >= int(m_attributes.size()))
            ++it.value();
    }
    m_index.insert(attribute.name, int(m_attributes.size()));
    m_attributes.push_back(std::move(attribute));
    return *this;
}

EntityDesc &EntityDesc::relationship(RelationshipDesc relationship)
{
    // The new relationship takes the number after all present stored properties: with two
    // attributes and one relationship, it gets 3.
    m_index.insert(relationship.name, propertyCount());
    m_relationships.push_back(std::move(relationship));
    return *this;
}

EntityDesc &EntityDesc::derived(DerivedKey key)
{
    // The set drops repeated sources, so a derived key is listed once per source. A new source is
    // appended at the end, which keeps the declaration order.
    for (const QString &source : QSet<QString>(key.dependsOn.cbegin(), key.dependsOn.cend())) {
        auto found = std::find_if(m_dependents.begin(), m_dependents.end(),
                                  [&](const auto &entry) { return entry.first == source; });
        if (found == m_dependents.end())
            found = m_dependents.insert(found, {source, {}});
        found->second << key.name;
    }
    m_derived.push_back(std::move(key));
    return *this;
}

EntityDesc &EntityDesc::validator(Validator validate)
{
    m_validate = std::move(validate);
    return *this;
}

int EntityDesc::propertyIndex(const QString &key) const
{
    // Entities have a dozen keys or so; comparing names (lengths first) beats hashing the key.
    if (m_index.size() <= 32) {
        for (size_t i = 0; i < m_attributes.size(); ++i) {
            if (m_attributes[i].name == key)
                return int(i);
        }
        for (size_t i = 0; i < m_relationships.size(); ++i) {
            if (m_relationships[i].name == key)
                return int(m_attributes.size() + i);
        }
        return -1;
    }
    return m_index.value(key, -1);
}

const QString &EntityDesc::propertyName(int index) const
{
    // The index must be a valid property number, since relationshipAt() does no range check.
    return isAttribute(index) ? m_attributes[index].name : relationshipAt(index).name;
}

const AttributeDesc *EntityDesc::attributeNamed(const QString &key) const
{
    const int index = propertyIndex(key);
    // isAttribute() is false for -1, so an unknown key gives nullptr.
    return isAttribute(index) ? &m_attributes[index] : nullptr;
}

const RelationshipDesc *EntityDesc::relationshipNamed(const QString &key) const
{
    const int index = propertyIndex(key);
    return index >= 0 && !isAttribute(index) ? &relationshipAt(index) : nullptr;
}

const DerivedKey *EntityDesc::derivedNamed(const QString &key) const
{
    for (const auto &derived : m_derived) {
        if (derived.name == key)
            return &derived;
    }
    return nullptr;
}

const QStringList &EntityDesc::dependents(const QString &key) const
{
    // Keys that no derived key depends on get this shared empty list, so the method can still
    // return a reference.
    static const QStringList none;
    for (const auto &[source, derived] : m_dependents) {
        if (source.size() == key.size() && source == key)
            return derived;
    }
    return none;
}

ManagedObject *EntityDesc::create() const
{
    return m_factory();
}

Model::Model(int version)
    : m_version(version)
{
}

EntityDesc &Model::entity(const QString &name)
{
    for (auto &entity : m_entities) {
        if (entity->name() == name)
            return *entity;
    }
    // Entities are held through unique_ptr, so references returned earlier stay valid when the
    // vector grows.
    m_entities.push_back(std::make_unique<EntityDesc>(name));
    return *m_entities.back();
}

const EntityDesc *Model::find(const QString &name) const
{
    for (const auto &entity : m_entities) {
        if (entity->name() == name)
            return entity.get();
    }
    return nullptr;
}

const EntityDesc &Model::get(const QString &name) const
{
    if (const auto *entity = find(name))
        return *entity;
    throw StoreError(StoreError::UnknownEntity, u"The model has no entity named \"" % name % u"\".");
}

void Model::check() const
{
    // Every entity is walked, so both sides of each pair are checked. A missing destination, a
    // missing inverse, or an inverse pointing elsewhere throws.
    for (const auto &entity : m_entities) {
        for (const auto &rel : entity->relationships()) {
            const auto *destination = find(rel.destination);
            const auto *inverse = destination ? destination->relationshipNamed(rel.inverse) : nullptr;
            if (!inverse || inverse->destination != entity->name() || inverse->inverse != rel.name)
                throw std::logic_error(QString(entity->name() % u'.' % rel.name
                                               % u" has no matching inverse relationship").toStdString());
        }
    }
}

} // namespace tarn::ostore
