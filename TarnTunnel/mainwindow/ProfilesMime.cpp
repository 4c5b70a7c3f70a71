/*
 * Turns profiles into clipboard or drag data and reads that data back. mimeData writes the export
 * object of each profile, in order, into one compact JSON array under the profiles type.
 * profileEntries parses that payload and keeps only the elements that are objects; profileUUIDs
 * reads the "uuid" of each entry profileEntries kept. Bad input does not throw: it gives nullopt
 * or an empty list, with a log line.
 */
#include "TarnTunnel/mainwindow/ProfilesMime.h"

#include "MiscWidgets/PasteboardTypes.h"
#include "TarnTunnel/mainwindow/MainWindowLog.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileJSON.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

namespace tarn::ProfilesMime {

QMimeData *mimeData(const std::vector<Profile *> &profiles)
{
    QJsonArray entries;
    for (const Profile *profile : profiles)
        entries.append(exportJSON(*profile));
    const QByteArray payload = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    // The JSON writer has no error report: a payload that is not even an empty array means it gave up.
    if (payload.isEmpty()) {
        mainWindowLogger()->error("{} profile(s) could not be written for the clipboard", profiles.size());
        return nullptr;
    }
    // Ownership passes to the caller.
    auto *data = new QMimeData;
    data->setData(PasteboardType::profiles, payload);
    return data;
}

std::optional<QJsonArray> profileEntries(const QMimeData &data)
{
    if (!data.hasFormat(PasteboardType::profiles))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data.data(PasteboardType::profiles), &error);
    // Refuses both unparsable data and valid JSON that is not an array; the log line says which.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        mainWindowLogger()->warn("Pasted or dropped profiles are no JSON array: {}",
                                 error.error != QJsonParseError::NoError ? error.errorString().toStdString()
                                                                         : std::string("another JSON value"));
        return std::nullopt;
    }
    QJsonArray entries;
    const QJsonArray elements = document.array();
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (elements.at(i).isObject())
            entries.append(elements.at(i));
        else
            mainWindowLogger()->warn("Pasted or dropped profile {} is no JSON object; it is skipped", i);
    }
    return entries;
}

QList<QUuid> profileUUIDs(const QMimeData &data)
{
    QList<QUuid> uuids;
    const std::optional<QJsonArray> entries = profileEntries(data);
    if (!entries)
        return uuids;
    for (qsizetype i = 0; i < entries->size(); ++i) {
        // A missing or non-string "uuid" reads as an empty string, which gives a null QUuid, as
        // does a malformed one.
        const QUuid uuid(entries->at(i).toObject().value(QLatin1String("uuid")).toString());
        if (!uuid.isNull())
            uuids.append(uuid);
        else
            mainWindowLogger()->warn("Dropped profile {} has no valid uuid; it is skipped", i);
    }
    return uuids;
}

} // namespace tarn::ProfilesMime
