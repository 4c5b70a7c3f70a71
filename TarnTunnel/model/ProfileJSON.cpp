/*
 * Turns profiles and forwardings into their JSON export form, either as QJsonObject values or
 * streamed through a JsonWriter, and supplies the small readers and word conversions that the
 * import uses. Both forms start from a record's attributes. They then replace any dictionary still
 * held in the older archived byte form with the object it holds, list forwardings by ascending
 * priority and give the tags as their names. The streamed writers visit members in sorted key
 * order, the order in which QJsonObject keeps its keys, so both forms come out alike. Forwarding
 * types travel as fixed words, and a localized description is also accepted when reading them
 * back.
 */
#include "TarnTunnel/model/ProfileJSON.h"

#include "CoreDataExt/AttributeAccess.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"

#include "Misc/JsonWriter.h"

#include <QJsonArray>

#include <algorithm>

#include <cmath>

namespace tarn {

namespace {

// Dictionaries kept in the older archived form are written as the objects they hold.
void writeDictionary(QJsonObject &json, const Profile &profile, const QString &key)
{
    // Only a value held as bytes is rewritten; any other form keeps the member that attributesJSON
    // wrote for this key, since the insert below replaces it only on this path.
    const ostore::Value value = coredata::accessValue(profile, key);
    if (!std::holds_alternative<QByteArray>(value))
        return;
    QJsonObject object;
    // Bytes that are not a JSON object give an empty dictionary, so the member becomes an empty
    // object.
    const TextDictionary dictionary = stored::textDictionary(value);
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        object.insert(it.key(), it.value());
    json.insert(key, object);
}

bool isDictionary(const QString &key)
{
    // The three attributes that the model declares Transformable.
    return key == key::options || key == key::shellOptions || key == key::infoDictionary;
}

// The members of the stream form of an entity's objects in key order: its attributes, and the relationships
// named in `extra` (numbered -1, -2, ... in that order).
struct Member
{
    QString key;
    // Index into the entity's attributes, or -1, -2, ... for the extra relationships, so a
    // negative number never indexes attributes().
    int attribute;
};

// Sorting by key matches the order in which QJsonObject keeps and writes its keys, which is what
// makes the streamed output equal the exportJSON() document. Example: a profile with extras
// {forwardings, tags} gives forwardings -1 and tags -2, each placed among the attributes
// alphabetically.
std::vector<Member> membersInOrder(const ostore::EntityDesc &entity, const QStringList &extra = {})
{
    std::vector<Member> members;
    for (size_t i = 0; i < entity.attributes().size(); ++i)
        members.push_back({entity.attributes()[i].name, int(i)});
    for (qsizetype i = 0; i < extra.size(); ++i)
        members.push_back({extra[i], -1 - int(i)});
    std::sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return a.key < b.key; });
    return members;
}

} // namespace

QJsonObject exportJSON(const Profile &profile)
{
    // The dictionaries are patched after the attributes, so that their archived form overrides
    // whatever attributesJSON wrote for those keys.
    QJsonObject json = coredata::attributesJSON(profile);
    for (const QString &key : {key::options, key::shellOptions, key::infoDictionary})
        writeDictionary(json, profile, key);
    QJsonArray forwardings;
    for (const Forwarding *forwarding : profile.sortedForwardings(false))
        forwardings.append(exportJSON(*forwarding));
    json.insert(key::forwardings, forwardings);
    json.insert(key::tags, QJsonArray::fromStringList(profile.tagNames()));
    return json;
}

QJsonObject exportJSON(const Forwarding &forwarding)
{
    QJsonObject json = coredata::attributesJSON(forwarding);
    // A stored type number that names no known type is written as local, and its targets are kept.
    const ForwardingType type = tarn::forwardingType(forwarding.type()).value_or(ForwardingType::local);
    json.insert(key::type, forwardingTypeWord(type));
    if (type == ForwardingType::dynamic) {
        json.remove(key::targetAddress);
        json.remove(key::targetPort);
    }
    // The uuid is dropped here, and also by the streamed writer, so neither form carries it.
    json.remove(key::uuid);
    return json;
}

void writeExportJSON(const Profile &profile, JsonWriter &writer)
{
    // Built once, from the entity of the first profile written, and reused for every later call;
    // forwardings are numbered -1 and tags -2.
    static const std::vector<Member> members = membersInOrder(profile.entity(), {key::forwardings, key::tags});
    writer.beginObject();
    for (const Member &member : members) {
        if (member.attribute == -1) {
            writer.key(member.key);
            writer.beginArray();
            for (const Forwarding *forwarding : profile.sortedForwardings(false))
                writeExportJSON(*forwarding, writer);
            writer.endArray();
            continue;
        }
        if (member.attribute == -2) {
            writer.key(member.key);
            writer.beginArray();
            for (const QString &name : profile.tagNames())
                writer.value(name);
            writer.endArray();
            continue;
        }
        const ostore::AttributeDesc &attribute = profile.entity().attributes()[size_t(member.attribute)];
        // A dictionary not held as bytes falls through to the ordinary attribute path below.
        if (isDictionary(member.key)) {
            // As writeDictionary(): the older archived form as the object it holds.
            const ostore::Value value = coredata::accessValue(profile, member.key);
            if (std::holds_alternative<QByteArray>(value)) {
                writer.key(member.key);
                writer.beginObject();
                const TextDictionary dictionary = stored::textDictionary(value);
                for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
                    writer.key(it.key());
                    writer.value(it.value());
                }
                writer.endObject();
                continue;
            }
        }
        const ostore::Value value = profile.value(member.key);
        // Only values for which hasJSONMember holds get a key, mirroring what attributesJSON puts
        // in the object form.
        if (coredata::hasJSONMember(attribute, value)) {
            writer.key(member.key);
            coredata::writeAttributeJSON(writer, attribute, value);
        }
    }
    writer.endObject();
}

void writeExportJSON(const Forwarding &forwarding, JsonWriter &writer)
{
    // There are no extras, so every member here has an attribute index of zero or more.
    static const std::vector<Member> members = membersInOrder(forwarding.entity());
    const ForwardingType type = tarn::forwardingType(forwarding.type()).value_or(ForwardingType::local);
    writer.beginObject();
    for (const Member &member : members) {
        // The same omissions as exportJSON(Forwarding): no uuid, and no target members for a
        // dynamic forwarding.
        if (member.key == key::uuid
            || (type == ForwardingType::dynamic && (member.key == key::targetAddress || member.key == key::targetPort)))
            continue;
        // The type is written as its word, not as the stored number, so an unknown number comes
        // out as "local".
        if (member.key == key::type) {
            writer.key(member.key);
            writer.value(forwardingTypeWord(type));
            continue;
        }
        const ostore::AttributeDesc &attribute = forwarding.entity().attributes()[size_t(member.attribute)];
        const ostore::Value value = forwarding.value(member.key);
        if (coredata::hasJSONMember(attribute, value)) {
            writer.key(member.key);
            coredata::writeAttributeJSON(writer, attribute, value);
        }
    }
    writer.endObject();
}

QString forwardingTypeWord(ForwardingType type)
{
    switch (type) {
    case ForwardingType::remote:
        return QStringLiteral("remote");
    case ForwardingType::dynamic:
        return QStringLiteral("dynamic");
    // Local, and any value outside the enumeration, leave the switch and reach the single return
    // below.
    case ForwardingType::local:
        break;
    }
    return QStringLiteral("local");
}

std::optional<ForwardingType> forwardingTypeOfWord(const QString &word)
{
    // The types are tried in the order local, remote, dynamic, and the first whose fixed word or
    // lowercased description equals the word wins. Example: "remote" matches the fixed word of the
    // remote type.
    for (ForwardingType type : {ForwardingType::local, ForwardingType::remote, ForwardingType::dynamic}) {
        if (word == forwardingTypeWord(type) || word == description(type).toLower())
            return type;
    }
    return std::nullopt;
}

std::optional<QString> jsonText(const QJsonValue &value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<double> jsonNumber(const QJsonValue &value)
{
    // A Boolean reads as 1 or 0; a text is refused, not parsed, even when it holds digits.
    if (value.isDouble())
        return value.toDouble();
    if (value.isBool())
        return value.toBool() ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<bool> jsonBool(const QJsonValue &value)
{
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

QString numberText(double number)
{
    // Example: 22.0 gives "22" and 0.5 gives "0.5". The 1e15 bound keeps the qint64 cast in range;
    // infinities fail that bound and NaN fails the equality, so both go to QString::number.
    if (std::trunc(number) == number && std::fabs(number) < 1e15)
        return QString::number(qint64(number));
    return QString::number(number);
}

} // namespace tarn
