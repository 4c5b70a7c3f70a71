#pragma once

#include "CoreDataExt/ContextHelpers.h"
#include "Platform/ObjectStore/ManagedObject.h"
#include "Platform/ObjectStore/Model.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

// The data model "TarnSSH" of the profile library: the entities Profile, Forwarding and Tag, their keys, and the
// small conversions between stored values and the types the entity classes hand out.
namespace tarn {

// The schema version kept in the store file; raise it with every change of the entities below.
inline constexpr int profileModelVersion = 1;

// The model, built once; the store and every context of the profile library share it.
std::shared_ptr<const ostore::Model> profileModel();

// A dictionary of texts: the ssh options, the terminal settings and the transfer history of a profile.
using TextDictionary = QMap<QString, QString>;

namespace key {
inline const QString uuid = QStringLiteral("uuid");
inline const QString name = QStringLiteral("name");
inline const QString note = QStringLiteral("note");
inline const QString priority = QStringLiteral("priority");
// Profile
inline const QString address = QStringLiteral("address");
inline const QString autoConnect = QStringLiteral("autoConnect");
inline const QString certificateName = QStringLiteral("certificateName");
inline const QString infoDictionary = QStringLiteral("infoDictionary");
inline const QString logFilePath = QStringLiteral("logFilePath");
inline const QString logToFile = QStringLiteral("logToFile");
inline const QString options = QStringLiteral("options");
inline const QString port = QStringLiteral("port");
inline const QString privateKeyName = QStringLiteral("privateKeyName");
inline const QString retryAttempts = QStringLiteral("retryAttempts");
inline const QString shellOptions = QStringLiteral("shellOptions");
inline const QString user = QStringLiteral("user");
inline const QString forwardings = QStringLiteral("forwardings");
inline const QString tags = QStringLiteral("tags");
inline const QString pinned = QStringLiteral("pinned");
// Forwarding
inline const QString bindAddress = QStringLiteral("bindAddress");
inline const QString bindPort = QStringLiteral("bindPort");
inline const QString enabled = QStringLiteral("enabled");
inline const QString targetAddress = QStringLiteral("targetAddress");
inline const QString targetPort = QStringLiteral("targetPort");
inline const QString type = QStringLiteral("type");
inline const QString profile = QStringLiteral("profile");
inline const QString typeString = QStringLiteral("typeString");
// Tag
inline const QString profiles = QStringLiteral("profiles");
inline const QString children = QStringLiteral("children");
inline const QString parent = QStringLiteral("parent");
} // namespace key

// The members of a relationship as objects of their class.
template<class T>
std::vector<T *> objectsOf(const std::vector<ostore::ManagedObject *> &objects)
{
    return coredata::detail::cast<T>(objects);
}

// Reading and writing stored attributes with the types the entity classes use. A text attribute without a value
// reads as a null QString, and a null QString stores no value; a number without a value reads 0.
namespace stored {
QString text(const ostore::ManagedObject &object, const QString &key);
void setText(ostore::ManagedObject &object, const QString &key, const QString &text);
qint64 integer(const ostore::ManagedObject &object, const QString &key);
bool boolean(const ostore::ManagedObject &object, const QString &key);
std::optional<QUuid> uuid(const ostore::ManagedObject &object, const QString &key);

// A stored dictionary as texts: texts stay, numbers become their decimal text, anything else is dropped. A value
// that is no dictionary reads as an empty one.
TextDictionary textDictionary(const ostore::Value &value);
ostore::Value dictionaryValue(const TextDictionary &dictionary);
// The text under `key`, or none.
std::optional<QString> entry(const TextDictionary &dictionary, const QString &key);

// The dictionary attribute `key` read for a change: when it has no value, or holds the older archived form (the
// JSON bytes of a dictionary of texts), the dictionary read is stored first, so that it holds a dictionary after.
TextDictionary settledDictionary(ostore::ManagedObject &object, const QString &key);
} // namespace stored

} // namespace tarn
