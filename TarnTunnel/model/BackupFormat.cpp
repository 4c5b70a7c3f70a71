/*
 * Builds the export document piece by piece, writes it to disk, and reads an import file back into
 * a list of entries. ExportDocument must be used in order: the constructor writes the head and
 * opens the "profiles" array, add appends one profile per call, and finish closes the array and
 * the object, so bytes() is whole only after finish. writeExportFile writes through QSaveFile in
 * one-megabyte parts and asks its carryOn callback before each part and once after the last. A
 * refusal, or a failure, leaves any earlier file unchanged. readImportFile accepts a root array,
 * or an object holding an array under "hosts" or "profiles".
 */
#include "TarnTunnel/model/BackupFormat.h"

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

// m_data is declared before m_writer, so the buffer already exists when the writer is bound to it.
ExportDocument::ExportDocument(const QString &identifier, const QString &version, qsizetype profiles)
    : m_writer(m_data)
{
    // Room for about 1536 bytes per profile plus 128 for the head, so growth rarely reallocates:
    // 1000 profiles reserve 1,536,128 bytes.
    m_data.reserve(profiles * 1536 + 128);
    m_writer.beginObject();
    m_writer.key(QStringLiteral("appID"));
    m_writer.value(identifier);
    m_writer.key(QStringLiteral("appVersion"));
    m_writer.value(version);
    m_writer.key(QStringLiteral("profiles"));
    // The array stays open across add calls; finish closes it.
    m_writer.beginArray();
}

void ExportDocument::add(const Profile &profile)
{
    writeExportJSON(profile, m_writer);
}

void ExportDocument::finish()
{
    m_writer.endArray();
    m_writer.endObject();
    m_writer.endDocument();
}

} // namespace backup

namespace {

// The export file is written in parts of this size, Cancel looked at between them.
constexpr qint64 writePart = qint64(1) << 20;

} // namespace

using backup::fileName;

const QStringList &BackupModule::importFileExtensions()
{
    // fileExtension is a plain char array, wrapped here so the list holds three strings.
    static const QStringList extensions{QStringLiteral("json"), QStringLiteral("txt"), QLatin1String(fileExtension)};
    return extensions;
}

QString BackupModule::proposedFileName(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QString> BackupModule::writeExportFile(const QString &path, const QByteArray &data,
                                                     const std::function<bool(qint64 written)> &carryOn)
{
    // QSaveFile writes to a temporary file; commit replaces the target, and cancelWriting discards
    // the temporary, so the target never holds a partial document.
    QSaveFile file(path);
    // The device's own text for a failed write is often "Unknown error": the system's reason, taken right after
    // the call that failed, says what the user can do about it.
    const auto failed = [&] {
        // errno is read first, before any other call can overwrite it; 0 means the system gave no
        // reason, so the device's text is used.
        const int error = errno;
        return formatted(localized("profile.export.write-failed"),
                         {fileName(path), error ? writeFailureReason(error) : file.errorString()});
    };
    // Cleared before each call so that a stale value from an earlier call is not reported as this
    // one's reason.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed();
    for (qint64 written = 0; written < data.size();) {
        // For 2.5 MiB, carryOn is asked at 0, 1 MiB and 2 MiB, and the parts are 1, 1 and 0.5 MiB.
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
    // A cancel chosen during the last part still drops the file before it is committed.
    if (carryOn && !carryOn(data.size())) {
        file.cancelWriting();
        return std::nullopt;
    }
    errno = 0;
    if (!file.commit())
        return failed();
    // Success and cancel both return nothing; the caller tells them apart by its own carryOn
    // answers.
    return std::nullopt;
}

BackupModule::ReadResult BackupModule::readImportFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("The file “%1” could not be read: %2").arg(fileName(path), file.errorString())};
    const QByteArray data = file.readAll();
    // readAll can stop partway through; the device's error state shows whether it did.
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
    // "hosts" is looked at before "profiles", so when both hold arrays, the "hosts" entries are
    // used.
    for (const QString &key : {QStringLiteral("hosts"), QStringLiteral("profiles")}) {
        const QJsonValue entries = root.value(key);
        if (entries.isArray())
            return {entries.toArray(), {}};
    }
    // Reached for an object with neither key holding an array.
    return {std::nullopt, formatted(localized("profile.import.no-list.message"), {fileName(path)})};
}

} // namespace tarn
