#include "TarnTunnel/model/BackupFormat.h"

#include "Misc/Bundle.h"
#include "Misc/JsonWriter.h"
#include "Misc/WriteFailure.h"
#include "TarnTunnel/model/BackupModule.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/ProfileJSON.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

#include <cerrno>

namespace tarn {

namespace backup {

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

void beginDocument(JsonWriter &writer, const QString &identifier, const QString &version)
{
    writer.beginObject();
    writer.key(QStringLiteral("appID"));
    writer.value(identifier);
    writer.key(QStringLiteral("appVersion"));
    writer.value(version);
    writer.key(QStringLiteral("profiles"));
    writer.beginArray();
}

void endDocument(JsonWriter &writer)
{
    writer.endArray();
    writer.endObject();
    writer.endDocument();
}

} // namespace backup

namespace {

// The export file is written in parts of this size, Cancel looked at between them.
constexpr qint64 writePart = qint64(1) << 20;

} // namespace

using backup::beginDocument;
using backup::endDocument;
using backup::fileName;

const QStringList &BackupModule::importFileExtensions()
{
    static const QStringList extensions{QStringLiteral("json"), QStringLiteral("txt"), QLatin1String(fileExtension)};
    return extensions;
}

QString BackupModule::proposedFileName(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QByteArray> BackupModule::exportDocument(const std::vector<Profile *> &profiles)
{
    const Bundle bundle = Bundle::main();
    const auto version = bundle.bundleVersion();
    const auto identifier = bundle.bundleIdentifier();
    if (!version || !identifier)
        return std::nullopt;
    // Written as it goes: a tree of JSON values for thousands of profiles cost four times the writing.
    QByteArray data;
    data.reserve(qsizetype(profiles.size()) * 1536 + 128);
    JsonWriter writer(data);
    beginDocument(writer, *identifier, *version);
    for (const Profile *profile : profiles)
        writeExportJSON(*profile, writer);
    endDocument(writer);
    return data;
}

std::optional<QString> BackupModule::writeExportFile(const QString &path, const QByteArray &data,
                                                     const std::function<bool(qint64 written)> &carryOn)
{
    QSaveFile file(path);
    // The device's own text for a failed write is often "Unknown error": the system's reason, taken right after
    // the call that failed, says what the user can do about it.
    const auto failed = [&] {
        const int error = errno;
        return formatted(localized("profile.export.write-failed"),
                         {fileName(path), error ? writeFailureReason(error) : file.errorString()});
    };
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed();
    for (qint64 written = 0; written < data.size();) {
        if (carryOn && !carryOn(written)) {
            file.cancelWriting();
            return std::nullopt;
        }
        const qint64 part = std::min(writePart, data.size() - written);
        errno = 0;
        if (file.write(data.constData() + written, part) != part)
            return failed();
        written += part;
    }
    if (carryOn && !carryOn(data.size())) {
        file.cancelWriting();
        return std::nullopt;
    }
    errno = 0;
    if (!file.commit())
        return failed();
    return std::nullopt;
}

BackupModule::ReadResult BackupModule::readImportFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("The file “%1” could not be read: %2").arg(fileName(path), file.errorString())};
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, QStringLiteral("The file “%1” could not be read: %2").arg(fileName(path), file.errorString())};

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("The file “%1” is not valid JSON: %2 at offset %3.")
                                  .arg(fileName(path), parseError.errorString())
                                  .arg(parseError.offset)};
    if (document.isArray())
        return {document.array(), {}};
    const QJsonObject root = document.object();
    for (const QString &key : {QStringLiteral("hosts"), QStringLiteral("profiles")}) {
        const QJsonValue entries = root.value(key);
        if (entries.isArray())
            return {entries.toArray(), {}};
    }
    return {std::nullopt, formatted(localized("profile.import.no-list.message"), {fileName(path)})};
}

} // namespace tarn
