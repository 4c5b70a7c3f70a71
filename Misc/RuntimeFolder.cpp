/*
 * Carries the plain runtime-folder functions over to QString. Paths become bytes through
 * QFile::encodeName and come back through decodeName. Error texts turn into QString only when the
 * caller asked for one.
 */
#include "Misc/RuntimeFolder.h"

#include <QFile>

namespace tarn {

namespace {

// Runs `body` with a plain error text and passes a failure's text on to `error`.
template<class Body>
auto withError(QString *error, Body body)
{
    // The plain call gets a text to fill only when the caller passed an error pointer. *error is
    // written only when that text is not empty, so success leaves it untouched.
    std::string why;
    auto result = body(error ? &why : nullptr);
    if (!why.empty())
        *error = QString::fromStdString(why);
    return result;
}

} // namespace

bool isPrivateFolder(const QString &path)
{
    return plain::isPrivateFolder(QFile::encodeName(path).toStdString());
}

bool makePrivateFolder(const QString &path, QString *error)
{
    return withError(error, [&](std::string *why) {
        return plain::makePrivateFolder(QFile::encodeName(path).toStdString(), why);
    });
}

QString privateRuntimeFolder(QString *error)
{
    // An empty plain path decodes to an empty QString, which means failure here as it does in the
    // plain call.
    return QFile::decodeName(
        withError(error, [](std::string *why) { return plain::privateRuntimeFolder(why); }).c_str());
}

QString makeProcessFolder(const QString &prefix, QString *error)
{
    return QFile::decodeName(withError(error, [&](std::string *why) {
                                 return plain::makeProcessFolder(QFile::encodeName(prefix).toStdString(), why);
                             }).c_str());
}

void removeProcessFolders(const QString &prefix, pid_t pid)
{
    plain::removeProcessFolders(QFile::encodeName(prefix).toStdString(), pid);
}

void removeFoldersOfEndedProcesses(const QString &prefix)
{
    plain::removeFoldersOfEndedProcesses(QFile::encodeName(prefix).toStdString());
}

} // namespace tarn
