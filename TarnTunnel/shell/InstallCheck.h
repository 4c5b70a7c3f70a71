#pragma once

#include "MiscWidgets/Prompter.h"

#include <QString>
#include <QStringList>

#include <chrono>

namespace tarn {

// The programs the application needs beside itself (the helper, the ssh wrapper, the askpass program) and the
// system's ssh, in this order.
QStringList requiredPrograms(const QString &programFolder, const QString &sshProgram = QStringLiteral("/usr/bin/ssh"));

// Those of requiredPrograms() that are missing or not executable; empty when the install is complete.
QStringList missingPrograms(const QString &programFolder, const QString &sshProgram = QStringLiteral("/usr/bin/ssh"));

// Those of `programs` (of requiredPrograms(), present) that do not answer as the application's own programs do:
// run all at once with the identify option, each must print its own file name and end with status 0 within
// `limit`. One that is still running then is killed with whatever it started. Ours answer at once; the limit is
// for a loaded machine.
QStringList programsNotAnswering(const QStringList &programs,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// What a tunnel's run says when `programs` did not answer; the warning of the start about them.
QString installDamagedReason(const QStringList &programs);
Alert installDamagedWarning(const QStringList &programs);

// The two warnings of the start, each with one OK button: programs missing from the install, and a helper that
// could not start (with the reason).
Alert installIncompleteWarning(const QStringList &missing);
Alert helperFailedWarning(const QString &reason);
// The message of a start that ends because the profile store does not open; `reason` is the store's own, which
// names the file.
Alert storeFailedAlert(const QString &reason);

} // namespace tarn
