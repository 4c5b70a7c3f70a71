/*
 * Turns a pick in the sync pop-up into an ordered list of SyncStep values, and provides the texts
 * and folder checks that decision uses. changeSyncService asks its questions through the
 * SyncChangeDialogs callbacks and reports through `done`, either before it returns or, when a
 * folder was chosen, after the folder check answers. checkSyncFolder runs syncFolderProblem on a
 * detached thread and races it against a one-shot timer. Both the thread and the timer end in a
 * shared Check object, which passes at most one answer back on the main thread.
 */
#include "TarnTunnel/shell/SyncServiceChange.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/Timer.h"
#include "Misc/ShellString.h"
#include "TarnTunnel/model/Localized.h"

#include <QFileInfo>

#include <thread>

#include <unistd.h>

namespace tarn {

namespace {

// The go-ahead button comes first and is the default, with Cancel as the escape button;
// SyncChangeDialogs::confirm reads true for the first button, so the buttons must keep this order.
Alert question(const QString &message, const QString &informative, const QString &goAhead)
{
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = message;
    alert.informativeText = informative;
    alert.buttons = {{goAhead, Alert::Button::Role::accept, {}},
                     {localized("common.action.cancel"), Alert::Button::Role::cancel, {}}};
    alert.defaultButton = 0;
    alert.escapeButton = 1;
    return alert;
}

} // namespace

QString relativeTimeText(const QDateTime &then, const QDateTime &now)
{
    // secsTo is negative when `then` lies after `now`, so a future time lands in "just now". For
    // example, 7200 s gives 7200 / 3600 = 2 hours, and 90000 s gives 1 day, shown as "yesterday".
    const qint64 seconds = then.secsTo(now);
    if (seconds < 60)
        return localized("time.relative.just-now");
    if (seconds < 3600)
        return counted(seconds / 60, "time.relative.minutes", "time.relative.minutes.plural");
    if (seconds < 86400)
        return counted(seconds / 3600, "time.relative.hours", "time.relative.hours.plural");
    // Whole days, rounded down: 200000 s gives 2.
    const qint64 days = seconds / 86400;
    if (days == 1)
        return localized("time.relative.yesterday");
    return formatted(localized("time.relative.days.plural"), {days});
}

std::optional<QString> syncFolderProblem(const QString &path)
{
    const QFileInfo info(path);
    // An empty path counts as missing before the file system is consulted.
    if (path.isEmpty() || !info.exists())
        return localized("sync.folder.unusable.reason.missing");
    if (!info.isDir())
        return localized("sync.folder.unusable.reason.not-folder");
    // The folder must be writable and searchable for files to be created in it; encodeName gives
    // the path in the local file-name encoding.
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
        return localized("sync.folder.unusable.reason.not-writable");
    return std::nullopt;
}

void checkSyncFolder(const QString &path, std::function<void(const std::optional<QString> &problem)> answered)
{
    dispatch::MainQueue::assertCurrent("checkSyncFolder");
    // Asked on a thread of its own, which a folder that does not answer holds in the kernel instead of the window;
    // nothing waits for that thread, and nothing joins it. The first of the answer and the limit is given.
    struct Check
    {
        std::function<void(const std::optional<QString> &)> answered;
        dispatch::Timer limit;
        void give(const std::optional<QString> &problem)
        {
            // Whichever of the thread's answer or the limit comes second finds `answered` cleared
            // and returns here.
            if (!answered)
                return;
            limit.stop();
            // The callback is moved out before it is called, so `answered` is already empty while
            // it runs.
            const auto once = std::move(answered);
            answered = nullptr;
            once(problem);
        }
    };
    const auto check = std::make_shared<Check>();
    check->answered = std::move(answered);
    // The timer holds only a weak pointer, because Check owns the timer and a strong capture would
    // keep Check alive through its own timer.
    check->limit.startOneShot(TarnSync::stallLimit, [weak = std::weak_ptr<Check>(check)] {
        if (const auto held = weak.lock())
            held->give(localized("sync.problem.chosen-folder-not-answering"));
    });
    // The check (and its timer) goes back to the main thread with the answer: the last hold on it ends there.
    std::thread([check, path]() mutable {
        std::optional<QString> problem = syncFolderProblem(path);
        // `check` is moved into the main-queue closure, so the thread gives up its hold as soon as
        // it has posted the answer.
        dispatch::MainQueue::async([check = std::move(check), problem = std::move(problem)] { check->give(problem); });
    }).detach();
}

QString syncServiceName(ServiceType type)
{
    switch (type) {
    case ServiceType::none: return localized("sync.type.none");
    case ServiceType::iCloud: return localized("sync.type.icloud");
    case ServiceType::folder: return localized("sync.type.folder");
    }
    // Reached only for a value outside the enumeration; the name is then empty.
    return {};
}

void changeSyncService(ServiceType stored, int chosenTag, const SyncChangeDialogs &dialogs,
                       const std::function<void(const SyncChange &change)> &done)
{
    // "Unchanged" has no steps and shows the stored type again.
    const SyncChange unchanged{{}, stored};
    // A tag with no known type changes nothing.
    const std::optional<ServiceType> chosen = TarnPreferences::serviceTypeFromRaw(chosenTag);
    if (!chosen)
        return done(unchanged);
    if (*chosen == ServiceType::iCloud) {
        // The item keeps its place (the stored value 1 keeps its meaning), but the service does not exist here.
        dialogs.inform(notice(Alert::Style::warning, localized("sync.icloud.not-available.alert.message"),
                              localized("sync.icloud.not-available.alert.informative.linux"),
                              localized("common.action.ok")));
        return done(unchanged);
    }
    if (*chosen == stored)
        return done(unchanged);
    // Only a service that is running is asked about; coming from none goes straight to the folder
    // chooser.
    if (stored != ServiceType::none) {
        const Alert ask = *chosen == ServiceType::none
            ? question(formatted(localized("sync.disable.alert.message"), {syncServiceName(stored)}),
                       localized("sync.disable.alert.informative"), localized("common.action.disable"))
            : question(formatted(localized("sync.change.alert.message"),
                                 {syncServiceName(stored), syncServiceName(*chosen)}),
                       localized("sync.change.alert.informative"), localized("common.action.change"));
        if (!dialogs.confirm(ask))
            return done(unchanged);
    }
    // Turning sync off stops the service and then stores none, with no folder involved.
    if (*chosen == ServiceType::none)
        return done({{{SyncStep::Kind::stop, ServiceType::none, {}}, {SyncStep::Kind::storeType, ServiceType::none, {}}},
                     ServiceType::none});

    // The chooser opens only after any confirmation; a cancel here leaves the running service as
    // it is.
    const std::optional<QString> folder = dialogs.chooseFolder();
    if (!folder)
        return done(unchanged);
    // A folder that cannot serve must not cost the user the service that runs now.
    dialogs.folderProblem(*folder, [inform = dialogs.inform, folder = *folder, unchanged,
                                    done](const std::optional<QString> &problem) {
        if (problem) {
            inform(notice(Alert::Style::critical,
                          formatted(localized("sync.folder.unusable.alert.message"), {tildeAbbreviated(folder), *problem}),
                          {}, localized("common.action.ok")));
            return done(unchanged);
        }
        // Steps are applied in this order: stop the old service, store the type and then the
        // folder, and start the new service last.
        done({{{SyncStep::Kind::stop, ServiceType::none, {}},
               {SyncStep::Kind::storeType, ServiceType::folder, {}},
               {SyncStep::Kind::storeFolder, ServiceType::folder, folder},
               {SyncStep::Kind::start, ServiceType::folder, folder}},
              ServiceType::folder});
    });
}

} // namespace tarn
