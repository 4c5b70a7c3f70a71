#pragma once

#include <QString>
#include <QStringList>

namespace tarn {

// The programs the application needs beside itself (the helper, the ssh wrapper, the askpass program) and the
// system's ssh, in this order.
QStringList requiredPrograms(const QString &programFolder, const QString &sshProgram = QStringLiteral("/usr/bin/ssh"));

// Those of requiredPrograms() that are missing or not executable; empty when the install is complete.
QStringList missingPrograms(const QString &programFolder, const QString &sshProgram = QStringLiteral("/usr/bin/ssh"));

} // namespace tarn
