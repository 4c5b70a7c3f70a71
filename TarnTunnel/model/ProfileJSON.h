#pragma once

#include "TarnTunnel/model/Forwarding.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The JSON object of a profile and of a forwarding: the one form in which profiles travel (the export file, the
// clipboard, drag and drop), and the readers that the import takes its values with.
namespace tarn {

class JsonWriter;
class Profile;

// The profile's attributes, "forwardings" (every forwarding by ascending priority) and "tags" (the tag names).
QJsonObject exportJSON(const Profile &profile);
// The forwarding's attributes without "uuid", "type" as its word, and no target members when it is dynamic.
QJsonObject exportJSON(const Forwarding &forwarding);
// The same objects written to a stream, byte for byte as a document holding exportJSON() would be written.
void writeExportJSON(const Profile &profile, JsonWriter &writer);
void writeExportJSON(const Forwarding &forwarding, JsonWriter &writer);

// The word a file carries for a type: "local", "remote" or "dynamic", whatever language the program runs in, so
// that a file means the same everywhere.
QString forwardingTypeWord(ForwardingType type);
// The type of a word: the fixed words above, or the type's text in the current language, lowercased (what files
// written in that language by earlier versions carry). Nothing for any other word.
std::optional<ForwardingType> forwardingTypeOfWord(const QString &word);

// Readers of one JSON value: a text only from a text; a number from a number or a Boolean (1 or 0); a Boolean only
// from a Boolean.
std::optional<QString> jsonText(const QJsonValue &value);
std::optional<double> jsonNumber(const QJsonValue &value);
std::optional<bool> jsonBool(const QJsonValue &value);
// A JSON number as text: a whole number without fraction or exponent (as ssh reads its options), others as Qt
// writes them.
QString numberText(double number);

} // namespace tarn
