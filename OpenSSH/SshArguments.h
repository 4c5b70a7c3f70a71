#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the wrapper reads from the argument vector of a run (options only, up to the destination).
namespace tarn::openssh {

struct SshOption
{
    QChar letter;
    QString argument; // empty for a flag
};

// The options of an ssh argument vector, in order, up to the destination; clustered flags ("-NT") are split.
QList<SshOption> sshOptions(const QStringList &argv);

// The value of an -o option named `name` ("Name=value" or "Name value", the name in any case), when it is one.
std::optional<QString> configValue(const SshOption &option, QLatin1StringView name);

// The log level a run asked for: the -v count, else a LogLevel option, else -q, else info (OpenSSH's numbers).
qint64 requestedLogLevel(const QStringList &argv);

// Whether the vector already has a -v.
bool hasVerboseFlag(const QStringList &argv);

// Whether the run counts as connected only once ssh has the answers to its remote forwardings: the vector has a
// remote forwarding and ExitOnForwardFailure=yes.
bool waitsForRemoteForwards(const QStringList &argv);

// The key files named with -i, in order.
QStringList identityFiles(const QStringList &argv);

} // namespace tarn::openssh
