#include "TarnTunnel/model/BackupModule.h"

#include "CoreDataExt/ContextHelpers.h"
#include "Misc/Bundle.h"
#include "Misc/JsonWriter.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileJSON.h"
#include "TarnTunnel/model/ProfileStack.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QSaveFile>

namespace tarn {

namespace {

Q_LOGGING_CATEGORY(lcBackup, "tarn.model.backup")

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The count in its singular text (for 1) or its plural text ("0 items").
QString countText(int count, TextKey singular, TextKey plural)
{
    return formatted(localized(count == 1 ? singular : plural), {count});
}

// How many refused entries the closing alert names with their reasons; the log has them all.
constexpr qsizetype shownProblems = 5;

} // namespace

BackupModule &BackupModule::shared()
{
    static BackupModule module;
    return module;
}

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
    writer.beginObject();
    writer.key(QStringLiteral("appID"));
    writer.value(*identifier);
    writer.key(QStringLiteral("appVersion"));
    writer.value(*version);
    writer.key(QStringLiteral("profiles"));
    writer.beginArray();
    for (const Profile *profile : profiles)
        writeExportJSON(*profile, writer);
    writer.endArray();
    writer.endObject();
    writer.endDocument();
    return data;
}

std::optional<QString> BackupModule::writeExportFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("The file “%1” could not be written: %2").arg(fileName(path), file.errorString());
    if (file.write(data) != data.size() || !file.commit())
        return QStringLiteral("The file “%1” could not be written: %2").arg(fileName(path), file.errorString());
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

BackupModule::ImportOutcome BackupModule::importEntries(ostore::Context &context, const QJsonArray &entries)
{
    ImportOutcome outcome;
    context.performAndWait([&] {
        resetImportState();
        // Half an import is worse than none: the entries after an error would be lost without a word.
        QString failure = QStringLiteral("The import stopped, and nothing was imported: %1");
        QString reason;
        try {
            outcome.imported = importProfileEntries(context, entries);
            failure = QStringLiteral("The imported profiles could not be saved: %1");
            coredata::saveIfChanged(context);
            return;
        } catch (const std::exception &error) {
            reason = QString::fromUtf8(error.what());
        } catch (...) {
            reason = QStringLiteral("an unknown error.");
        }
        context.rollback();
        outcome.imported = 0;
        outcome.error = failure.arg(reason);
        qCWarning(lcBackup).noquote() << *outcome.error;
    });
    return outcome;
}

QString BackupModule::importResultMessage(int imported)
{
    return imported >= 1 ? localized("profile.import.succeed.message") : localized("profile.import.failure.message");
}

QString BackupModule::importResultInformativeText(const ImportState &state)
{
    const QString separator = localized("common.punctuation.comma") + u' ';
    QString text = countText(state.added, "profile.import.added.message", "profile.import.added.message.plural");
    if (state.replaced > 0)
        text += separator
                + countText(state.replaced, "profile.import.replaced.message", "profile.import.replaced.message.plural");
    if (state.skipped > 0)
        text += separator
                + countText(state.skipped, "profile.import.skipped.message", "profile.import.skipped.message.plural");
    text += localized("common.punctuation.period");
    if (!state.problems.isEmpty())
        text += u"\n\n" + state.problems.mid(0, shownProblems).join(u'\n');
    if (state.problems.size() > shownProblems)
        text += u"\n…";
    return text;
}

void BackupModule::exportProfiles(const std::vector<Profile *> &profiles, BackupPanels &panels) const
{
    const auto data = exportDocument(profiles);
    if (!data)
        return;
    const auto path = panels.chooseExportFile(proposedFileName());
    if (!path)
        return;
    if (const auto error = writeExportFile(*path, *data))
        panels.showError(*error);
}

bool BackupModule::importProfiles(BackupPanels &panels, ostore::Context *context) const
{
    const auto path = panels.chooseImportFile();
    if (!path)
        return false;
    const ReadResult read = readImportFile(*path);
    if (!read.entries) {
        panels.showError(read.error);
        return false;
    }
    if (read.entries->isEmpty()) {
        panels.showError(formatted(localized("profile.import.empty-list.message"), {fileName(*path)}));
        return false;
    }
    const ImportOutcome outcome = importEntries(contextOrView(context), *read.entries);
    if (outcome.error) {
        panels.showError(*outcome.error);
        return false;
    }
    panels.showImportResult(outcome.imported >= 1, importResultMessage(outcome.imported),
                            importResultInformativeText(importState()));
    return outcome.imported >= 1;
}

} // namespace tarn
