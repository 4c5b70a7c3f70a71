// The wrapper's reading of ssh's log, against transcripts that this machine's OpenSSH 9.2 wrote with -E -v (see
// transcripts/): a reworded line makes a row here fail.

#include "Misc/PlainStrings.h"
#include "OpenSSH/AskpassChannel.h"
#include "OpenSSH/LogParser.h"
#include "OpenSSH/Prompts.h"
#include "OpenSSH/SshArguments.h"

#include <gtest/gtest.h>

#include <QFile>

#include <optional>

using namespace tarn::openssh;
using tarn::toQStringList;
using tarn::toStdStrings;

namespace {

// The length is passed explicitly, so a view that is not null-terminated is read only up to its
// size.
QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The parser and the argument reading take plain UTF-8 text; the cases are written in Qt's.
QList<Report> reportsOfLine(LogParser &parser, const QString &line)
{
    // The parser keeps state from line to line, so it is taken by reference and must see a
    // transcript's lines in order.
    const auto reports = parser.reportsOf(line.toStdString());
    return QList<Report>(reports.begin(), reports.end());
}
QString textOf(const LogParser &parser, const QString &line)
{
    // Takes the parser as const: the rewording relies on what earlier reportsOf calls gathered.
    return q(parser.textOf(line.toStdString()));
}
// These wrappers only convert between Qt lists and std::string vectors, so the rows can be written
// in Qt's strings.
qint64 requestedLogLevel(const QStringList &argv)
{
    return tarn::openssh::requestedLogLevel(toStdStrings(argv));
}
bool waitsForRemoteForwards(const QStringList &argv)
{
    return tarn::openssh::waitsForRemoteForwards(toStdStrings(argv));
}
QStringList identityFiles(const QStringList &argv)
{
    return toQStringList(tarn::openssh::identityFiles(toStdStrings(argv)));
}
bool hasVerboseFlag(const QStringList &argv)
{
    return tarn::openssh::hasVerboseFlag(toStdStrings(argv));
}
std::optional<QString> proxyJump(const QStringList &argv)
{
    const auto jumps = tarn::openssh::proxyJump(toStdStrings(argv));
    // A missing ProxyJump stays nullopt instead of turning into a string.
    return jumps ? std::optional(q(*jumps)) : std::nullopt;
}
QStringList withJumpRelay(const QStringList &argv, const QString &relayCommand)
{
    return toQStringList(tarn::openssh::withJumpRelay(toStdStrings(argv), relayCommand.toStdString()));
}
QStringList jumpArguments(const QString &jumps, const QString &host, const QString &port, const QStringList &argv)
{
    return toQStringList(
        tarn::openssh::jumpArguments(jumps.toStdString(), host.toStdString(), port.toStdString(), toStdStrings(argv)));
}

QStringList transcript(const char *name)
{
    // Each transcript is NAME.log in the directory named by the OPENSSH_TRANSCRIPTS macro.
    QFile file(QStringLiteral(OPENSSH_TRANSCRIPTS) + u'/' + QLatin1StringView(name) + u".log");
    // A file that cannot be opened fails the test but still returns an empty list, so the
    // comparison then shows what was expected.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QStringList lines;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // readLine keeps the line end; withoutLineEnd drops it, so each entry holds only the text
        // ssh wrote.
        lines.append(q(withoutLineEnd(std::string_view(line.constData(), std::size_t(line.size())))));
    }
    return lines;
}

// Turns a report into one short line naming its kind and the fields that kind uses, so a whole run
// compares as a list of strings.
QString describe(const Report &report)
{
    using Kind = Report::Kind;
    struct
    {
        QString text, detail;
        quint16 port;
        bool ctos;
    } const r{q(report.text), q(report.detail), report.port, report.ctos};
    switch (report.kind) {
    case Kind::Host: return u"host " + r.text + u' ' + r.detail;
    case Kind::ConnectInfo: return QStringLiteral("info %1 %2 %3").arg(r.text).arg(r.port).arg(r.detail);
    case Kind::Authenticating: return QStringLiteral("authenticating");
    case Kind::Jumping: return QStringLiteral("jumping");
    case Kind::Connected: return QStringLiteral("connected");
    case Kind::AuthMethod: return u"method " + r.text;
    case Kind::Identity: return u"identity " + r.text;
    case Kind::HostKey: return u"hostkey " + r.text;
    case Kind::Algorithm: return u"algorithm " + r.text;
    // ctos marks the kex line's client->server cipher and stoc its server->client one, as the rows
    // below pair them.
    case Kind::Cipher: return u"cipher " + r.text + (r.ctos ? u" ctos" : u" stoc");
    }
    // A kind the switch does not name gives an empty string, which then fails the comparison.
    return {};
}

// The reports of a whole transcript, each with the number (from 1) of the line that made it.
QStringList reportsOf(const QStringList &lines, bool waitForRemoteForwards = false)
{
    // A new parser per call, so no state carries over between transcripts; the flag decides which
    // line yields connected.
    LogParser parser(waitForRemoteForwards);
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        for (const Report &report : reportsOfLine(parser, lines.at(i)))
            out.append(describe(report) + QStringLiteral(" @%1").arg(i + 1));
    }
    return out;
}

// What a run that asked for `level` passes on, ssh ending with `exitStatus`: each line read by the parser, then
// passed on in its words, as the wrapper does.
QStringList logOf(const QStringList &lines, qint64 level, std::optional<int> exitStatus)
{
    // The parser gathers what each line tells and rewords it, and the stream decides at the
    // requested level which lines pass and at what level.
    LogParser parser;
    LogStream stream(level);
    QStringList out;
    const auto add = [&](const std::vector<LogLine> &passed) {
        for (const LogLine &line : passed)
            out.append(QString::number(line.level) + u' ' + q(line.content));
    };
    for (const QString &line : lines) {
        // The reports are discarded; the call is made for the state textOf reads next.
        reportsOfLine(parser, line);
        add(stream.add(textOf(parser, line).toStdString()));
    }
    // finish releases whatever the stream still holds, using the exit status to pick its level.
    add(stream.finish(exitStatus));
    return out;
}

// Expected report strings shared by the transcript rows, written as describe writes them.
const QString kex = QStringLiteral("algorithm sntrup761x25519-sha512");
const QString stoc = QStringLiteral("cipher chacha20-poly1305@openssh.com stoc");
const QString ctos = QStringLiteral("cipher chacha20-poly1305@openssh.com ctos");
const QString hostKey = QStringLiteral("hostkey ssh-ed25519 SHA256:yjstIb/kvdTBa4l1Ol80x4lG8H6vFAKA6kwv92e2pa4");

QStringList withoutLineNumbers(const QStringList &reports)
{
    QStringList out;
    for (const QString &r : reports)
        out.append(r.left(r.lastIndexOf(u" @")));
    return out;
}

} // namespace

TEST(Transcripts, ReportsOfEachRun)
{
    // Every transcript that reached the server starts with these seven reports in this order.
    const QStringList connectedStart{QStringLiteral("host 127.0.0.1 127.0.0.1"),
                                     QStringLiteral("info 127.0.0.1 49139 root"), QStringLiteral("authenticating"),
                                     kex, stoc, ctos, hostKey};
    struct Row
    {
        const char *name;
        QStringList reports;
    };
    const Row rows[] = {
        {"good", connectedStart + QStringList{QStringLiteral("identity good"), QStringLiteral("method publickey"),
                                              QStringLiteral("connected")}},
        {"wrong", connectedStart},
        // The server takes the key before ssh asks for its passphrase.
        {"pp", connectedStart + QStringList{QStringLiteral("identity pp")}},
        {"refused", {}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(withoutLineNumbers(reportsOf(transcript(row.name))), row.reports) << row.name;
}

TEST(Transcripts, ConnectInfoComesBeforeTheHostKeyIsChecked)
{
    // A refused host key ends the run while authenticating, so that it is not retried.
    const QStringList reports = reportsOf(transcript("good"));
    const QStringList lines = transcript("good");
    ASSERT_GE(reports.size(), 3);
    // The third report's line number points back into the transcript: that line must be the one
    // that starts authentication, so connect info is already known there.
    EXPECT_TRUE(lines.at(reports.at(2).section(u'@', -1).toInt() - 1).startsWith(u"debug1: Authenticating to "));
    EXPECT_TRUE(reports.at(2).startsWith(u"authenticating"));
}

TEST(Transcripts, ConnectedWaitsForRemoteForwardsOnlyWhenAsked)
{
    const QStringList lines = transcript("remote");
    const auto connectedLine = [&](bool wait) {
        for (const QString &r : reportsOf(lines, wait)) {
            // section(u'@', -1) takes the text after the last @, the line number counted from 1.
            if (r.startsWith(u"connected"))
                return lines.at(r.section(u'@', -1).toInt() - 1);
        }
        return QString();
    };
    EXPECT_EQ(connectedLine(false), u"debug1: Entering interactive session.");
    EXPECT_EQ(connectedLine(true), u"debug1: forwarding_success: all expected forwarding replies received");
}

TEST(Transcripts, LinesPassedOnAtTheRequestedLevel)
{
    struct Row
    {
        const char *name;
        qint64 level;
        std::optional<int> exitStatus;
        QStringList expected;
    };
    // Each expected line starts with the level it is passed on at: ssh's final unprefixed line
    // comes out as 1 only when the run ends with 255, as LogStream's own test shows.
    const Row rows[] = {
        // ssh's last words before exit 255 are the fatal line that becomes the session's status.
        {"wrong", level::info, 255, {QStringLiteral("1 root@127.0.0.1: Permission denied (publickey).")}},
        {"refused", level::info, 255, {QStringLiteral("1 ssh: connect to host 127.0.0.1 port 1: Connection refused")}},
        // Verbose lines stay out of a run that did not ask for them.
        {"good", level::info, 0, {}},
        {"remote", level::info, 0, {QStringLiteral("3 Allocated port 45979 for remote forward to 127.0.0.1:9")}},
        // A forwarding that cannot be set up: ssh's last words are reworded to name it and the reason ssh gave
        // a line earlier, so that the status says which port and why.
        {"localtaken",
         level::info,
         255,
         {QStringLiteral("3 bind [127.0.0.1]:50677: Address already in use"),
          QStringLiteral("3 channel_setup_fwd_listener_tcpip: cannot listen to port: 50677"),
          QStringLiteral("1 Could not listen on 127.0.0.1:50677: Address already in use")}},
        {"remotetaken",
         level::info,
         255,
         {QStringLiteral("1 The server refused the remote forwarding from 127.0.0.1:50677 to 127.0.0.1:9.")}},
        {"good",
         level::verbose,
         0,
         {QStringLiteral("4 OpenSSH_9.2p1 Debian-2+deb12u10, OpenSSL 3.0.19 27 Jan 2026"),
          QStringLiteral("4 Authenticated to 127.0.0.1 ([127.0.0.1]:49139) using \"publickey\"."),
          QStringLiteral("4 Transferred: sent 3360, received 3152 bytes, in 1.2 seconds"),
          QStringLiteral("4 Bytes per second: sent 2731.5, received 2562.4")}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(logOf(transcript(row.name), row.level, row.exitStatus), row.expected) << row.name;

    // With -v every debug1 line is passed on without its prefix.
    const QStringList debug = logOf(transcript("good"), level::debug1, 0);
    EXPECT_TRUE(debug.contains(u"5 Entering interactive session."));
    EXPECT_EQ(debug.size(), transcript("good").size());
}

// ssh refuses a host whose key changed with a last line that says only that; the lines before it that the user
// needs to mend it (which host, its new fingerprint, which known_hosts line to remove) lead it in the status.
TEST(Transcripts, AChangedHostKeyEndsWithTheLinesThatNameTheHostTheNewKeyAndTheLineToRemove)
{
    // The last passed line joins the lines held before the fatal one with newlines, in the order
    // ssh wrote them.
    const QStringList passed = logOf(transcript("hostkeychanged"), level::info, 255);
    ASSERT_FALSE(passed.isEmpty());
    EXPECT_EQ(passed.constLast(),
              QStringLiteral("1 The fingerprint for the ED25519 key sent by the remote host is\n"
                             "SHA256:zWXV8bbXb5edU56T91qLSN1ruiUm1AIAuSe+m+jlDPo.\n"
                             "Offending ED25519 key in /tmp/h5hk/known_hosts:1\n"
                             "  remove with:\n"
                             "  ssh-keygen -f \"/tmp/h5hk/known_hosts\" -R \"[127.0.0.1]:50679\"\n"
                             "Host key for [127.0.0.1]:50679 has changed and you have requested strict checking.\n"
                             "Host key verification failed."));
    // The lines themselves still go to the log as ssh wrote them, and another run's failure is not led by them.
    EXPECT_TRUE(passed.contains(u"3 Offending ED25519 key in /tmp/h5hk/known_hosts:1"));
    // A lone fatal line with nothing before it is passed on unchanged at level 1.
    EXPECT_EQ(logOf({QStringLiteral("Host key verification failed.")}, level::info, 255),
              QStringList{QStringLiteral("1 Host key verification failed.")});
}

TEST(LogStream, HeldLineEndsAsInfoUnlessSshFailsRightAfterIt)
{
    struct Row
    {
        const char *name;
        QStringList lines;
        bool timeout;
        std::optional<int> exitStatus;
        QStringList expected;
    };
    // An unprefixed line is held until the next unprefixed line, a timeout or finish; it comes out
    // as 3, or as 1 when finish gets 255 and nothing released it first, while debug1 and debug2
    // lines pass at once as 5 and 6 with their prefix dropped.
    const Row rows[] = {
        {"next unprefixed line", {QStringLiteral("first"), QStringLiteral("second")}, false, 0,
         {QStringLiteral("3 first"), QStringLiteral("3 second")}},
        {"debug lines do not release it", {QStringLiteral("last words"), QStringLiteral("debug1: x")}, false, 255,
         {QStringLiteral("5 x"), QStringLiteral("1 last words")}},
        {"the wait ran out", {QStringLiteral("a warning")}, true, 255, {QStringLiteral("3 a warning")}},
        {"another exit status", {QStringLiteral("bye")}, false, 1, {QStringLiteral("3 bye")}},
        {"killed by a signal", {QStringLiteral("bye")}, false, std::nullopt, {QStringLiteral("3 bye")}},
        {"nothing held", {QStringLiteral("debug2: y")}, false, 255, {QStringLiteral("6 y")}},
    };
    for (const Row &row : rows) {
        // debug3 passes every debug line, so only the held line's level is in question.
        LogStream stream(level::debug3);
        QStringList out;
        const auto add = [&](const std::vector<LogLine> &passed) {
            for (const LogLine &line : passed)
                out.append(QString::number(line.level) + u' ' + q(line.content));
        };
        for (const QString &line : row.lines)
            add(stream.add(line.toStdString()));
        // timeout releases the held line at 3 even though a 255 exit follows.
        if (row.timeout)
            add(stream.timeout());
        add(stream.finish(row.exitStatus));
        EXPECT_EQ(out, row.expected) << row.name;
        // Whichever way a row ends, finish must leave nothing held.
        EXPECT_FALSE(stream.isHolding()) << row.name;
    }
}

TEST(LogParser, LinesNotInTheTranscripts)
{
    // The wordings of a second factor, a proxy command and an IPv6 destination, as OpenSSH 9.2 writes them.
    struct Row
    {
        QString line;
        QStringList reports;
    };
    // Each row is one line parsed alone: an explicit MAC stays in the cipher report, a password
    // method taken with partial success is followed by authenticating again, and a key path with
    // spaces or a certificate type is cut before the key type.
    const Row rows[] = {
        // A method taken, and the login not through: another one follows.
        {QStringLiteral("Authenticated using \"password\" with partial success."),
         {QStringLiteral("method password"), QStringLiteral("authenticating")}},
        {QStringLiteral("debug1: Executing proxy command: exec ssh -W '[%h]:%p' jump"), {QStringLiteral("jumping")}},
        {QStringLiteral("debug1: Authenticating to ::1:2222 as 'me'"),
         {QStringLiteral("info ::1 2222 me"), QStringLiteral("authenticating")}},
        {QStringLiteral("debug1: kex: client->server cipher: aes128-ctr MAC: hmac-sha2-256 compression: none"),
         {QStringLiteral("cipher aes128-ctr MAC: hmac-sha2-256 ctos")}},
        {QStringLiteral("debug1: Server accepts key: /home/a b/id key ED25519 SHA256:abc explicit"),
         {QStringLiteral("identity /home/a b/id key")}},
        {QStringLiteral("debug1: Server accepts key: /k ECDSA-CERT SHA256:abc explicit"),
         {QStringLiteral("identity /k")}},
        {QStringLiteral("debug1: Connection established."), {}}, // no address was announced
    };
    for (const Row &row : rows) {
        EXPECT_EQ(withoutLineNumbers(reportsOf({row.line})), row.reports) << qPrintable(row.line);
    }
    // With several addresses, the one that got through is reported, once.
    EXPECT_EQ(withoutLineNumbers(reportsOf({QStringLiteral("debug1: Connecting to h [::1] port 22."),
                                            QStringLiteral("debug1: Connecting to h [10.0.0.1] port 22."),
                                            QStringLiteral("debug1: Connection established."),
                                            QStringLiteral("debug1: Connection established.")})),
              QStringList{QStringLiteral("host h 10.0.0.1")});
}

TEST(LogParser, WordsWithTheSeparatorsInThemSplitWhereSshPutsThem)
{
    // Hosts, users and paths may hold the very words around them: the split is the last one that leaves a whole line.
    struct Row
    {
        QStringList lines;
        QStringList reports;
    };
    // A report comes only when the whole line fits: a port that is not a number, a cipher line
    // without compression or an Authenticating line without a port yields nothing, and an
    // <implicit> MAC is dropped from the cipher.
    const Row rows[] = {
        {{QStringLiteral("debug1: Connecting to a [b] c [10.0.0.1] port 22."),
          QStringLiteral("debug1: Connection established.")},
         {QStringLiteral("host a [b] c 10.0.0.1")}},
        {{QStringLiteral("debug1: Authenticating to fe80::1%eth0:2222 as 'user: x'")},
         {QStringLiteral("info fe80::1%eth0 2222 user: x"), QStringLiteral("authenticating")}},
        {{QStringLiteral("debug1: Server accepts key: /k RSA SHA256:x/id RSA SHA256:abc")},
         {QStringLiteral("identity /k RSA SHA256:x/id")}},
        {{QStringLiteral("debug1: kex: server->client cipher: aes256-gcm@openssh.com MAC: <implicit> compression: none")},
         {QStringLiteral("cipher aes256-gcm@openssh.com stoc")}},
        {{QStringLiteral("Authenticated to h using \"x\" using \"publickey\".")}, {QStringLiteral("method publickey")}},
        // Lines that only start like a report.
        {{QStringLiteral("debug1: Authenticating to h as 'u'")}, {}},
        {{QStringLiteral("debug1: Connecting to h [::1] port x."), QStringLiteral("debug1: Connection established.")},
         {}},
        {{QStringLiteral("debug1: kex: client->server cipher: aes128-ctr MAC: hmac-sha2-256")}, {}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(withoutLineNumbers(reportsOf(row.lines)), row.reports) << qPrintable(row.lines.first());

    // An -o option's name and value as ssh reads them.
    EXPECT_EQ(requestedLogLevel({QStringLiteral("-o"), QStringLiteral(" LogLevel\t=\tDEBUG2 "), QStringLiteral("h")}),
              level::debug2);
    // -oLogLevel with no value, or a misspelt option name, leaves the level at info.
    EXPECT_EQ(requestedLogLevel({QStringLiteral("-oLogLevel"), QStringLiteral("h")}), level::info);
    EXPECT_EQ(requestedLogLevel({QStringLiteral("-o"), QStringLiteral("Log-Level=ERROR"), QStringLiteral("h")}),
              level::info);
}

TEST(LogParser, ForwardingFailuresNotInTheTranscripts)
{
    // ssh's words as OpenSSH 9.2 writes them; the last line of each row is the one that is reworded (or not).
    const QString local = QStringLiteral("debug1: Local connections to %1 forwarded to remote address 127.0.0.1:9");
    const QString cannot = QStringLiteral("channel_setup_fwd_listener_tcpip: cannot listen to port: %1");
    const QString failed = QStringLiteral("Could not request local forwarding.");
    struct Row
    {
        const char *name;
        QStringList lines;
        QString expected;
    };
    // The reason comes from the bind or getaddrinfo line of the forwarding that failed, and the
    // address from that forwarding's announced listen address or the last address tried; an IPv6
    // address is bracketed, a failure with no reason names only the address, and a failure with
    // nothing announced is passed on unchanged.
    const Row rows[] = {
        {"an address of another machine",
         {local.arg(u"10.99.1.2:8080"), QStringLiteral("bind [10.99.1.2]:8080: Cannot assign requested address"),
          cannot.arg(8080), failed},
         QStringLiteral("Could not listen on 10.99.1.2:8080: Cannot assign requested address")},
        {"a listen host that does not resolve",
         {local.arg(u"nosuch.invalid:8080"),
          QStringLiteral("channel_setup_fwd_listener_tcpip: getaddrinfo(nosuch.invalid): Name or service not known"),
          local.arg(u"127.0.0.1:8081"), failed},
         QStringLiteral("Could not listen on nosuch.invalid:8080: Name or service not known")},
        // Each address of localhost in turn: the forwarding failed on the last one tried.
        {"both loopback addresses taken",
         {local.arg(u"LOCALHOST:8080"), QStringLiteral("bind [::1]:8080: Address already in use"),
          QStringLiteral("bind [127.0.0.1]:8080: Address already in use"), cannot.arg(8080), failed},
         QStringLiteral("Could not listen on 127.0.0.1:8080: Address already in use")},
        {"an IPv6 listen address", {local.arg(u"::1:8080"), QStringLiteral("bind [::1]:8080: Permission denied"),
                                    cannot.arg(8080), failed},
         QStringLiteral("Could not listen on [::1]:8080: Permission denied")},
        // The first forwarding that failed is named, not a later one that ssh set up.
        {"the first of two fails",
         {local.arg(u"127.0.0.1:8080"), QStringLiteral("bind [127.0.0.1]:8080: Address already in use"),
          cannot.arg(8080), local.arg(u"127.0.0.1:8081"),
          QStringLiteral("debug1: Local forwarding listening on 127.0.0.1 port 8081."), failed},
         QStringLiteral("Could not listen on 127.0.0.1:8080: Address already in use")},
        // One loopback address was enough: the bind line of the other was no failure of the forwarding.
        {"a later forwarding without a reason",
         {local.arg(u"LOCALHOST:8080"), QStringLiteral("bind [127.0.0.1]:8080: Address already in use"),
          local.arg(u"127.0.0.1:8081"), cannot.arg(8081), failed},
         QStringLiteral("Could not listen on 127.0.0.1:8081")},
        {"nothing known about it", {failed}, failed},
        {"a remote listen port without an address",
         {QStringLiteral("debug1: remote forward failure for: listen 8080, connect 127.0.0.1:9"),
          QStringLiteral("Error: remote port forwarding failed for listen port 8080")},
         QStringLiteral("The server refused the remote forwarding from port 8080 to 127.0.0.1:9.")},
        {"a remote listen socket",
         {QStringLiteral("debug1: remote forward failure for: listen /tmp/s:-2, connect /tmp/t:-2"),
          QStringLiteral("Error: remote port forwarding failed for listen path /tmp/s")},
         QStringLiteral("The server refused the remote forwarding from /tmp/s to /tmp/t.")},
        // Without ExitOnForwardFailure ssh goes on: its warning stays as it is.
        {"a remote warning",
         {QStringLiteral("debug1: remote forward failure for: listen 8080, connect 127.0.0.1:9"),
          QStringLiteral("Warning: remote port forwarding failed for listen port 8080")},
         QStringLiteral("Warning: remote port forwarding failed for listen port 8080")},
    };
    for (const Row &row : rows) {
        // A new parser per row; every line, the last included, goes through reportsOf and yields
        // no report before textOf rewords the last one.
        LogParser parser;
        for (const QString &line : row.lines)
            EXPECT_TRUE(reportsOfLine(parser, line).isEmpty()) << row.name;
        EXPECT_EQ(textOf(parser, row.lines.last()), row.expected) << row.name;
        // Only the last words are reworded.
        for (const QString &line : row.lines.first(row.lines.size() - 1))
            EXPECT_EQ(textOf(parser, line), line) << row.name;
    }
}

// ssh without ExitOnForwardFailure stays up without a forwarding it could not set up: each such forwarding is told
// once, as it fails, for the session to show while it is connected.
TEST(LogParser, EachForwardingNotSetUpIsToldOnce)
{
    const QString local = QStringLiteral("debug1: Local connections to %1 forwarded to remote address 127.0.0.1:9");
    const QString cannot = QStringLiteral("channel_setup_fwd_listener_tcpip: cannot listen to port: %1");
    struct Row
    {
        const char *name;
        QStringList lines;
        QStringList told;
    };
    const Row rows[] = {
        {"two local forwardings taken",
         {local.arg(u"127.0.0.1:8080"), QStringLiteral("bind [127.0.0.1]:8080: Address already in use"),
          cannot.arg(8080), local.arg(u"127.0.0.1:8081"), QStringLiteral("bind [127.0.0.1]:8081: Address already in use"),
          cannot.arg(8081), QStringLiteral("Could not request local forwarding.")},
         {QStringLiteral("Could not listen on 127.0.0.1:8080: Address already in use"),
          QStringLiteral("Could not listen on 127.0.0.1:8081: Address already in use")}},
        {"one loopback address was enough",
         {local.arg(u"LOCALHOST:8080"), QStringLiteral("bind [::1]:8080: Address already in use"),
          QStringLiteral("debug1: Local forwarding listening on 127.0.0.1 port 8080.")},
         {}},
        {"a remote forwarding refused",
         {QStringLiteral("debug1: remote forward failure for: listen 8080, connect 127.0.0.1:9"),
          QStringLiteral("Warning: remote port forwarding failed for listen port 8080")},
         {QStringLiteral("The server refused the remote forwarding from port 8080 to 127.0.0.1:9.")}},
    };
    for (const Row &row : rows) {
        LogParser parser;
        QStringList told;
        for (const QString &line : row.lines) {
            // takeForwardingFailure is polled after every line; each failure comes out once, so
            // the two taken ports give two entries and the forwarding that finally listened gives
            // none.
            parser.reportsOf(line.toStdString());
            if (const auto failure = parser.takeForwardingFailure())
                told.append(QString::fromStdString(*failure));
        }
        EXPECT_EQ(told, row.told) << row.name;
    }
}

TEST(SshArguments, RequestedLogLevel)
{
    struct Row
    {
        QStringList argv;
        qint64 level;
    };
    // Each -v raises the level one step up to debug3, so four still give debug3; a -v after -o
    // LogLevel=ERROR wins, and -q gives quiet.
    const Row rows[] = {
        {{QStringLiteral("-NT"), QStringLiteral("host")}, level::info},
        {{QStringLiteral("-NT"), QStringLiteral("-v"), QStringLiteral("host")}, level::debug1},
        {{QStringLiteral("-NTvv"), QStringLiteral("host")}, level::debug2},
        {{QStringLiteral("-vvvv"), QStringLiteral("host")}, level::debug3},
        {{QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"), QStringLiteral("host")}, level::error},
        {{QStringLiteral("-ologlevel verbose"), QStringLiteral("host")}, level::verbose},
        {{QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"), QStringLiteral("-v"), QStringLiteral("h")},
         level::debug1},
        {{QStringLiteral("-q"), QStringLiteral("host")}, level::quiet},
        // An option's argument and the remote command are not options.
        {{QStringLiteral("-i"), QStringLiteral("-v"), QStringLiteral("host")}, level::info},
        {{QStringLiteral("-tt"), QStringLiteral("host"), QStringLiteral("-v")}, level::info},
    };
    for (const Row &row : rows)
        EXPECT_EQ(requestedLogLevel(row.argv), row.level) << qPrintable(row.argv.join(u' '));
}

TEST(SshArguments, RemoteForwardsAndIdentities)
{
    const QStringList remote{QStringLiteral("-NT"), QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                             QStringLiteral("-R"), QStringLiteral("1:h:2"), QStringLiteral("-i"),
                             QStringLiteral("~/k1"), QStringLiteral("-i/k2"), QStringLiteral("host")};
    EXPECT_TRUE(waitsForRemoteForwards(remote));
    // mid(3) drops -NT, -o and its value, so without ExitOnForwardFailure=yes nothing is waited
    // for even with -R.
    EXPECT_FALSE(waitsForRemoteForwards(remote.mid(3)));
    // ExitOnForwardFailure with only -L leaves no remote forward to wait for.
    EXPECT_FALSE(waitsForRemoteForwards({QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                                         QStringLiteral("-L"), QStringLiteral("1:h:2"), QStringLiteral("h")}));
    // Both -i forms, separate and attached, give a file, in order, with ~ kept as written.
    EXPECT_EQ(identityFiles(remote), (QStringList{QStringLiteral("~/k1"), QStringLiteral("/k2")}));
    EXPECT_FALSE(hasVerboseFlag(remote));
    EXPECT_TRUE(hasVerboseFlag({QStringLiteral("-Nv"), QStringLiteral("h")}));
}

TEST(SshArguments, ProxyJumpGoesThroughTheRelay)
{
    using L = QStringList;
    const QString relay = QStringLiteral("ProxyCommand=R");
    EXPECT_EQ(proxyJump({QStringLiteral("-NT"), QStringLiteral("-J"), QStringLiteral("u@j:22"), QStringLiteral("h")}),
              QStringLiteral("u@j:22"));
    EXPECT_EQ(proxyJump({QStringLiteral("-oProxyJump j1,j2"), QStringLiteral("h")}), QStringLiteral("j1,j2"));
    // ProxyJump=none given first leaves no jump even with a later -J.
    EXPECT_FALSE(proxyJump({QStringLiteral("-o"), QStringLiteral("ProxyJump=none"), QStringLiteral("-J"),
                            QStringLiteral("x"), QStringLiteral("h")}));
    // A -J after the host is part of the remote command, not an option.
    EXPECT_FALSE(proxyJump({QStringLiteral("-NT"), QStringLiteral("h"), QStringLiteral("-J"), QStringLiteral("x")}));

    struct Row
    {
        QStringList argv, expected;
    };
    // withJumpRelay drops the jump option and its value before the host, whether separate, bundled
    // in -NTJj or given with -o, puts -o ProxyCommand=R in front, and keeps everything from the
    // host on, a trailing -J included.
    const Row rows[] = {
        {L{QStringLiteral("-NT"), QStringLiteral("-J"), QStringLiteral("j"), QStringLiteral("-p"), QStringLiteral("22"),
           QStringLiteral("h")},
         L{QStringLiteral("-o"), relay, QStringLiteral("-NT"), QStringLiteral("-p"), QStringLiteral("22"),
           QStringLiteral("h")}},
        {L{QStringLiteral("-NTJj"), QStringLiteral("h")},
         L{QStringLiteral("-o"), relay, QStringLiteral("-NT"), QStringLiteral("h")}},
        {L{QStringLiteral("-o"), QStringLiteral("ProxyJump=j"), QStringLiteral("-v"), QStringLiteral("h"),
           QStringLiteral("-J")},
         L{QStringLiteral("-o"), relay, QStringLiteral("-v"), QStringLiteral("h"), QStringLiteral("-J")}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(withJumpRelay(row.argv, QStringLiteral("R")), row.expected) << qPrintable(row.argv.join(u' '));

    // The jump run mirrors what ssh would run itself.
    EXPECT_EQ(jumpArguments(QStringLiteral("u@j:2222,k"), QStringLiteral("10.0.0.5"), QStringLiteral("22"),
                            {QStringLiteral("-v"), QStringLiteral("-F"), QStringLiteral("/c"), QStringLiteral("-J"),
                             QStringLiteral("u@j:2222,k"), QStringLiteral("h")}),
              (L{QStringLiteral("-W"), QStringLiteral("[10.0.0.5]:22"), QStringLiteral("-v"), QStringLiteral("-J"),
                 QStringLiteral("k"), QStringLiteral("-F"), QStringLiteral("/c"), QStringLiteral("-p"),
                 QStringLiteral("2222"), QStringLiteral("-l"), QStringLiteral("u"), QStringLiteral("j")}));
    // A bracketed IPv6 jump loses its brackets once its port is split off as -p.
    EXPECT_EQ(jumpArguments(QStringLiteral("[::1]:2200"), QStringLiteral("h"), QStringLiteral("22"), {}),
              (L{QStringLiteral("-W"), QStringLiteral("[h]:22"), QStringLiteral("-p"), QStringLiteral("2200"),
                 QStringLiteral("::1")}));
    EXPECT_EQ(jumpArguments(QStringLiteral("j"), QStringLiteral("h"), QStringLiteral("22"), {}),
              (L{QStringLiteral("-W"), QStringLiteral("[h]:22"), QStringLiteral("j")}));
}

TEST(Prompts, FormsTheApplicationRecognises)
{
    // ssh cuts a key path at 100 bytes: a non-ASCII one, inside a character or between two.
    const QString longPath = u'/' + QString(120, u'k');
    const QString accentedPath = u'/' + QString(60, u'\u00e9');
    const QString evenAccentedPath = u"/k" + QString(60, u'\u00e9');
    const QStringList argv{QStringLiteral("-i"), longPath, QStringLiteral("-i"), accentedPath, QStringLiteral("-i"),
                           evenAccentedPath, QStringLiteral("host")};
    const auto cut = [](const QString &path) {
        // cut truncates the UTF-8 bytes as ssh does; the row expects the whole path back, found
        // among the -i arguments.
        return "Enter passphrase for key '" + path.toStdString().substr(0, 100) + "': ";
    };
    const auto full = [](const QString &path) -> QString { return u"Enter passphrase for key '" + path + u"': "; };
    struct Row
    {
        std::string prompt; // bytes, as ssh gives them
        QString user, host;
        QString expected;
        bool echo;
    };
    // The "(user@host)" form is rewritten only when user and host are known; the other prompts
    // pass unchanged.
    const Row rows[] = {
        {"(me@h) Verification code: ", QStringLiteral("me"), QStringLiteral("h"),
         QStringLiteral("Answer me@h's question - Verification code: "), false},
        // Before ssh said whom it authenticates, nothing is rewritten.
        {"(me@h) Password: ", {}, {}, QStringLiteral("(me@h) Password: "), false},
        {"me@h's password: ", QStringLiteral("me"), QStringLiteral("h"), QStringLiteral("me@h's password: "), false},
        {cut(longPath), {}, {}, full(longPath), false},
        {cut(accentedPath), {}, {}, full(accentedPath), false},
        {cut(evenAccentedPath), {}, {}, full(evenAccentedPath), false},
        {"Enter passphrase for key '/short': ", {}, {}, QStringLiteral("Enter passphrase for key '/short': "), false},
        {"Are you sure you want to continue connecting (yes/no/[fingerprint])? ", {}, {},
         QStringLiteral("Are you sure you want to continue connecting (yes/no/[fingerprint])? "), true},
        {"Please type 'yes', 'no' or the fingerprint: ", {}, {},
         QStringLiteral("Please type 'yes', 'no' or the fingerprint: "), true},
    };
    for (const Row &row : rows) {
        const QString shown =
            q(promptForApplication(row.prompt, row.user.toStdString(), row.host.toStdString(), toStdStrings(argv)));
        EXPECT_EQ(shown, row.expected);
        // Only the host key confirmation prompts echo; passwords, codes and passphrases do not.
        EXPECT_EQ(promptEchoes(shown.toStdString()), row.echo) << qPrintable(shown);
    }

    PromptAttempts attempts;
    // next counts per prompt text: a second "a" gives 2 while "b" starts at 1.
    EXPECT_EQ(attempts.next("a"), 1);
    EXPECT_EQ(attempts.next("b"), 1);
    EXPECT_EQ(attempts.next("a"), 2);
}

TEST(AskpassChannel, RequestsRoundTripAndBadOnesAreRefused)
{
    const askpass::Request request{"0123", "confirm", "line one\nline two: "};
    const auto decoded = askpass::decode(askpass::encode(request));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->token, request.token);
    EXPECT_EQ(decoded->kind, request.kind);
    EXPECT_EQ(decoded->prompt, request.prompt);
    // A bare token, or a token and one more line, is not a request; the prompt with a newline in
    // it still round-trips.
    EXPECT_FALSE(askpass::decode("token-only"));
    EXPECT_FALSE(askpass::decode("token\nno-second-line"));

    const std::string token = askpass::newToken();
    // Each token is 32 lowercase hex characters, and two calls give different tokens.
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, askpass::newToken());
    EXPECT_TRUE(askpass::tokensMatch(token, token));
    // A 31-character prefix does not match, nor does a token that differs only in its last
    // character.
    EXPECT_FALSE(askpass::tokensMatch(token, token.substr(0, 31)));
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string last = token;
    last.back() = last.back() == '0' ? '1' : '0';
    EXPECT_FALSE(askpass::tokensMatch(token, last));
    // Two empty tokens never match, so an empty token cannot be met by an empty reply.
    EXPECT_FALSE(askpass::tokensMatch({}, {}));
}
