#pragma once

#include <QString>
#include <QStringList>

namespace tarn::loginitem {

// The login item of a service: the program that serves `identifier` (its socket and lock beside each other in the
// private service folder), kept running by us as a service manager would while the item is enabled. All calls
// belong to the main thread.

// Names the program of `identifier` and its arguments (argv[0] is the program). Without this the helper beside the
// running program serves: "tarn-tunnel-helper", or the path in the environment variable TARN_HELPER_PATH.
void setProgram(const QString &identifier, const QString &program, const QStringList &arguments = {});

// Enabling starts the program detached (a session of its own, standard input /dev/null, its output appended to
// "<identifier>.log" in the service folder) unless one already holds the lock, and returns once it serves. While
// enabled, a program that ends (or could not start) is started again, at most once every 10 s (on the main queue's
// clock); a failed restart is logged once for each new reason, never for the reason this call already gave.
// Disabling stops the running program (SIGTERM, SIGKILL after 5 s) and returns once it has ended and
// released its lock, so that disabling and enabling again always gives a fresh program.
// False, with the reason in `error`, when the program cannot be started or does not end.
bool setEnabled(const QString &identifier, bool enabled, QString *error = nullptr);

bool isEnabled(const QString &identifier);

} // namespace tarn::loginitem
