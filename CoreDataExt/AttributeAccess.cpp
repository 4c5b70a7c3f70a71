/*
 * Reads and writes managed-object attributes inside will/did announcement pairs, and converts an
 * object's attributes to and from JSON. attributesJSON and writeAttributeJSON follow one rule,
 * which hasJSONMember also states: Boolean and UUID attributes always get a member (null when
 * unset), and other attributes get one only when they hold a value. setAttributes reads that shape
 * back. JSON objects read back pass through sharedDictionary, a small per-thread cache that hands
 * out an earlier equal dictionary in place of the new one. copyAttributesTo and copyAttributesFrom
 * differ only in which object's entity lists the attributes.
 */
#include "CoreDataExt/AttributeAccess.h"

#include "Platform/ObjectStore/Context.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>

namespace tarn::coredata {

using ostore::AttrType;

Value accessValue(const ManagedObject &object, const QString &key)
{
    // The announcement calls willAccessValue now and didAccessValue when it is destroyed, which
    // happens after the return value has been built.
    AccessAnnouncement announcement(object, key);
    return object.primitiveValue(key);
}

void changeValue(ManagedObject &object, const Value &value, const QString &key)
{
    // didChangeValue runs only when `announcement` leaves scope, so observers hear of the change
    // after the value is stored.
    ChangeAnnouncement announcement(object, key);
    object.setPrimitiveValue(key, value);
}

void changeValue(ManagedObject &object, const Value &value, const QString &key, const std::function<void()> &afterStore)
{
    // afterStore runs between the store and didChangeValue, still inside the announcement pair; an
    // empty function is skipped.
    ChangeAnnouncement announcement(object, key);
    object.setPrimitiveValue(key, value);
    if (afterStore)
        afterStore();
}

void refresh(ManagedObject &object, bool mergeChanges)
{
    // With no context there is nothing to refresh from, so the call does nothing.
    if (auto *context = object.context())
        context->refresh(&object, mergeChanges);
}

namespace {

QJsonValue toJson(const Value &value)
{
    // Checked before numberOf, so a Boolean is always written as JSON true or false, whatever
    // numberOf would make of it.
    if (const auto *b = std::get_if<bool>(&value))
        return *b;
    if (const auto number = ostore::numberOf(value))
        return *number;
    if (const auto *s = std::get_if<QString>(&value))
        return *s;
    if (const auto *m = std::get_if<QVariantMap>(&value))
        return QJsonObject::fromVariantMap(*m);
    if (const auto *l = std::get_if<QVariantList>(&value))
        return QJsonArray::fromVariantList(*l);
    // No attribute the application exports holds these; they are written as text.
    if (const auto *d = std::get_if<QByteArray>(&value))
        return QString::fromLatin1(d->toBase64());
    // Any kind not matched above is written as the text ostore::textOf gives for it.
    return ostore::textOf(value);
}

// toJson() for a stream: the same JSON.
void writeJson(JsonWriter &writer, const Value &value)
{
    if (const auto *b = std::get_if<bool>(&value))
        writer.value(*b);
    else if (const auto number = ostore::numberOf(value))
        writer.value(*number);
    else if (const auto *s = std::get_if<QString>(&value))
        writer.value(*s);
    else if (const auto *m = std::get_if<QVariantMap>(&value)) {
        // In the map's order, which is the order of the object made from it.
        writer.beginObject();
        for (auto it = m->cbegin(); it != m->cend(); ++it) {
            writer.key(it.key());
            // String entries are written directly; any other entry goes through
            // QJsonValue::fromVariant.
            if (it.value().typeId() == QMetaType::QString)
                writer.value(it.value().toString());
            else
                writer.value(QJsonValue::fromVariant(it.value()));
        }
        writer.endObject();
    } else if (const auto *l = std::get_if<QVariantList>(&value))
        writer.value(QJsonValue(QJsonArray::fromVariantList(*l)));
    else if (const auto *d = std::get_if<QByteArray>(&value))
        writer.value(QString::fromLatin1(d->toBase64()));
    else
        writer.value(ostore::textOf(value));
}

bool sameDictionary(const QVariantMap &a, const QVariantMap &b);

// Equal, with values of the same kinds all the way down: QVariant's own equality takes true for 1, and 1 for 1.0.
bool sameValue(const QVariant &a, const QVariant &b)
{
    // Nested maps and lists recurse through sameDictionary and sameValue, so this type check
    // applies at every level.
    if (a.metaType() != b.metaType())
        return false;
    if (a.metaType() == QMetaType::fromType<QVariantMap>())
        return sameDictionary(a.toMap(), b.toMap());
    if (a.metaType() == QMetaType::fromType<QVariantList>()) {
        const QVariantList x = a.toList(), y = b.toList();
        // The four-iterator std::equal also returns false when the lists differ in length.
        return std::equal(x.cbegin(), x.cend(), y.cbegin(), y.cend(), sameValue);
    }
    return a == b;
}

bool sameDictionary(const QVariantMap &a, const QVariantMap &b)
{
    if (a.size() != b.size())
        return false;
    // QVariantMap is ordered by key, so with equal sizes, walking both maps in step compares
    // matching entries; the first differing key or value ends the walk.
    for (auto x = a.cbegin(), y = b.cbegin(); x != a.cend(); ++x, ++y) {
        if (x.key() != y.key() || !sameValue(x.value(), y.value()))
            return false;
    }
    return true;
}

// An import brings the same dictionaries (a profile's ssh options) again and again: one equal to a recent one
// shares that one's values instead of holding a copy of its own.
QVariantMap sharedDictionary(QVariantMap made)
{
    // Holds the eight most recent dictionaries of this thread, so no locking is needed; `next`
    // counts insertions and wraps through the slots.
    thread_local std::array<QVariantMap, 8> recent;
    thread_local size_t next = 0;
    // Empty maps are never cached or looked up.
    if (made.isEmpty())
        return made;
    for (const QVariantMap &known : recent) {
        // On a match the cached map is returned and `made` is dropped.
        if (sameDictionary(known, made))
            return known;
    }
    // Example: the ninth new dictionary finds next at 8 and goes into slot 8 % 8 = 0, replacing
    // the first one cached.
    recent[next++ % recent.size()] = made;
    return made;
}

Value fromJson(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double:
        // Every JSON number comes back as a double, whatever type it was written from.
        return json.toDouble();
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Array:
        return json.toArray().toVariantList();
    case QJsonValue::Object:
        // Only objects go through the cache; arrays are kept as they come.
        return sharedDictionary(json.toObject().toVariantMap());
    default:
        // Null and undefined (a missing member) give a default-constructed Value.
        return {};
    }
}

} // namespace

QJsonObject attributesJSON(const ManagedObject &object)
{
    QJsonObject json;
    // Members come only from the attributes the entity declares.
    for (const auto &attribute : object.entity().attributes()) {
        const Value value = object.value(attribute.name);
        if (!hasJSONMember(attribute, value))
            continue;
        if (attribute.type == AttrType::Bool) {
            const auto *b = std::get_if<bool>(&value);
            // A Bool attribute that holds no bool becomes an explicit null member.
            json.insert(attribute.name, b ? QJsonValue(*b) : QJsonValue(QJsonValue::Null));
        } else if (attribute.type == AttrType::UUID) {
            const auto *u = std::get_if<QUuid>(&value);
            json.insert(attribute.name, u ? QJsonValue(ostore::textOf(*u)) : QJsonValue(QJsonValue::Null));
        } else {
            json.insert(attribute.name, toJson(value));
        }
    }
    return json;
}

bool hasJSONMember(const ostore::AttributeDesc &attribute, const Value &value)
{
    return attribute.type == AttrType::Bool || attribute.type == AttrType::UUID || !ostore::isNull(value);
}

void writeAttributeJSON(JsonWriter &writer, const ostore::AttributeDesc &attribute, const Value &value)
{
    if (attribute.type == AttrType::Bool) {
        const auto *b = std::get_if<bool>(&value);
        b ? writer.value(*b) : writer.null();
    } else if (attribute.type == AttrType::UUID) {
        const auto *u = std::get_if<QUuid>(&value);
        u ? writer.value(ostore::textOf(*u)) : writer.null();
    } else {
        writeJson(writer, value);
    }
}

void setAttributes(ManagedObject &object, const QJsonValue &json, bool absentAsDefault)
{
    const QJsonObject members = json.toObject();
    for (const auto &attribute : object.entity().attributes()) {
        const QJsonValue member = members.value(attribute.name);
        // A missing or null member takes the default only with absentAsDefault set and a non-null
        // default; otherwise it falls through to the type branches below.
        if (absentAsDefault && (member.isUndefined() || member.isNull()) && !ostore::isNull(attribute.defaultValue)) {
            object.setValue(attribute.name, attribute.defaultValue);
        } else if (attribute.type == AttrType::Bool) {
            // A member that is not a Boolean, including a missing one, leaves the attribute as it
            // was.
            if (member.isBool())
                object.setValue(attribute.name, member.toBool());
        } else if (attribute.type == AttrType::UUID) {
            if (member.isString()) {
                const QUuid uuid = QUuid::fromString(member.toString());
                // A string that does not parse as a UUID yields a null QUuid, and an empty Value
                // is stored.
                object.setValue(attribute.name, uuid.isNull() ? Value() : Value(uuid));
            }
        } else {
            // A missing or null member stores the empty Value from fromJson here, unlike the Bool
            // and UUID branches, which leave the attribute untouched.
            object.setValue(attribute.name, fromJson(member));
        }
    }
}

namespace {

void copyAttributes(const ostore::EntityDesc &entity, const ManagedObject &from, ManagedObject &to,
                    const QStringList &excluding)
{
    for (const auto &attribute : entity.attributes()) {
        // Excluded names are skipped outright, and null values are skipped as well, so they never
        // clear a value in `to`.
        if (excluding.contains(attribute.name))
            continue;
        const Value value = from.value(attribute.name);
        if (!ostore::isNull(value))
            to.setValue(attribute.name, value);
    }
}

} // namespace

void copyAttributesTo(const ManagedObject &from, ManagedObject &to, const QStringList &excluding)
{
    // The attribute list comes from the source's entity.
    copyAttributes(from.entity(), from, to, excluding);
}

void copyAttributesFrom(ManagedObject &to, const ManagedObject &from, const QStringList &excluding)
{
    // The attribute list comes from the target's entity.
    copyAttributes(to.entity(), from, to, excluding);
}

} // namespace tarn::coredata
