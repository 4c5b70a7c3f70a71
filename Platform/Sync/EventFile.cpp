/*
 * Defines the text of the shared sync files: event and baseline file names, JSON forms of
 * attribute values, and validating readers that turn an event or baseline body into Elements. Both
 * parsers first pass the body through readJson for the object and format check, then use a Reader
 * that checks entities, uuid identifiers, stamps and property kinds against the model and keeps
 * the first failure text. Any failure ends the parse with that text and no elements, so a file is
 * taken whole or not at all. isRecordedRelationship is shared with the recording side, so readers
 * reject to-many keys a writer would never emit.
 */
#include "Platform/Sync/EventFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace tarn::sync {

using namespace ostore;

namespace {

// Hyphenated hex uuid in either case and without braces, the form QUuid::WithoutBraces produces.
const QString kUuidPattern = QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");

// Counts are bounded to 18 digits so that they always fit a qint64.
const QRegularExpression &eventPattern()
{
    // Matches names such as "12_<uuid>_3.mrwevent", capturing global count, store and revision.
    // The anchors reject any prefix or suffix.
    static const QRegularExpression re(u"^([0-9]{1,18})_(" % kUuidPattern % u")_([0-9]{1,18})\\.mrwevent$");
    return re;
}
const QRegularExpression &baselinePattern()
{
    // The third part is optional so that the older two-part name also matches; its capture is then
    // empty, which becomes an empty storePrefix. The third part accepts any eight hex digits or
    // hyphens.
    static const QRegularExpression re(u"^([0-9]{1,18})_(" % kUuidPattern % u")(?:_([0-9A-Fa-f-]{8}))?\\.mrwevent$");
    return re;
}

// Checks shared by both parsers. Each check returns false, or null, on failure, and all failures
// go into one error slot.
struct Reader
{
    const Model &model;
    QString error;

    // Only the first reason is kept, so the error names the earliest problem even when later
    // checks also fail.
    bool fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }
    const EntityDesc *entity(const QJsonValue &name)
    {
        // A non-string name finds no entity, and the error then ends with an empty name.
        const auto *e = name.isString() ? model.find(name.toString()) : nullptr;
        if (!e)
            fail(u"unknown entity " % name.toString());
        return e;
    }
    bool id(const QJsonValue &value, QString &out)
    {
        if (!value.isString() || !isUuidText(value.toString()))
            return fail(QStringLiteral("an identifier is not a uuid"));
        out = value.toString();
        return true;
    }
    bool stamp(const QJsonObject &o, Stamp &out)
    {
        // A stamp is the pair of fields "g" (count) and "s" (store). The count is truncated from a
        // JSON double and must not be negative; the store may be empty or uuid text.
        if (!o.value(u"g").isDouble() || !o.value(u"s").isString())
            return fail(QStringLiteral("a stamp is malformed"));
        out = {qint64(o.value(u"g").toDouble()), o.value(u"s").toString()};
        if (out.g < 0 || (!out.store.isEmpty() && !isUuidText(out.store)))
            return fail(QStringLiteral("a stamp is malformed"));
        return true;
    }
    // An attribute or to-one value: type-checked against the model.
    bool property(const EntityDesc &e, const QString &name, const QJsonValue &value, bool toOne)
    {
        // A null to-one value means no reference and is accepted.
        if (toOne) {
            const auto *rel = e.relationshipNamed(name);
            if (!rel || rel->toMany)
                return fail(u"unknown relationship " % e.name() % u'.' % name);
            if (!value.isNull() && (!value.isString() || !isUuidText(value.toString())))
                return fail(QStringLiteral("a reference is not a uuid"));
            return true;
        }
        const auto *attr = e.attributeNamed(name);
        if (!attr)
            return fail(u"unknown attribute " % e.name() % u'.' % name);
        // Only whether the value decodes is checked; the caller keeps the raw JSON value.
        if (!decodeValue(attr->type, value))
            return fail(u"a value of " % e.name() % u'.' % name % u" has the wrong kind");
        return true;
    }
    // Rejects to-one names, unknown names, and to-many sides that isRecordedRelationship leaves
    // out.
    bool recordedToMany(const EntityDesc &e, const QString &name)
    {
        const auto *rel = e.relationshipNamed(name);
        if (!rel || !rel->toMany || !isRecordedRelationship(model, e, *rel))
            return fail(u"unknown relationship " % e.name() % u'.' % name);
        return true;
    }
};

// The document is returned even on failure, so callers must check error first. A missing "format"
// reads as 0 and is reported as an unknown format.
QJsonDocument readJson(const QByteArray &body, QString &error)
{
    QJsonParseError parseError;
    auto doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        error = QStringLiteral("not a JSON object");
    else if (doc.object().value(u"format").toInt() != 1)
        error = QStringLiteral("unknown format");
    return doc;
}

} // namespace

bool isUuidText(const QString &text)
{
    static const QRegularExpression re(u'^' % kUuidPattern % u'$');
    // The pattern is compiled once, on the first call, and reused.
    return re.match(text).hasMatch();
}

QString EventName::fileName() const
{
    // Produces the text that parse reads back, e.g. {12, store, 3} gives "12_<store>_3.mrwevent".
    return QString::number(globalCount) % u'_' % store % u'_' % QString::number(revision) % u".mrwevent";
}

std::optional<EventName> EventName::parse(const QString &fileName)
{
    const auto m = eventPattern().match(fileName);
    if (!m.hasMatch())
        return std::nullopt;
    // At most 18 digits are captured, so toLongLong always fits the value.
    return EventName{m.captured(1).toLongLong(), m.captured(2), m.captured(3).toLongLong()};
}

QString BaselineName::fileName() const
{
    // An empty prefix writes the older two-part form.
    return QString::number(globalCount) % u'_' % id % (storePrefix.isEmpty() ? QString() : u'_' % storePrefix)
        % u".mrwevent";
}

std::optional<BaselineName> BaselineName::parse(const QString &fileName)
{
    const auto m = baselinePattern().match(fileName);
    if (!m.hasMatch())
        return std::nullopt;
    return BaselineName{m.captured(1).toLongLong(), m.captured(2), m.captured(3)};
}

// Every to-one is recorded, as is a to-many whose inverse cannot be found. When both sides are
// to-many, only the side whose (entity, relationship) pair sorts lower is recorded; for example,
// Book.tags against Tag.books records Book.tags because "Book" < "Tag". When the two pairs are
// equal, neither side is recorded.
bool isRecordedRelationship(const Model &model, const EntityDesc &entity, const RelationshipDesc &relationship)
{
    if (!relationship.toMany)
        return true;
    const auto *destination = model.find(relationship.destination);
    const auto *inverse = destination ? destination->relationshipNamed(relationship.inverse) : nullptr;
    if (!inverse)
        return true;
    // A to-many whose inverse is to-one travels as that to-one.
    return inverse->toMany
        && std::pair(entity.name(), relationship.name) < std::pair(relationship.destination, relationship.inverse);
}

// qint64 becomes a JSON double, dates become UTC ISO text with milliseconds, binary becomes
// base64, and maps become objects. Any other alternative held by the Value becomes JSON null.
QJsonValue encodeValue(const Value &value)
{
    return std::visit(
        [](const auto &v) -> QJsonValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, QString>)
                return v;
            else if constexpr (std::is_same_v<T, qint64>)
                return double(v);
            else if constexpr (std::is_same_v<T, QUuid>)
                return v.toString(QUuid::WithoutBraces);
            else if constexpr (std::is_same_v<T, QDateTime>)
                return v.toUTC().toString(Qt::ISODateWithMs);
            else if constexpr (std::is_same_v<T, QByteArray>)
                return QString::fromLatin1(v.toBase64());
            else if constexpr (std::is_same_v<T, QVariantMap>)
                return QJsonObject::fromVariantMap(v);
            else
                return QJsonValue::Null;
        },
        value);
}

std::optional<Value> decodeValue(AttrType type, const QJsonValue &json)
{
    // A null JSON value decodes to an empty Value for every attribute type.
    if (json.isNull())
        return Value();
    switch (type) {
    case AttrType::Int16:
    case AttrType::Int32:
    case AttrType::Int64:
        // Accepts only whole numbers that survive the trip through qint64, e.g. 3.0 decodes and
        // 3.5 is refused. All three integer kinds decode to qint64.
        if (json.isDouble() && json.toDouble() == double(qint64(json.toDouble())))
            return Value(qint64(json.toDouble()));
        return std::nullopt;
    case AttrType::Double:
    case AttrType::Float:
        return json.isDouble() ? std::optional<Value>(json.toDouble()) : std::nullopt;
    case AttrType::Bool:
        return json.isBool() ? std::optional<Value>(json.toBool()) : std::nullopt;
    case AttrType::String:
        return json.isString() ? std::optional<Value>(json.toString()) : std::nullopt;
    case AttrType::UUID:
        if (json.isString() && isUuidText(json.toString()))
            return Value(QUuid::fromString(json.toString()));
        return std::nullopt;
    case AttrType::Date: {
        // Dates are read as ISO text with milliseconds; non-strings and unparsable text are
        // refused.
        const auto date = QDateTime::fromString(json.toString(), Qt::ISODateWithMs);
        return json.isString() && date.isValid() ? std::optional<Value>(date) : std::nullopt;
    }
    case AttrType::Binary: {
        if (!json.isString())
            return std::nullopt;
        // Strict decoding refuses any text that is not valid base64.
        auto decoded = QByteArray::fromBase64Encoding(json.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<Value>(*decoded) : std::nullopt;
    }
    case AttrType::Transformable:
        return json.isObject() ? std::optional<Value>(json.toObject().toVariantMap()) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// The body's store, revision and global count must equal those in the file name, and every element
// takes the single stamp built from the name. A missing changes array yields empty elements and no
// error.
ParseResult parseEvent(const QByteArray &body, const EventName &expected, const Model &model)
{
    Reader r{model, {}};
    const auto doc = readJson(body, r.error);
    if (!r.error.isEmpty())
        return {std::nullopt, r.error};
    const auto root = doc.object();
    if (root.value(u"store").toString() != expected.store
        || qint64(root.value(u"revision").toDouble()) != expected.revision
        || qint64(root.value(u"globalCount").toDouble()) != expected.globalCount)
        return {std::nullopt, QStringLiteral("the body does not match the file name")};
    const Stamp stamp{expected.globalCount, expected.store};
    Elements out;
    for (const auto &changeValue : root.value(u"changes").toArray()) {
        const auto change = changeValue.toObject();
        const auto *e = r.entity(change.value(u"entity"));
        QString id;
        if (!e || !r.id(change.value(u"id"), id))
            return {std::nullopt, r.error};
        const auto op = change.value(u"op").toString();
        // A delete change carries only entity and id; any other fields it has are ignored.
        if (op == u"delete") {
            out.tombstones.push_back({e->name(), id, stamp});
            continue;
        }
        if (op != u"upsert")
            return {std::nullopt, QStringLiteral("unknown operation")};
        out.upserts.emplace_back(e->name(), id);
        // Attributes are read first, then to-one values; the raw JSON value is stored once it
        // passes the model check.
        for (bool toOne : {false, true}) {
            const auto values = change.value(toOne ? u"toOne" : u"attrs").toObject();
            for (auto it = values.begin(); it != values.end(); ++it) {
                if (!r.property(*e, it.key(), it.value(), toOne))
                    return {std::nullopt, r.error};
                out.properties.push_back({e->name(), id, it.key(), it.value(), stamp});
            }
        }
        const auto members = change.value(u"members").toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (!r.recordedToMany(*e, it.key()))
                return {std::nullopt, r.error};
            // Additions are read before removals, and each becomes a membership write with its
            // present flag.
            for (bool present : {true, false}) {
                for (const auto &member : it.value().toObject().value(present ? u"add" : u"remove").toArray()) {
                    QString memberId;
                    if (!r.id(member, memberId))
                        return {std::nullopt, r.error};
                    out.members.push_back({e->name(), id, it.key(), memberId, present, stamp});
                }
            }
        }
    }
    return {std::move(out), {}};
}

// Unlike an event, a baseline has no name to match, and every element carries its own stamp.
// Coverage maps a store's uuid to its highest included revision.
ParseResult parseBaseline(const QByteArray &body, const Model &model)
{
    Reader r{model, {}};
    const auto doc = readJson(body, r.error);
    if (!r.error.isEmpty())
        return {std::nullopt, r.error};
    const auto root = doc.object();
    Elements out;
    const auto coverage = root.value(u"coverage").toObject();
    for (auto it = coverage.begin(); it != coverage.end(); ++it) {
        if (!isUuidText(it.key()) || !it.value().isDouble())
            return {std::nullopt, QStringLiteral("malformed coverage")};
        out.coverage.insert(it.key(), qint64(it.value().toDouble()));
    }
    for (const auto &objectValue : root.value(u"objects").toArray()) {
        const auto object = objectValue.toObject();
        const auto *e = r.entity(object.value(u"entity"));
        QString id;
        if (!e || !r.id(object.value(u"id"), id))
            return {std::nullopt, r.error};
        out.upserts.emplace_back(e->name(), id);
        for (bool toOne : {false, true}) {
            const auto values = object.value(toOne ? u"toOne" : u"attrs").toObject();
            for (auto it = values.begin(); it != values.end(); ++it) {
                // Each property is an object holding the value under "v" and the stamp's "g" and
                // "s" fields.
                const auto element = it.value().toObject();
                Stamp stamp;
                if (!r.stamp(element, stamp) || !r.property(*e, it.key(), element.value(u"v"), toOne))
                    return {std::nullopt, r.error};
                out.properties.push_back({e->name(), id, it.key(), element.value(u"v"), stamp});
            }
        }
    }
    for (const auto &memberValue : root.value(u"members").toArray()) {
        const auto m = memberValue.toObject();
        const auto *e = r.entity(m.value(u"entity"));
        MemberWrite w;
        // A membership is one flat object holding entity, id, member, rel and the stamp fields;
        // any failed check ends the parse.
        if (!e || !r.id(m.value(u"id"), w.id) || !r.id(m.value(u"member"), w.member)
            || !r.recordedToMany(*e, m.value(u"rel").toString()) || !r.stamp(m, w.stamp))
            return {std::nullopt, r.error};
        w.entity = e->name();
        w.relationship = m.value(u"rel").toString();
        // A missing "present" reads as false, that is, a removed membership.
        w.present = m.value(u"present").toBool();
        out.members.push_back(std::move(w));
    }
    for (const auto &tombValue : root.value(u"tombstones").toArray()) {
        const auto t = tombValue.toObject();
        const auto *e = r.entity(t.value(u"entity"));
        Tombstone tomb;
        // Tombstones carry their own stamp fields, and the entity must be known to the model.
        if (!e || !r.id(t.value(u"id"), tomb.id) || !r.stamp(t, tomb.stamp))
            return {std::nullopt, r.error};
        tomb.entity = e->name();
        out.tombstones.push_back(std::move(tomb));
    }
    return {std::move(out), {}};
}

} // namespace tarn::sync
