#include "TarnTunnel/shell/InstallCheck.h"

#include <QFileInfo>

namespace tarn {

QStringList requiredPrograms(const QString &programFolder, const QString &sshProgram)
{
    QStringList programs;
    for (const char *name : {"tarn-tunnel-helper", "io.tarnssh.openssh", "tarn-askpass"})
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

} // namespace tarn
