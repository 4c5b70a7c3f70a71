#pragma once

#include "TarnTunnel/model/BackupModule.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <chrono>
#include <optional>

namespace tarn::test {

// An import run to its end, the main loop running meanwhile: whether any profile was added or replaced (false when
// none was started).
inline bool importProfiles(BackupPanels &panels, ostore::Context *context)
{
    std::optional<bool> imported;
    BackupModule::ImportHooks hooks;
    hooks.finished = [&imported](bool any) { imported = any; };
    const auto run = BackupModule::shared().startImport(panels, context, std::move(hooks));
    if (!run)
        return false;
    waitUntil([&imported] { return imported.has_value(); }, std::chrono::minutes(2));
    return imported.value_or(false);
}

// An export run to its end, the main loop running meanwhile.
inline void exportProfiles(const std::vector<Profile *> &profiles, BackupPanels &panels)
{
    const auto run = BackupModule::shared().startExport(profiles, panels);
    if (run)
        waitUntil([&run] { return run->isFinished(); }, std::chrono::minutes(2));
}

// What the user's import of a file gave: the profiles added or replaced, and the error shown, if any.
struct ImportOutcome
{
    int imported = 0;
    std::optional<QString> error;
};

// The panels of a run whose file is chosen at once: the error shown is kept, the import's result passed over.
class FilePanels final : public BackupPanels
{
public:
    explicit FilePanels(QString path)
        : m_path(std::move(path))
    {
    }
    std::optional<QString> chooseExportFile(const QString &) override { return m_path; }
    std::optional<QString> chooseImportFile() override { return m_path; }
    void showError(const QString &message) override { error = message; }
    void showImportResult(bool, const QString &, const QString &) override {}

    std::optional<QString> error;

private:
    QString m_path;
};

// The export of `profiles` to the file at `path` as the user runs it: the error shown, if any.
inline std::optional<QString> exportFile(const std::vector<Profile *> &profiles, const QString &path)
{
    FilePanels panels(path);
    exportProfiles(profiles, panels);
    return panels.error;
}

// The import of the file at `path` into the store of `context` as the user runs it; duplicates are answered by
// whatever answers the importing alert.
inline ImportOutcome importFile(ostore::Context &context, const QString &path)
{
    FilePanels panels(path);
    const bool imported = importProfiles(panels, &context);
    if (panels.error)
        return {0, panels.error};
    return {imported ? importState().added + importState().replaced : 0, std::nullopt};
}

// importFile of a file that holds `entries`.
inline ImportOutcome importEntries(ostore::Context &context, const QJsonArray &entries)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("entries.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact)) < 0)
        return {0, file.errorString()};
    file.close();
    return importFile(context, path);
}

} // namespace tarn::test
