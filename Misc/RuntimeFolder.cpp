#include "Misc/RuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Removes the folders of `prefix` in the runtime folder whose process id `remove` accepts.
void removeProcessFoldersWhere(const QString &prefix, const std::function<bool(pid_t)> &remove)
{
    const QString runtime = privateRuntimeFolder();
    if (runtime.isEmpty())
        return;
    // mkdtemp fills its six places with letters and digits.
    const QRegularExpression name(u'^' + QRegularExpression::escape(prefix) + QStringLiteral("-([0-9]+)-[A-Za-z0-9]{6}$"));
    const QDir folder(runtime);
    for (const QString &entry : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden)) {
        const QRegularExpressionMatch match = name.match(entry);
        bool numeric = false;
        const pid_t pid = match.hasMatch() ? pid_t(match.captured(1).toInt(&numeric)) : 0;
        if (numeric && pid > 0 && remove(pid))
            QDir(folder.filePath(entry)).removeRecursively();
    }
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

QString makeProcessFolder(const QString &prefix, QString *error)
{
    const QString runtime = privateRuntimeFolder(error);
    if (runtime.isEmpty())
        return {};
    QByteArray pattern = QFile::encodeName(runtime + u'/' + prefix + u'-' + QString::number(::getpid()) + u"-XXXXXX");
    if (!::mkdtemp(pattern.data())) {
        setError(error, QStringLiteral("Cannot make a folder in “%1”: %2")
                            .arg(runtime, QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    return QFile::decodeName(pattern);
}

void removeProcessFolders(const QString &prefix, pid_t pid)
{
    removeProcessFoldersWhere(prefix, [pid](pid_t owner) { return owner == pid; });
}

void removeFoldersOfEndedProcesses(const QString &prefix)
{
    // Refused (another user's process under that id) means ours has ended too.
    removeProcessFoldersWhere(prefix, [](pid_t owner) { return ::kill(owner, 0) != 0; });
}

} // namespace tarn
