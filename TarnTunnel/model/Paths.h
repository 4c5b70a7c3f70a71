#pragma once

#include <QString>
#include <QStringList>

// Every folder and file location of the application is decided here, from the XDG variables (or a test root).
namespace tarn::Paths {

// The application group that shares the container folder (the application, its helper, the sibling terminal).
inline constexpr char appGroupIdentifier[] = "Q7RX2KW5MB.io.tarnssh.ssh";
// The container's folder name: the group identifier without its team prefix.
inline constexpr char appGroupFolderName[] = "io.tarnssh.ssh";
// QSettings' organisation: the settings file is <config>/tarnssh/<application id>.conf.
inline constexpr char settingsOrganization[] = "tarnssh";

// $XDG_DATA_HOME when it is absolute, else ~/.local/share.
QString dataHome();
// $XDG_CONFIG_HOME when it is absolute, else ~/.config.
QString configHome();
// The system-wide data and config folders ($XDG_DATA_DIRS, $XDG_CONFIG_DIRS, with their defaults); none under a
// test root, so that tests see only their own files.
QStringList systemDataDirs();
QStringList systemConfigDirs();

// <data>/<application id>: the application's own data (the profile store and the like).
QString applicationDataFolder();
// <data>/io.tarnssh.ssh: the application group's container.
QString appGroupContainerFolder();
// <config>/tarnssh/<application id>.conf: the INI file of the preferences.
QString settingsFile();
// <config>/tarnssh/confirmed-local-commands.json: this machine's record of the confirmed option values that make
// ssh run a program here, kept beside the preferences and never synchronised.
QString localCommandApprovalsFile();
// The user's Downloads folder (xdg-user-dirs, else ~/Downloads); it may not exist.
QString downloadsFolder();
// <data>/Trash/files: where the desktop's Trash keeps trashed items.
QString trashFilesFolder();
// The private (0700, ours) folder for sockets and locks, privateRuntimeFolder() of Misc/RuntimeFolder.h. Empty, with
// a warning, when no such folder can be had safely.
QString runtimeFolder();

// Tests: puts every folder above (home aside) below `root`: data, config, runtime and Downloads. An empty root
// gives the environment's folders back.
void setOverrideRoot(const QString &root);

} // namespace tarn::Paths
