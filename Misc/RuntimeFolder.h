#pragma once

#include "Misc/Plain/RuntimeFolder.h"

#include <QString>

#include <sys/types.h>

// The private runtime folder (Misc/Plain/RuntimeFolder.h) in Qt's strings; see there.
namespace tarn {

using plain::opensshRunFolderPrefix;

bool isPrivateFolder(const QString &path);
bool makePrivateFolder(const QString &path, QString *error = nullptr);
QString privateRuntimeFolder(QString *error = nullptr);
QString makeProcessFolder(const QString &prefix, QString *error = nullptr);
void removeProcessFolders(const QString &prefix, pid_t pid);
void removeFoldersOfEndedProcesses(const QString &prefix);

} // namespace tarn
