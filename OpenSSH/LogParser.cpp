#include "OpenSSH/LogParser.h"

#include "OpenSSH/Characters.h"

#include <algorithm>
#include <utility>

namespace tarn::openssh {

namespace {

// The rest of `line` after `prefix`, when it starts with it.
std::optional<std::string_view> after(std::string_view line, std::string_view prefix)
{
    if (!line.starts_with(prefix))
        return std::nullopt;
    return line.substr(prefix.size());
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

// How many digits `s` starts with.
std::size_t leadingDigits(std::string_view s)
{
    return std::size_t(std::find_if_not(s.begin(), s.end(), isDigit) - s.begin());
}

// `text` split at the last `separator` that leaves both sides non-empty and the right side accepted by `accepts`:
// how a greedy "(.+)SEPARATOR(...)" reads it.
template<class Accepts>
std::optional<std::pair<std::string_view, std::string_view>> splitLast(std::string_view text,
                                                                       std::string_view separator, Accepts accepts)
{
    for (std::size_t at = text.rfind(separator); at != std::string_view::npos && at > 0;
         at = text.rfind(separator, at - 1)) {
        const std::string_view right = text.substr(at + separator.size());
        if (accepts(right))
            return std::pair{text.substr(0, at), right};
    }
    return std::nullopt;
}

std::optional<std::pair<std::string_view, std::string_view>> splitLast(std::string_view text,
                                                                       std::string_view separator)
{
    return splitLast(text, separator, [](std::string_view right) { return !right.empty(); });
}

// Lines OpenSSH writes at its verbose level, which carry no prefix either.
bool isVerboseText(std::string_view line)
{
    static constexpr std::string_view starts[] = {
        "Authenticated to ",  "Authenticated using ", "Transferred: sent ",
        "Bytes per second: ", "Killed by signal ",    "OpenSSH_",
    };
    return std::any_of(std::begin(starts), std::end(starts), [line](auto s) { return line.starts_with(s); });
}

// An address and port as the user writes them: an IPv6 address in brackets.
std::string hostAndPort(std::string_view host, std::string_view port)
{
    std::string out = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
    return out + ":" + std::string(port);
}

// ssh writes a socket path with the port number that marks it as a path.
std::string_view withoutSocketPort(std::string_view endpoint)
{
    if (endpoint.ends_with(":-2"))
        endpoint.remove_suffix(3);
    return endpoint;
}

// A port number as QString::toUShort reads it: 0 for one out of range.
std::uint16_t portNumber(std::string_view digits)
{
    unsigned long value = 0;
    for (char c : digits) {
        value = value * 10 + unsigned(c - '0');
        if (value > 0xffff)
            return 0;
    }
    return std::uint16_t(value);
}

constexpr std::string_view localForwardingFailed = "Could not request local forwarding.";

} // namespace

LogParser::LogParser(bool waitForRemoteForwards) : m_waitForRemoteForwards(waitForRemoteForwards) {}

void LogParser::followForwardings(std::string_view line)
{
    if (auto rest = after(line, "debug1: Local connections to ")) {
        if (auto parts = splitLast(*rest, " forwarded to remote address ")) {
            m_localListen = parts->first;
            m_listenFailure.clear();
        }
    } else if (!m_localListen.empty()) {
        const auto failed = [this](std::string text) {
            m_newFailure = text;
            if (!m_localFailure)
                m_localFailure = std::move(text);
        };
        std::optional<std::string_view> rest;
        if ((rest = after(line, "bind ["))) {
            // "bind [HOST]:PORT: REASON", one line per address of the listen host; the forwarding fails when none of
            // them could be had.
            const auto parts = splitLast(*rest, "]:", [](std::string_view right) {
                const std::size_t colon = right.find(": ");
                return colon != std::string_view::npos && allDigits(right.substr(0, colon))
                       && colon + 2 < right.size();
            });
            if (parts) {
                const std::size_t colon = parts->second.find(": ");
                m_listenFailure = "Could not listen on " + hostAndPort(parts->first, parts->second.substr(0, colon))
                                  + ": " + std::string(parts->second.substr(colon + 2));
            }
        } else if ((rest = after(line, "channel_setup_fwd_listener_tcpip: getaddrinfo("))) {
            // "HOST): REASON"
            if (auto parts = splitLast(*rest, "): "))
                failed("Could not listen on " + m_localListen + ": " + std::string(parts->second));
        } else if (line.starts_with("channel_setup_fwd_listener_tcpip: cannot listen to port: ")) {
            failed(m_listenFailure.empty() ? "Could not listen on " + m_localListen : m_listenFailure);
        }
    }

    if (auto rest = after(line, "debug1: remote forward failure for: listen ")) {
        if (auto parts = splitLast(*rest, ", connect ")) {
            // The server says no more than that it refused; its own log has the reason.
            std::string listen(withoutSocketPort(parts->first));
            const bool portOnly = allDigits(listen) && listen.size() <= 10 && std::stoull(listen) <= 0xffffffffULL;
            if (portOnly)
                listen.insert(0, "port ");
            m_newFailure = "The server refused the remote forwarding from " + listen + " to "
                           + std::string(withoutSocketPort(parts->second)) + ".";
            if (!m_remoteFailure)
                m_remoteFailure = m_newFailure;
        }
    }
}

void LogParser::followHostKeyChange(std::string_view line)
{
    if (std::exchange(m_takeNextHostKeyLine, false)) {
        m_hostKeyLines.emplace_back(line);
        return;
    }
    // "The fingerprint for the TYPE key sent by the remote host is" and, on a line of its own, the fingerprint;
    // "Offending TYPE key in FILE:LINE", "  remove with:" and the ssh-keygen command; "Host key for HOST has
    // changed and you have requested strict checking."
    const bool fingerprintFollows = line.starts_with("The fingerprint for the ")
                                    && line.ends_with(" key sent by the remote host is");
    const bool removalFollows = line == "  remove with:";
    const bool offending = line.starts_with("Offending ") && line.find(" key in ") != std::string_view::npos;
    const bool changed = line.starts_with("Host key for ")
                         && line.ends_with(" has changed and you have requested strict checking.");
    if (fingerprintFollows || removalFollows || offending || changed) {
        m_hostKeyLines.emplace_back(line);
        m_takeNextHostKeyLine = fingerprintFollows || removalFollows;
    }
}

std::optional<std::string> LogParser::takeForwardingFailure()
{
    return std::exchange(m_newFailure, std::nullopt);
}

std::string LogParser::textOf(std::string_view line) const
{
    if (line == localForwardingFailed && m_localFailure)
        return *m_localFailure;
    if (m_remoteFailure && line.starts_with("Error: remote port forwarding failed for listen "))
        return *m_remoteFailure;
    if (line == "Host key verification failed." && !m_hostKeyLines.empty()) {
        std::string text;
        for (const std::string &said : m_hostKeyLines)
            text += said + '\n';
        return text + std::string(line);
    }
    return std::string(line);
}

std::vector<Report> LogParser::reportsOf(std::string_view line)
{
    using Kind = Report::Kind;
    std::vector<Report> reports;
    followForwardings(line);
    followHostKeyChange(line);
    const auto add = [&reports](Report r) { reports.push_back(std::move(r)); };

    std::optional<std::string_view> rest;
    if ((rest = after(line, "debug1: Connecting to ")) && rest->ends_with(".")) {
        // "HOST [IP] port N.": several addresses are tried in turn; the one that gets through is the last before the
        // connection.
        const std::string_view body = rest->substr(0, rest->size() - 1);
        const std::size_t port = body.rfind("] port ");
        if (port != std::string_view::npos && allDigits(body.substr(port + 7))) {
            if (auto parts = splitLast(body.substr(0, port), " ["))
                m_pendingHost = Report{Kind::Host, std::string(parts->first), std::string(parts->second)};
        }
    } else if (line == "debug1: Connection established.") {
        if (m_pendingHost)
            add(*std::exchange(m_pendingHost, std::nullopt));
    } else if ((rest = after(line, "debug1: Authenticating to ")) && rest->ends_with("'")) {
        // "HOST:PORT as 'USER'": the host:port split is at the last colon that a port and " as '" follow, so an
        // IPv6 address keeps its own colons. Authenticating starts here, before the host key is checked: a refused
        // host key is not a fault that a retry mends.
        const auto parts = splitLast(*rest, ":", [](std::string_view right) {
            const std::size_t digits = leadingDigits(right);
            return digits > 0 && right.substr(digits).starts_with(" as '") && right.size() >= digits + 6;
        });
        if (parts) {
            const std::size_t digits = leadingDigits(parts->second);
            const std::string_view user = parts->second.substr(digits + 5, parts->second.size() - digits - 6);
            add({Kind::ConnectInfo, std::string(parts->first), std::string(user),
                 portNumber(parts->second.substr(0, digits))});
            add({Kind::Authenticating});
        }
    } else if ((rest = after(line, "debug1: kex: algorithm: ")) && !rest->empty()) {
        add({Kind::Algorithm, std::string(*rest)});
    } else if ((rest = after(line, "debug1: kex: "))
               && (rest->starts_with("client->server cipher: ") || rest->starts_with("server->client cipher: "))) {
        // "DIRECTION cipher: CIPHER MAC: MAC compression: ..."
        const bool ctos = rest->starts_with("client->server");
        const std::string_view fields = rest->substr(std::string_view("client->server cipher: ").size());
        const std::size_t cipherEnd = std::find_if(fields.begin(), fields.end(), isSpace) - fields.begin();
        const std::string_view cipher = fields.substr(0, cipherEnd);
        if (auto macPart = after(fields.substr(cipherEnd), " MAC: "); macPart && !cipher.empty()) {
            const std::size_t macEnd = std::find_if(macPart->begin(), macPart->end(), isSpace) - macPart->begin();
            const std::string_view mac = macPart->substr(0, macEnd);
            if (!mac.empty() && macPart->substr(macEnd).starts_with(" compression: ")) {
                std::string text(cipher);
                if (mac != "<implicit>")
                    text += " MAC: " + std::string(mac);
                add({Kind::Cipher, std::move(text), {}, 0, ctos});
            }
        }
    } else if ((rest = after(line, "debug1: Server host key: ")) && !rest->empty()) {
        add({Kind::HostKey, std::string(*rest)});
    } else if ((rest = after(line, "debug1: Server accepts key: "))) {
        // "PATH TYPE SHA256:FINGERPRINT[ ...]": a path may hold blanks, so it is everything before the last
        // "TYPE SHA256:..." pair.
        for (std::size_t at = rest->rfind(" SHA256:"); at != std::string_view::npos && at > 0;
             at = rest->rfind(" SHA256:", at - 1)) {
            const std::string_view fingerprint = rest->substr(at + 8);
            const std::size_t fingerprintEnd = std::find_if(fingerprint.begin(), fingerprint.end(), isSpace)
                                               - fingerprint.begin();
            if (fingerprintEnd == 0 || (fingerprintEnd < fingerprint.size() && fingerprint[fingerprintEnd] != ' '))
                continue;
            const std::string_view before = rest->substr(0, at);
            const std::size_t typeStart = before.find_last_of(" \t\n\v\f\r");
            if (typeStart == std::string_view::npos || typeStart + 1 == before.size() || before[typeStart] != ' '
                || typeStart == 0)
                continue;
            add({Kind::Identity, std::string(before.substr(0, typeStart))});
            break;
        }
    } else if ((rest = after(line, "Authenticated to ")) && rest->ends_with("\".")) {
        // "HOST using "METHOD"."
        const auto parts = splitLast(rest->substr(0, rest->size() - 2), " using \"");
        if (parts)
            add({Kind::AuthMethod, std::string(parts->second)});
    } else if ((rest = after(line, "Authenticated using \"")) && rest->ends_with("\" with partial success.")) {
        // "METHOD" with partial success. The method's answers were taken, but the server wants another method:
        // the login goes on, and is refused if that one is.
        constexpr std::string_view end = "\" with partial success.";
        const std::string_view method = rest->substr(0, rest->size() - end.size());
        if (!method.empty()) {
            add({Kind::AuthMethod, std::string(method)});
            add({Kind::Authenticating});
        }
    } else if (line.starts_with("debug1: Executing proxy command: ")) {
        add({Kind::Jumping});
    } else if (!m_connected
               && (m_waitForRemoteForwards
                       ? line == "debug1: forwarding_success: all expected forwarding replies received"
                       : line == "debug1: Entering interactive session.")) {
        // Local listeners are up by now, and a local bind failure has ended ssh before this line.
        m_connected = true;
        add({Kind::Connected});
    }
    return reports;
}

LogLine LogParser::classify(std::string_view line)
{
    static constexpr std::string_view debugPrefixes[] = {"debug1: ", "debug2: ", "debug3: "};
    for (std::int64_t i = 0; i < 3; ++i) {
        if (line.starts_with(debugPrefixes[i]))
            return {level::debug1 + i, std::string(line.substr(debugPrefixes[i].size())), false};
    }
    if (isVerboseText(line))
        return {level::verbose, std::string(line), false};
    return {level::info, std::string(line), true};
}

void LogStream::pass(std::vector<LogLine> &out, LogLine line) const
{
    line.held = false;
    if (line.level <= m_requestedLevel)
        out.push_back(std::move(line));
}

std::vector<LogLine> LogStream::add(std::string_view line)
{
    std::vector<LogLine> out;
    LogLine classified = LogParser::classify(line);
    if (!classified.held) {
        pass(out, std::move(classified));
        return out;
    }
    // A newer line of the unprefixed kind means the held one was not ssh's last word: it was info.
    if (m_held)
        pass(out, *std::exchange(m_held, std::nullopt));
    m_held = std::move(classified);
    return out;
}

std::vector<LogLine> LogStream::timeout()
{
    std::vector<LogLine> out;
    if (m_held)
        pass(out, *std::exchange(m_held, std::nullopt));
    return out;
}

std::vector<LogLine> LogStream::finish(std::optional<int> exitStatus)
{
    std::vector<LogLine> out;
    if (m_held) {
        LogLine line = *std::exchange(m_held, std::nullopt);
        if (exitStatus == 255)
            line.level = level::fatal;
        pass(out, std::move(line));
    }
    return out;
}

std::string_view withoutLineEnd(std::string_view line)
{
    while (line.ends_with('\n') || line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace tarn::openssh
