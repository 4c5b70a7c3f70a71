#pragma once

#include "TarnTunnel/model/ProfileImport.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarn {

class Profile;

// The file choosers and alerts of the export and the import, shown on the main window; tests script them.
class BackupPanels
{
public:
    virtual ~BackupPanels() = default;
    // The file to write, with `proposedName` (without the extension, which the panel adds) offered; nothing when
    // the user cancels.
    virtual std::optional<QString> chooseExportFile(const QString &proposedName) = 0;
    // The file to read; nothing when the user cancels.
    virtual std::optional<QString> chooseImportFile() = 0;
    virtual void showError(const QString &message) = 0;
    // The closing alert of an import; `imported` tells whether any profile was added or replaced.
    virtual void showImportResult(bool imported, const QString &message, const QString &informativeText) = 0;
};

// The export file: a pretty-printed JSON document {"appID", "appVersion", "profiles"} with the extension "tarnssh".
// The import also takes ".json" and ".txt" files whose root is an array of entries or holds one under "hosts" (the
// sibling terminal application's host records) or "profiles".
class BackupModule
{
public:
    static BackupModule &shared();

    static constexpr char fileExtension[] = "tarnssh";
    static const QStringList &importFileExtensions();
    // The current date and time as "yyyy-MM-dd HH:mm:ss", the name the export proposes.
    static QString proposedFileName(const QDateTime &when = QDateTime::currentDateTime());

    // The document for `profiles` in the given order; nothing when the program's identifier or version is unknown.
    static std::optional<QByteArray> exportDocument(const std::vector<Profile *> &profiles);
    // Writes `data` to `path`, replacing an earlier file only once the new one is complete. The error text, or
    // nothing on success.
    static std::optional<QString> writeExportFile(const QString &path, const QByteArray &data);

    // What reading an import file gave: the entries, or an error (also for a JSON file without an array of
    // entries).
    struct ReadResult
    {
        std::optional<QJsonArray> entries;
        QString error;
    };
    static ReadResult readImportFile(const QString &path);

    // Resets the import state, imports the entries into `context` and saves it, all or nothing: an error that stops
    // the import (a failed fetch, a failing question) or the save rolls the context back and is given as `error`,
    // with nothing counted as imported. Entries that are bad on their own are skipped and counted, not errors.
    struct ImportOutcome
    {
        int imported = 0;
        std::optional<QString> error;
    };
    static ImportOutcome importEntries(ostore::Context &context, const QJsonArray &entries);

    // The closing alert's texts for `imported` profiles, the counts of `state` and the first of its problems.
    static QString importResultMessage(int imported);
    static QString importResultInformativeText(const ImportState &state);

    // Asks for a file and writes the profiles there; errors are shown, a cancel or an unknown program identity
    // ends silently.
    void exportProfiles(const std::vector<Profile *> &profiles, BackupPanels &panels) const;
    // Asks for a file and imports it into `context` (the shared view context when none is given), showing the
    // outcome. True when at least one profile was added or replaced.
    bool importProfiles(BackupPanels &panels, ostore::Context *context = nullptr) const;
};

} // namespace tarn
