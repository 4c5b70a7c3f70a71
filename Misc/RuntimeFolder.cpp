#include "Misc/RuntimeFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

bool isPrivateFolder(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool makePrivateFolder(const QString &path, QString *error)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        setError(error, QStringLiteral("Cannot make the folder “%1”: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!isPrivateFolder(path)) {
        setError(error, QStringLiteral("“%1” is not a private folder of this user (mode 0700).").arg(path));
        return false;
    }
    return true;
}

QString privateRuntimeFolder(QString *error)
{
    QString folder;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(u'/')) {
        folder = runtime + QStringLiteral("/tarn");
    } else {
        QString temporary = qEnvironmentVariable("TMPDIR");
        if (!temporary.startsWith(u'/'))
            temporary = QStringLiteral("/tmp");
        folder = temporary + QStringLiteral("/tarntunnel-") + QString::number(::geteuid());
    }
    return makePrivateFolder(folder, error) ? folder : QString();
}

} // namespace tarn
