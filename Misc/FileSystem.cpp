#include "Misc/FileSystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tarn {

namespace {

QByteArray passwdField(char *passwd::*field)
{
    std::vector<char> buffer(1024);
    passwd entry{};
    passwd *found = nullptr;
    for (;;) {
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == EINTR)
            continue;
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        break;
    }
    if (!found || !(found->*field))
        return {};
    return QByteArray(found->*field);
}

} // namespace

QUrl standardizedFileURL(const QString &path, bool resolvingAlias)
{
    Q_UNUSED(resolvingAlias);
    return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

void removeContentsOfDirectory(const QUrl &folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path resolved = fs::canonical(fs::path(QFile::encodeName(folder.toLocalFile()).toStdString()), error);
    if (error)
        return;
    fs::directory_iterator it(resolved, error);
    if (error)
        return;
    // Listed first and removed after: a folder that changes while it is being read may skip or repeat entries.
    std::vector<fs::path> entries;
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    for (const fs::path &entry : entries)
        fs::remove_all(entry);
}

QUrl userHomeDirectoryURL()
{
    static const QUrl home = detail::userLocationURL(passwdField(&passwd::pw_dir), QDir::homePath());
    return home;
}

QUrl userShellURL()
{
    return detail::userLocationURL(passwdField(&passwd::pw_shell), QStringLiteral("/bin/sh"));
}

QUrl detail::userLocationURL(const QByteArray &passwdField, const QString &fallback)
{
    const QString path = passwdField.isEmpty() ? fallback : QFile::decodeName(passwdField);
    return standardizedFileURL(path, true);
}

} // namespace tarn
