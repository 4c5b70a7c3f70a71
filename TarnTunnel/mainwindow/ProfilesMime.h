#pragma once

#include <QJsonArray>
#include <QList>
#include <QUuid>

#include <optional>
#include <vector>

class QMimeData;

namespace tarn {

class Profile;

// Copied and dragged profiles, under PasteboardType::profiles: one compact UTF-8 JSON array holding the export
// object (exportJSON) of each profile in the given order. Only this application reads the type.
namespace ProfilesMime {

// The data for `profiles`, owned by the caller; null (after a log line) when they cannot be written.
QMimeData *mimeData(const std::vector<Profile *> &profiles);

// The entries of the data: none when it lacks the type or its payload is no JSON array; elements that are no
// objects are logged and skipped.
std::optional<QJsonArray> profileEntries(const QMimeData &data);

// The uuids of the entries, in order; entries without a valid "uuid" are skipped.
QList<QUuid> profileUUIDs(const QMimeData &data);

} // namespace ProfilesMime

} // namespace tarn
