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

// The jump hosts of a -J option or a ProxyJump option ("[user@]host[:port]", comma-separated), when the vector has
// one other than "none".
std::optional<QString> proxyJump(const QStringList &argv);

// The vector without its jump options, with a ProxyCommand that runs `relayCommand` in their place (first, so that
// it also hides a ProxyJump of the config file: ssh keeps the first value of an option).
QStringList withJumpRelay(const QStringList &argv, const QString &relayCommand);

// The argument vector of the ssh run that reaches `host`:`port` through the first of `jumps`, as ssh itself would
// run it: -W to the destination, the run's -v count, the further hops, the run's config file, then the first hop's
// port, user and host.
QStringList jumpArguments(const QString &jumps, const QString &host, const QString &port, const QStringList &argv);

} // namespace tarn::openssh
