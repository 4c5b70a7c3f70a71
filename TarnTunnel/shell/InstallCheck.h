#pragma once

#include "MiscWidgets/Prompter.h"

#include <QString>
#include <QStringList>

namespace tarn {

// The programs the application needs beside itself (the helper, the ssh wrapper, the askpass program) and the
// system's ssh, in this order.
QStringList requiredPrograms(const QString &programFolder, const QString &sshProgram = QStringLiteral("/usr/bin/ssh"));

// Those of requiredPrograms() that are missing or not executable; empty when the install is complete.
QStringList missingPrograms(const QString &programFolder, const QString &sshProgram = QStringLiteral("/usr/bin/ssh"));

// The two warnings of the start, each with one OK button: programs missing from the install, and a helper that
// could not start (with the reason).
Alert installIncompleteWarning(const QStringList &missing);
Alert helperFailedWarning(const QString &reason);
// The message of a start that ends because the profile store does not open; `reason` is the store's own, which
// names the file.
Alert storeFailedAlert(const QString &reason);

} // namespace tarn
