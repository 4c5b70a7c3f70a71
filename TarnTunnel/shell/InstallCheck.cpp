#include "TarnTunnel/shell/InstallCheck.h"

#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/HelpLinks.h"

#include <QFileInfo>

namespace tarn {

namespace {
constexpr char askpassName[] = "tarn-askpass";
}

QStringList requiredPrograms(const QString &programFolder, const QString &sshProgram)
{
    QStringList programs;
    for (const char *name : {"tarn-tunnel-helper", "io.tarnssh.openssh", askpassName})
        programs.append(programFolder + u'/' + QLatin1String(name));
    programs.append(sshProgram);
    return programs;
}

QStringList missingPrograms(const QString &programFolder, const QString &sshProgram)
{
    QStringList missing;
    for (const QString &program : requiredPrograms(programFolder, sshProgram)) {
        const QFileInfo info(program);
        if (!info.isFile() || !info.isExecutable())
            missing.append(program);
    }
    return missing;
}

Alert installIncompleteWarning(const QStringList &missing)
{
    // Without the askpass program alone, ssh still runs: only what needs an answer typed in fails.
    const bool onlyAskpass =
        missing.size() == 1 && QFileInfo(missing.first()).fileName() == QLatin1String(askpassName);
    const QString informative = onlyAskpass ? localized("shell.install-incomplete.askpass.informative")
                                            : localized("shell.install-incomplete.alert.informative");
    return notice(Alert::Style::warning,
                  formatted(localized("shell.install-incomplete.alert.message"), {appDisplayName()}),
                  formatted(informative, {missing.join(QStringLiteral(", "))}), localized("common.action.ok"));
}

Alert helperFailedWarning(const QString &reason)
{
    return notice(Alert::Style::warning, formatted(localized("shell.helper-failed.alert.message"), {appDisplayName()}),
                  formatted(localized("shell.helper-failed.alert.informative"), {reason}),
                  localized("common.action.ok"));
}

Alert storeFailedAlert(const QString &reason)
{
    return notice(Alert::Style::critical, formatted(localized("shell.store-failed.alert.message"), {appDisplayName()}),
                  reason, localized("common.action.ok"));
}

} // namespace tarn
