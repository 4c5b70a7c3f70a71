#include "TarnTunnel/shell/SyncServiceChange.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/Timer.h"
#include "Misc/ShellString.h"
#include "TarnTunnel/model/Localized.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>

#include <mutex>
#include <thread>

#include <unistd.h>

namespace tarn {

namespace {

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
    const qint64 seconds = then.secsTo(now);
    if (seconds < 60)
        return localized("time.relative.just-now");
    if (seconds < 3600)
        return counted(seconds / 60, "time.relative.minutes", "time.relative.minutes.plural");
    if (seconds < 86400)
        return counted(seconds / 3600, "time.relative.hours", "time.relative.hours.plural");
    const qint64 days = seconds / 86400;
    if (days == 1)
        return localized("time.relative.yesterday");
    return formatted(localized("time.relative.days.plural"), {days});
}

std::optional<QString> syncFolderProblem(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return localized("sync.folder.unusable.reason.missing");
    if (!info.isDir())
        return localized("sync.folder.unusable.reason.not-folder");
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
        return localized("sync.folder.unusable.reason.not-writable");
    return std::nullopt;
}

std::optional<QString> answeredSyncFolderProblem(const QString &path)
{
    // Asked on a thread of its own, which a folder that does not answer holds in the kernel instead of the window;
    // nothing waits for that thread beyond the limit, and nothing joins it.
    struct Answer
    {
        std::mutex mutex;
        std::optional<std::optional<QString>> problem;
    };
    const auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    bool answered = false;
    bool *answeredHere = &answered;
    std::thread([answer, path, waiting, answeredHere] {
        std::optional<QString> problem = syncFolderProblem(path);
        {
            const std::lock_guard lock(answer->mutex);
            answer->problem = std::move(problem);
        }
        dispatch::MainQueue::async([waiting, answeredHere] {
            if (!waiting)
                return;
            *answeredHere = true;
            waiting->quit();
        });
    }).detach();
    dispatch::Timer limit;
    limit.startOneShot(TarnSync::stallLimit, [&loop] { loop.quit(); });
    if (!answered)
        loop.exec();
    const std::lock_guard lock(answer->mutex);
    return answer->problem ? *answer->problem
                           : std::optional(localized("sync.problem.chosen-folder-not-answering"));
}

QString syncServiceName(ServiceType type)
{
    switch (type) {
    case ServiceType::none: return localized("sync.type.none");
    case ServiceType::iCloud: return localized("sync.type.icloud");
    case ServiceType::folder: return localized("sync.type.folder");
    }
    return {};
}

SyncChange changeSyncService(ServiceType stored, int chosenTag, const SyncChangeDialogs &dialogs)
{
    const SyncChange unchanged{{}, stored};
    const std::optional<ServiceType> chosen = serviceTypeFromRaw(chosenTag);
    if (!chosen)
        return unchanged;
    if (*chosen == ServiceType::iCloud) {
        // The item keeps its place (the stored value 1 keeps its meaning), but the service does not exist here.
        dialogs.inform(notice(Alert::Style::warning, localized("sync.icloud.not-available.alert.message"),
                              localized("sync.icloud.not-available.alert.informative.linux"),
                              localized("common.action.ok")));
        return unchanged;
    }
    if (*chosen == stored)
        return unchanged;
    if (stored != ServiceType::none) {
        const Alert ask = *chosen == ServiceType::none
            ? question(formatted(localized("sync.disable.alert.message"), {syncServiceName(stored)}),
                       localized("sync.disable.alert.informative"), localized("common.action.disable"))
            : question(formatted(localized("sync.change.alert.message"),
                                 {syncServiceName(stored), syncServiceName(*chosen)}),
                       localized("sync.change.alert.informative"), localized("common.action.change"));
        if (!dialogs.confirm(ask))
            return unchanged;
    }
    if (*chosen == ServiceType::none)
        return {{{SyncStep::Kind::stop, ServiceType::none, {}}, {SyncStep::Kind::storeType, ServiceType::none, {}}}, ServiceType::none};

    const std::optional<QString> folder = dialogs.chooseFolder();
    if (!folder)
        return unchanged;
    // A folder that cannot serve must not cost the user the service that runs now.
    if (const std::optional<QString> problem = dialogs.folderProblem(*folder)) {
        dialogs.inform(notice(Alert::Style::critical,
                              formatted(localized("sync.folder.unusable.alert.message"),
                                        {tildeAbbreviated(*folder), *problem}),
                              {}, localized("common.action.ok")));
        return unchanged;
    }
    return {{{SyncStep::Kind::stop, ServiceType::none, {}},
             {SyncStep::Kind::storeType, ServiceType::folder, {}},
             {SyncStep::Kind::storeFolder, ServiceType::folder, *folder},
             {SyncStep::Kind::start, ServiceType::folder, *folder}},
            ServiceType::folder};
}

} // namespace tarn
