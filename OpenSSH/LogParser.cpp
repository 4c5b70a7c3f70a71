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

} // namespace

LogParser::LogParser(bool waitForRemoteForwards) : m_waitForRemoteForwards(waitForRemoteForwards) {}

QList<Report> LogParser::reportsOf(const QString &line)
{
    using Kind = Report::Kind;
    QList<Report> reports;
    QRegularExpressionMatch m;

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
