#pragma once

#include <QString>

namespace tarn {

// Whether `path` is a real folder (not a link) of this user that nobody else may enter.
bool isPrivateFolder(const QString &path);

// Makes the folder `path` with mode 0700 unless something is there already, then accepts it only when it is a
// private folder of ours: a shared place such as /tmp may hold a folder or a link planted under our name.
bool makePrivateFolder(const QString &path, QString *error = nullptr);

// The folder of this user's sockets, FIFOs and other files that live only while the programs run:
// "$XDG_RUNTIME_DIR/tarn", or "${TMPDIR:-/tmp}/tarntunnel-<uid>" where no absolute XDG_RUNTIME_DIR is set (CI and
// root shells). Made private on first use; empty, with `error` set, when it cannot be had.
QString privateRuntimeFolder(QString *error = nullptr);

} // namespace tarn
