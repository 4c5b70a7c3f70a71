#pragma once

#include "Platform/ObjectStore/Model.h"
#include "Platform/ObjectStore/Value.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace tarn::sync {

// The order of writes across machines: a Lamport count, then the writing store's identifier.
struct Stamp
{
    qint64 g = 0;
    QString store;

    friend bool operator<(const Stamp &a, const Stamp &b) { return a.g != b.g ? a.g < b.g : a.store < b.store; }
    friend bool operator==(const Stamp &a, const Stamp &b) { return a.g == b.g && a.store == b.store; }
};

// "<globalCount>_<storeId>_<revision>.mrwevent" in "events".
struct EventName
{
    qint64 globalCount = 0;
    QString store;
    qint64 revision = 0;

    QString fileName() const;
    static std::optional<EventName> parse(const QString &fileName);
};

// "<globalCount>_<uniqueId>_<first 8 of storeId>.mrwevent" in "baselines", or the older "<globalCount>_<uniqueId>".
struct BaselineName
{
    qint64 globalCount = 0;
    QString id;
    QString storePrefix; // empty for the older form

    QString fileName() const;
    static std::optional<BaselineName> parse(const QString &fileName);
};

// Identifiers of stores and objects in shared files are uuid texts and nothing else.
bool isUuidText(const QString &text);

// Shared files larger than this are refused unread.
inline constexpr qint64 maxSharedFileSize = 64 * 1024 * 1024;

// One element of the shared state, each with its own stamp: an attribute or a to-one reference (the referenced
// object's global identifier, or null), a membership of a to-many relationship, or a final delete.
struct PropertyWrite
{
    QString entity, id, property;
    QJsonValue value;
    Stamp stamp;
};
struct MemberWrite
{
    QString entity, id, relationship, member;
    bool present = false;
    Stamp stamp;
};
struct Tombstone
{
    QString entity, id;
    Stamp stamp;
};

// What a file says, element by element, checked against the model.
struct Elements
{
    std::vector<std::pair<QString, QString>> upserts; // (entity, id) of objects that exist
    std::vector<PropertyWrite> properties;
    std::vector<MemberWrite> members;
    std::vector<Tombstone> tombstones;
    QHash<QString, qint64> coverage; // a baseline's highest included revision per store
};

// Which relationships travel: every to-one, and a to-many only when its inverse is to-many too, from one side (the
// lower of entity and relationship name), so each fact is written once.
bool isRecordedRelationship(const ostore::Model &model, const ostore::EntityDesc &entity,
                            const ostore::RelationshipDesc &relationship);

// Attribute values as JSON and back; nothing when the JSON does not fit the attribute kind.
QJsonValue encodeValue(const ostore::Value &value);
std::optional<ostore::Value> decodeValue(ostore::AttrType type, const QJsonValue &json);

// Reads an event or a baseline body; a malformed body or one naming what the model does not know gives an error
// text. `expected` (for events) must agree with the body.
struct ParseResult
{
    std::optional<Elements> elements;
    QString error;
};
ParseResult parseEvent(const QByteArray &body, const EventName &expected, const ostore::Model &model);
ParseResult parseBaseline(const QByteArray &body, const ostore::Model &model);

} // namespace tarn::sync
