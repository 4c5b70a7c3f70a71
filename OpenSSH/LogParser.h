#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading the log that Debian's ssh (OpenSSH 9.2) writes with -E: which reports a line makes, and at which of
// OpenSSH's level numbers it is passed on. Every wording this depends on is in LogParser.cpp and nowhere else.
// Plain C++ on UTF-8 text, matched by hand: the wrapper reads every line of a verbose run while ssh connects.
namespace tarn::openssh {

// OpenSSH's level numbers.
namespace level {
inline constexpr std::int64_t quiet = 0;
inline constexpr std::int64_t fatal = 1;
inline constexpr std::int64_t error = 2;
inline constexpr std::int64_t info = 3;
inline constexpr std::int64_t verbose = 4;
inline constexpr std::int64_t debug1 = 5;
inline constexpr std::int64_t debug2 = 6;
inline constexpr std::int64_t debug3 = 7;
} // namespace level

// One report of SSHResponding that a log line makes (the log line itself is not one of them).
struct Report
{
    enum class Kind {
        Host,          // text = host, detail = IP
        ConnectInfo,   // text = host, port, detail = user
        Authenticating,
        Jumping,
        Connected,
        AuthMethod,    // text
        Identity,      // text = the key path
        HostKey,       // text
        Algorithm,     // text
        Cipher,        // text, ctos
    };

    Kind kind;
    std::string text = {};
    std::string detail = {};
    std::uint16_t port = 0;
    bool ctos = false;

    friend bool operator==(const Report &, const Report &) = default;
};

// A log line as OpenSSH wrote it, without its prefix and line end. `held` lines carry no prefix that tells fatal,
// error and info apart (see LogStream).
struct LogLine
{
    std::int64_t level = level::info;
    std::string content = {};
    bool held = false;

    friend bool operator==(const LogLine &, const LogLine &) = default;
};

// Turns the lines of one run into reports. It keeps what a report needs from earlier lines (the address being
// connected to, the forwarding being set up).
class LogParser
{
public:
    explicit LogParser(bool waitForRemoteForwards = false);

    // The reports of one line (its line end already removed).
    std::vector<Report> reportsOf(std::string_view line);

    // The text a line is passed on with, once reportsOf() has seen it. ssh's last words on a forwarding it could
    // not set up name neither the forwarding nor the reason, which it wrote on earlier lines: such a line is
    // reworded to name both, since it becomes the session's status. Its last words on a changed host key come
    // after the lines that name the host, the new fingerprint and the known_hosts line to remove: they lead it, one
    // a line. Every other line stays as it is.
    std::string textOf(std::string_view line) const;

    // A forwarding that the line just seen tells could not be set up, named with the reason, once. ssh without
    // ExitOnForwardFailure stays up without it, and writes the failure only as lines of the unprefixed kind that
    // cannot be told from info.
    std::optional<std::string> takeForwardingFailure();

    // The level and text of one line.
    static LogLine classify(std::string_view line);

private:
    void followForwardings(std::string_view line);
    void followHostKeyChange(std::string_view line);

    bool m_waitForRemoteForwards;
    std::optional<Report> m_pendingHost;
    bool m_connected = false;
    // The local forwarding ssh is setting up (its listen address) and why its last listener failed; the first
    // forwarding that failed, local or remote, as the status should name it.
    std::string m_localListen;
    std::string m_listenFailure;
    std::optional<std::string> m_localFailure;
    std::optional<std::string> m_remoteFailure;
    std::optional<std::string> m_newFailure;
    // ssh's lines about a changed host key that the user needs, in ssh's order, and whether the next line is one
    // of them (the fingerprint, the command that removes the old key).
    std::vector<std::string> m_hostKeyLines;
    bool m_takeNextHostKeyLine = false;
};

// The log lines of a run in the order they are to be passed on, at the levels they are passed on with. OpenSSH
// writes fatal, error and info lines with no prefix, so such a line is held until the next of its kind, the end of a
// short wait, or ssh's exit: a line still held when ssh exits with 255 is the fatal one.
class LogStream
{
public:
    explicit LogStream(std::int64_t requestedLevel) : m_requestedLevel(requestedLevel) {}

    // What to pass on now for this line (its line end already removed).
    std::vector<LogLine> add(std::string_view line);
    // The wait for a held line is over.
    std::vector<LogLine> timeout();
    // ssh has exited with `exitStatus` (none when it died of a signal).
    std::vector<LogLine> finish(std::optional<int> exitStatus);

    bool isHolding() const { return m_held.has_value(); }

private:
    void pass(std::vector<LogLine> &out, LogLine line) const;

    std::int64_t m_requestedLevel;
    std::optional<LogLine> m_held;
};

// Removes a trailing "\n" or "\r\n" (and any further line-end characters).
std::string_view withoutLineEnd(std::string_view line);

} // namespace tarn::openssh
