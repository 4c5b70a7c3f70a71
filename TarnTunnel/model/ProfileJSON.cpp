#include "TarnTunnel/model/ProfileJSON.h"

#include "CoreDataExt/AttributeAccess.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"

#include <QJsonArray>

#include <cmath>

namespace tarn {

namespace {

// Dictionaries kept in the older archived form are written as the objects they hold.
void writeDictionary(QJsonObject &json, const Profile &profile, const QString &key)
{
    const ostore::Value value = coredata::accessValue(profile, key);
    if (!std::holds_alternative<QByteArray>(value))
        return;
    QJsonObject object;
    const TextDictionary dictionary = stored::textDictionary(value);
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        object.insert(it.key(), it.value());
    json.insert(key, object);
}

} // namespace

QJsonObject exportJSON(const Profile &profile)
{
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
    const ForwardingType type = tarn::forwardingType(forwarding.type()).value_or(ForwardingType::local);
    json.insert(key::type, forwardingTypeWord(type));
    if (type == ForwardingType::dynamic) {
        json.remove(key::targetAddress);
        json.remove(key::targetPort);
    }
    json.remove(key::uuid);
    return json;
}

QString forwardingTypeWord(ForwardingType type)
{
    switch (type) {
    case ForwardingType::remote:
        return QStringLiteral("remote");
    case ForwardingType::dynamic:
        return QStringLiteral("dynamic");
    case ForwardingType::local:
        break;
    }
    return QStringLiteral("local");
}

std::optional<ForwardingType> forwardingTypeOfWord(const QString &word)
{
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
    if (std::trunc(number) == number && std::fabs(number) < 1e15)
        return QString::number(qint64(number));
    return QString::number(number);
}

} // namespace tarn
