#pragma once

#include "Misc/JsonWriter.h"
#include "Platform/ObjectStore/ManagedObject.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <functional>

namespace tarn::coredata {

using ostore::ManagedObject;
using ostore::Value;

// Pairs will-access with did-access, also when the code between throws.
class AccessAnnouncement
{
public:
    AccessAnnouncement(const ManagedObject &object, const QString &key)
        : m_object(object)
        , m_key(key)
    {
        m_object.willAccessValue(m_key);
    }
    ~AccessAnnouncement() { m_object.didAccessValue(m_key); }
    AccessAnnouncement(const AccessAnnouncement &) = delete;
    AccessAnnouncement &operator=(const AccessAnnouncement &) = delete;

private:
    const ManagedObject &m_object;
    const QString &m_key;
};

// Pairs will-change with did-change, also when the code between throws.
class ChangeAnnouncement
{
public:
    ChangeAnnouncement(ManagedObject &object, const QString &key)
        : m_object(object)
        , m_key(key)
    {
        m_object.willChangeValue(m_key);
    }
    ~ChangeAnnouncement() { m_object.didChangeValue(m_key); }
    ChangeAnnouncement(const ChangeAnnouncement &) = delete;
    ChangeAnnouncement &operator=(const ChangeAnnouncement &) = delete;

private:
    ManagedObject &m_object;
    const QString &m_key;
};

// The stored value of `key`, read inside the access announcements.
Value accessValue(const ManagedObject &object, const QString &key);

template<class Transform>
auto accessValue(const ManagedObject &object, const QString &key, Transform &&transform)
{
    AccessAnnouncement announcement(object, key);
    return transform(object.primitiveValue(key));
}

// `prepare` runs first; when it throws, the value is not read.
template<class Prepare, class Transform>
auto accessValue(const ManagedObject &object, const QString &key, Prepare &&prepare, Transform &&transform)
{
    AccessAnnouncement announcement(object, key);
    prepare();
    return transform(object.primitiveValue(key));
}

// Stores `value` (nothing clears the key) inside the change announcements.
void changeValue(ManagedObject &object, const Value &value, const QString &key);
void changeValue(ManagedObject &object, const Value &value, const QString &key, const std::function<void()> &afterStore);

// `transform` turns `value` into what is stored; when it throws nothing is stored.
template<class T, class Transform>
void changeValue(ManagedObject &object, const T &value, const QString &key, Transform &&transform,
                 const std::function<void(const Value &)> &afterStore)
{
    ChangeAnnouncement announcement(object, key);
    const Value stored = transform(value);
    object.setPrimitiveValue(key, stored);
    if (afterStore)
        afterStore(stored);
}

// Asks the object's context to refresh it; an object without a context is left alone.
void refresh(ManagedObject &object, bool mergeChanges);
inline void refreshDiscardingChanges(ManagedObject &object) { refresh(object, false); }
inline void refreshMergingChanges(ManagedObject &object) { refresh(object, true); }

// Every attribute as a JSON member: Booleans and UUIDs always (null without a value), the others only with a value.
QJsonObject attributesJSON(const ManagedObject &object);
// The same member by member, for a stream: whether `attribute` holding `value` has a member, and its value.
bool hasJSONMember(const ostore::AttributeDesc &attribute, const Value &value);
void writeAttributeJSON(JsonWriter &writer, const ostore::AttributeDesc &attribute, const Value &value);

// Reads the attributes back from `json`; see attributesJSON for what a missing member means. Values are stored as
// they come; the save refuses one that does not suit its attribute.
// With `absentAsDefault` a member that is missing or null gives the attribute its default value instead (where the
// attribute has one), in the same pass.
void setAttributes(ManagedObject &object, const QJsonValue &json, bool absentAsDefault = false);

// Copies every attribute that has a value, except those named in `excluding`; the attributes are those of the
// entity of `from` (copyAttributesTo) or of `to` (copyAttributesFrom).
void copyAttributesTo(const ManagedObject &from, ManagedObject &to, const QStringList &excluding = {});
void copyAttributesFrom(ManagedObject &to, const ManagedObject &from, const QStringList &excluding = {});

} // namespace tarn::coredata
