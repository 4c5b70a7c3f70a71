#pragma once

#include "MiscWidgets/Prompter.h"
#include "TarnTunnel/model/sync/TarnSync.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tarn {

// How long ago `then` was, seen at `now`: "just now" below a minute (and for a time in the future, after a clock
// change), then minutes, hours, "yesterday" and days.
QString relativeTimeText(const QDateTime &then, const QDateTime &now);

// Why `path` cannot serve as the sync folder (it must exist, be a folder, and be writable and searchable by us),
// as a text for the user; nothing when it can.
std::optional<QString> syncFolderProblem(const QString &path);
// syncFolderProblem() asked off the main thread: `answered` gets the answer on the main thread, once; a folder that
// has not answered within TarnSync::stallLimit is a problem of its own ("it does not answer"). Returns at once.
void checkSyncFolder(const QString &path, std::function<void(const std::optional<QString> &problem)> answered);

// The display name of a service type inside the sync questions ("None", "iCloud", "Folder").
QString syncServiceName(ServiceType type);

// What a change of the sync service asks the user through.
struct SyncChangeDialogs
{
    // A question; true when its first button (the one that goes ahead) was chosen.
    std::function<bool(const Alert &question)> confirm;
    // The folder chooser; nothing when the user cancels.
    std::function<std::optional<QString>()> chooseFolder;
    // A message with one button.
    std::function<void(const Alert &message)> inform;
    // The folder check, which answers later; checkSyncFolder() unless a caller sets another.
    std::function<void(const QString &path, std::function<void(const std::optional<QString> &problem)> answered)>
        folderProblem = &checkSyncFolder;
};

// One step of a change, applied in order to the synchronisation and the preferences.
struct SyncStep
{
    enum class Kind { stop, storeType, storeFolder, start };

    Kind kind;
    ServiceType type = ServiceType::none; // storeType, start
    QString folder;                       // storeFolder, start (a local path; empty for none)

    friend bool operator==(const SyncStep &, const SyncStep &) = default;
};

struct SyncChange
{
    // Empty when the service stays as it is.
    std::vector<SyncStep> steps;
    // What the pop-up and the layout show afterwards.
    ServiceType shown = ServiceType::none;
};

// The user chose the service `chosenTag` (0 none, 1 iCloud, 2 folder) while `stored` is stored: asks what must be
// asked and gives the steps. iCloud only says that it is not available here; the same type again changes nothing; a
// running service is stopped only after its question; a folder is checked before anything stops. `done` gets the
// steps: at once, or once the folder check has answered.
void changeSyncService(ServiceType stored, int chosenTag, const SyncChangeDialogs &dialogs,
                       const std::function<void(const SyncChange &change)> &done);

} // namespace tarn
