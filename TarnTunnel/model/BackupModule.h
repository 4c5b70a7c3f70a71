#pragma once

#include "TarnTunnel/model/ProfileImport.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarn {

class Profile;

// The window that shows how far a long export or import got; it goes when the object is destroyed.
class BackupProgress
{
public:
    virtual ~BackupProgress() = default;
    // The step under way: `text`, with `done` of `total` when the step counts (a busy bar when `total` is 0).
    // Cancel is offered while `cancellable`: a step that can no longer be undone does not offer it.
    virtual void setStep(const QString &text, qint64 done, qint64 total, bool cancellable) = 0;
};

// The file choosers and alerts of the export and the import, shown on the main window; tests script them.
class BackupPanels
{
public:
    virtual ~BackupPanels() = default;
    // The progress window of the export or import titled `title`; `cancel` runs (main thread) when the user
    // cancels. None by default: the work then shows nothing while it runs.
    virtual std::unique_ptr<BackupProgress> showProgress(const QString &title, std::function<void()> cancel)
    {
        Q_UNUSED(title);
        Q_UNUSED(cancel);
        return nullptr;
    }
    // The file to write, with `proposedName` (without the extension, which the panel adds) offered; nothing when
    // the user cancels.
    virtual std::optional<QString> chooseExportFile(const QString &proposedName) = 0;
    // The file to read; nothing when the user cancels.
    virtual std::optional<QString> chooseImportFile() = 0;
    virtual void showError(const QString &message) = 0;
    // The closing alert of an import; `imported` tells whether any profile was added or replaced.
    virtual void showImportResult(bool imported, const QString &message, const QString &informativeText) = 0;
};

// One export or import under way, on the main thread. It belongs to whoever started it and tells its end through the
// function given at its start, from within which its owner may let go of it (deleteLater: the run is then in one of
// its own calls). Destroyed before its end, the run is given up: it stops where it can, shows and tells nothing more,
// and returns once its work on other threads is over (an import whose save has begun completes it). The panels it was
// started with must outlive it.
class BackupRun : public QObject
{
public:
    virtual bool isFinished() const = 0;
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

    // Writes `data` to `path`, replacing an earlier file only once the new one is complete. The error text, or
    // nothing on success. `carryOn` is asked with the bytes written so far between parts of the write; when it
    // says no, the write is dropped and nothing is left behind.
    static std::optional<QString> writeExportFile(const QString &path, const QByteArray &data,
                                                  const std::function<bool(qint64 written)> &carryOn = {});

    // What reading an import file gave: the entries, or an error (also for a JSON file without an array of
    // entries).
    struct ReadResult
    {
        std::optional<QJsonArray> entries;
        QString error;
    };
    static ReadResult readImportFile(const QString &path);

    // The closing alert's texts for `imported` profiles, the counts of `state` and the first of its problems.
    static QString importResultMessage(int imported);
    static QString importResultInformativeText(const ImportState &state);

    // Asks for a file and starts writing the profiles there; errors are shown, a cancel or an unknown program
    // identity ends silently. The document is built in parts on the main thread and written on a worker, under the
    // panels' progress window; a cancelled export leaves no file behind, nor changes an earlier one. `finished` runs
    // on the main thread at the end. Nothing when no export was started.
    std::unique_ptr<BackupRun> startExport(const std::vector<Profile *> &profiles, BackupPanels &panels,
                                           std::function<void()> finished = {}) const;

    struct ImportHooks
    {
        // The uuids of the profiles the import adds, told before `context` has them.
        std::function<void(QSet<QUuid> added)> added;
        // The end: whether at least one profile was added or replaced.
        std::function<void(bool imported)> finished;
    };
    // Asks for a file and starts importing it into the store of `context` (the shared view context when none is
    // given), showing the outcome. The file is read, the entries imported and saved on a worker context, under the
    // panels' progress window; a cancel before the save leaves the store as it was. The result alert comes, and
    // `finished` runs, once `context` has taken the saved profiles. Nothing when no import was started (the file
    // chooser cancelled, or another import under way: one at a time).
    std::unique_ptr<BackupRun> startImport(BackupPanels &panels, ostore::Context *context = nullptr,
                                           ImportHooks hooks = {}) const;

    // How many entries the import or export handles between two looks at Cancel and two progress steps, for
    // `total` entries: parts of a fiftieth, within bounds that keep each part short.
    static qsizetype partSize(qsizetype total);
};

} // namespace tarn
