#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tarn {

// A file URL of `path` (a relative path is taken from the current directory) with "." and ".." folded away.
// There are no alias files on this system, so `resolvingAlias` finds nothing to follow; symbolic links are left
// as they are either way.
QUrl standardizedFileURL(const QString &path, bool resolvingAlias = false);

// Removes everything inside `folder` (hidden items and whole subfolders included) and keeps the folder itself.
// Symbolic links in the folder's own path are followed; links inside it are removed, not followed. A folder that
// cannot be read is left alone without an error. Throws std::filesystem::filesystem_error for the first item that
// cannot be removed; what was removed before stays removed.
void removeContentsOfDirectory(const QUrl &folder);

// Makes `folder` and every missing folder above it with mode 0700, whatever the umask; folders already there are
// left as they are. False, with `error` set, when a folder cannot be made or something else has the name.
bool makeOwnerOnlyFolders(const QString &folder, QString *error = nullptr);

// Makes the empty file `file` with mode 0600, whatever the umask, unless something is there already. False, with
// `error` set, when it cannot be made.
bool makeOwnerOnlyFile(const QString &file, QString *error = nullptr);

// Takes every right of the group and of others from the file or folder `path` (links followed); nothing to do when
// they have none. False, with `error` set, when the rights cannot be read or changed (a file of another user).
bool restrictToOwner(const QString &path, QString *error = nullptr);

// The real user's home folder from the password database (the process's home directory when the database has
// none), computed once per process.
QUrl userHomeDirectoryURL();

// The real user's login shell from the password database ("/bin/sh" when the database has none), read afresh at
// each call.
QUrl userShellURL();

namespace detail {
// What one password-database field gives: the field as a standardized file URL, or `fallback` when the field is
// missing or empty (an empty shell field means the standard shell).
QUrl userLocationURL(const QByteArray &passwdField, const QString &fallback);
} // namespace detail

} // namespace tarn
