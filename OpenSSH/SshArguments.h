#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the wrapper reads from the argument vector of a run (options only, up to the destination). Plain C++ on UTF-8
// words.
namespace tarn::openssh {

using Words = std::vector<std::string>;

struct SshOption
{
    char letter;
    std::string argument; // empty for a flag
};

// The bound on each connect attempt (the TCP connect and the server's banner) of a run whose arguments and whose
// ssh configuration set no ConnectTimeout. Without one an attempt begun while the network was down waits until the
// kernel gives up its connect, about two minutes; five seconds is ample on a working network, even a slow one, and
// with the 3 s retry delay a tunnel is back within 10 s of its host being reachable again.
inline constexpr int defaultConnectTimeoutSeconds = 5;

// The value `ssh -G` printed for `key` (its lower-case name) in `dump`, when it printed one.
std::optional<std::string> printedSetting(std::string_view dump, std::string_view key);

// The options of an ssh argument vector, in order, up to the destination; clustered flags ("-NT") are split.
std::vector<SshOption> sshOptions(const Words &argv);

// The value of an -o option named `name` ("Name=value" or "Name value", the name in any case), when it is one.
std::optional<std::string> configValue(const SshOption &option, std::string_view name);

// The log level a run asked for: the -v count, else a LogLevel option, else -q, else info (OpenSSH's numbers).
std::int64_t requestedLogLevel(const Words &argv);

// Whether the vector already has a -v.
bool hasVerboseFlag(const Words &argv);

// Whether the run counts as connected only once ssh has the answers to its remote forwardings: the vector has a
// remote forwarding and ExitOnForwardFailure=yes.
bool waitsForRemoteForwards(const Words &argv);

// The key files named with -i, in order.
Words identityFiles(const Words &argv);

// The jump hosts of a -J option or a ProxyJump option ("[user@]host[:port]", comma-separated), when the vector has
// one other than "none".
std::optional<std::string> proxyJump(const Words &argv);

// The vector without its jump options, with a ProxyCommand that runs `relayCommand` in their place (first, so that
// it also hides a ProxyJump of the config file: ssh keeps the first value of an option).
Words withJumpRelay(const Words &argv, const std::string &relayCommand);

// The argument vector of the ssh run that reaches `host`:`port` through the first of `jumps`, as ssh itself would
// run it: -W to the destination, the run's -v count, the further hops, the run's config file, then the first hop's
// port, user and host.
Words jumpArguments(const std::string &jumps, const std::string &host, const std::string &port, const Words &argv);

} // namespace tarn::openssh
