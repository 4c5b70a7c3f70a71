#include "OpenSSH/LogParser.h"

#include <QHash>
#include <QRegularExpression>

namespace tarn::openssh {

namespace {

// Lines OpenSSH writes at its verbose level, which carry no prefix either.
bool isVerboseText(const QString &line)
{
    static const QLatin1StringView starts[] = {
        QLatin1StringView("Authenticated to "),   QLatin1StringView("Authenticated using "),
        QLatin1StringView("Transferred: sent "),  QLatin1StringView("Bytes per second: "),
        QLatin1StringView("Killed by signal "),   QLatin1StringView("OpenSSH_"),
    };
    for (const auto start : starts) {
        if (line.startsWith(start))
            return true;
    }
    return false;
}

const QRegularExpression &pattern(const char *text)
{
    // Each call site passes a literal, so the cache never grows past the handful below.
    static thread_local QHash<const char *, QRegularExpression> cache;
    auto it = cache.find(text);
    if (it == cache.end())
        it = cache.insert(text, QRegularExpression(QString::fromUtf8(text)));
    return *it;
}

// An address and port as the user writes them: an IPv6 address in brackets.
QString hostAndPort(const QString &host, const QString &port)
{
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + port;
}

// ssh writes a socket path with the port number that marks it as a path.
QString withoutSocketPort(QString endpoint)
{
    if (endpoint.endsWith(u":-2"))
        endpoint.chop(3);
    return endpoint;
}

const QLatin1StringView localForwardingFailed("Could not request local forwarding.");

} // namespace

LogParser::LogParser(bool waitForRemoteForwards) : m_waitForRemoteForwards(waitForRemoteForwards) {}

void LogParser::followForwardings(const QString &line)
{
    QRegularExpressionMatch m;
    if ((m = pattern(R"(^debug1: Local connections to (.+) forwarded to remote address .+$)").match(line)).hasMatch()) {
        m_localListen = m.captured(1);
        m_listenFailure.clear();
    } else if (!m_localListen.isEmpty()) {
        const auto failed = [this](const QString &text) {
            if (!m_localFailure)
                m_localFailure = text;
        };
        if ((m = pattern(R"(^bind \[(.+)\]:(\d+): (.+)$)").match(line)).hasMatch()) {
            // One line per address of the listen host; the forwarding fails when none of them could be had.
            m_listenFailure =
                u"Could not listen on " + hostAndPort(m.captured(1), m.captured(2)) + u": " + m.captured(3);
        } else if ((m = pattern(R"(^channel_setup_fwd_listener_tcpip: getaddrinfo\(.*\): (.+)$)").match(line))
                       .hasMatch()) {
            failed(u"Could not listen on " + m_localListen + u": " + m.captured(1));
        } else if (line.startsWith(u"channel_setup_fwd_listener_tcpip: cannot listen to port: ")) {
            failed(m_listenFailure.isEmpty() ? QString(u"Could not listen on " + m_localListen) : m_listenFailure);
        }
    }

    if ((m = pattern(R"(^debug1: remote forward failure for: listen (.+), connect (.+)$)").match(line)).hasMatch()
        && !m_remoteFailure) {
        // The server says no more than that it refused; its own log has the reason.
        QString listen = withoutSocketPort(m.captured(1));
        bool portOnly = false;
        listen.toUInt(&portOnly);
        if (portOnly)
            listen.prepend(u"port ");
        m_remoteFailure = u"The server refused the remote forwarding from " + listen + u" to "
            + withoutSocketPort(m.captured(2)) + u'.';
    }
}

QString LogParser::textOf(const QString &line) const
{
    if (line == localForwardingFailed && m_localFailure)
        return *m_localFailure;
    if (m_remoteFailure && line.startsWith(u"Error: remote port forwarding failed for listen "))
        return *m_remoteFailure;
    return line;
}

QList<Report> LogParser::reportsOf(const QString &line)
{
    using Kind = Report::Kind;
    QList<Report> reports;
    QRegularExpressionMatch m;
    followForwardings(line);

    if ((m = pattern(R"(^debug1: Connecting to (.+) \[(.+)\] port \d+\.$)").match(line)).hasMatch()) {
        // Several addresses are tried in turn; the one that gets through is the last before the connection.
        m_pendingHost = Report{Kind::Host, m.captured(1), m.captured(2)};
    } else if (line == u"debug1: Connection established.") {
        if (m_pendingHost)
            reports.append(*std::exchange(m_pendingHost, std::nullopt));
    } else if ((m = pattern(R"(^debug1: Authenticating to (.+):(\d+) as '(.*)'$)").match(line)).hasMatch()) {
        // The host:port split is at the last colon, so an IPv6 address keeps its own colons. Authenticating starts
        // here, before the host key is checked: a refused host key is not a fault that a retry mends.
        reports.append({Kind::ConnectInfo, m.captured(1), m.captured(3), m.captured(2).toUShort()});
        reports.append({Kind::Authenticating});
    } else if ((m = pattern(R"(^debug1: kex: algorithm: (.+)$)").match(line)).hasMatch()) {
        reports.append({Kind::Algorithm, m.captured(1)});
    } else if ((m = pattern(R"(^debug1: kex: (client->server|server->client) cipher: (\S+) MAC: (\S+) compression: )")
                        .match(line))
                   .hasMatch()) {
        QString cipher = m.captured(2);
        if (m.captured(3) != u"<implicit>")
            cipher += u" MAC: " + m.captured(3);
        reports.append({Kind::Cipher, cipher, {}, 0, m.captured(1) == u"client->server"});
    } else if ((m = pattern(R"(^debug1: Server host key: (.+)$)").match(line)).hasMatch()) {
        reports.append({Kind::HostKey, m.captured(1)});
    } else if ((m = pattern(R"(^debug1: Server accepts key: (.+) \S+ SHA256:\S+(?: .*)?$)").match(line)).hasMatch()) {
        // A path may hold blanks: it is everything before the last "TYPE SHA256:..." pair.
        reports.append({Kind::Identity, m.captured(1)});
    } else if ((m = pattern(R"re(^Authenticated to .+ using "(.+)"\.$)re").match(line)).hasMatch()
               || (m = pattern(R"re(^Authenticated using "(.+)" with partial success\.$)re").match(line)).hasMatch()) {
        reports.append({Kind::AuthMethod, m.captured(1)});
    } else if (line.startsWith(u"debug1: Executing proxy command: ")) {
        reports.append({Kind::Jumping});
    } else if (!m_connected
               && (m_waitForRemoteForwards
                       ? line == u"debug1: forwarding_success: all expected forwarding replies received"
                       : line == u"debug1: Entering interactive session.")) {
        // Local listeners are up by now, and a local bind failure has ended ssh before this line.
        m_connected = true;
        reports.append({Kind::Connected});
    }
    return reports;
}

LogLine LogParser::classify(const QString &line)
{
    static const QLatin1StringView debugPrefixes[] = {QLatin1StringView("debug1: "), QLatin1StringView("debug2: "),
                                                      QLatin1StringView("debug3: ")};
    for (qint64 i = 0; i < 3; ++i) {
        if (line.startsWith(debugPrefixes[i]))
            return {level::debug1 + i, line.mid(debugPrefixes[i].size()), false};
    }
    if (isVerboseText(line))
        return {level::verbose, line, false};
    return {level::info, line, true};
}

void LogStream::pass(QList<LogLine> &out, LogLine line) const
{
    line.held = false;
    if (line.level <= m_requestedLevel)
        out.append(std::move(line));
}

QList<LogLine> LogStream::add(const QString &line)
{
    QList<LogLine> out;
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

QList<LogLine> LogStream::timeout()
{
    QList<LogLine> out;
    if (m_held)
        pass(out, *std::exchange(m_held, std::nullopt));
    return out;
}

QList<LogLine> LogStream::finish(std::optional<int> exitStatus)
{
    QList<LogLine> out;
    if (m_held) {
        LogLine line = *std::exchange(m_held, std::nullopt);
        if (exitStatus == 255)
            line.level = level::fatal;
        pass(out, std::move(line));
    }
    return out;
}

QString withoutLineEnd(QString line)
{
    while (line.endsWith(u'\n') || line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

} // namespace tarn::openssh
