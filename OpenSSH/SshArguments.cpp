#include "OpenSSH/SshArguments.h"

#include "OpenSSH/LogParser.h"

#include <QRegularExpression>

#include <algorithm>

namespace tarn::openssh {

namespace {

// ssh's options that take an argument (in the same word or the next one).
constexpr QLatin1StringView optionsWithArgument("BbcDEeFIiJLlmOoPpQRSWw");

std::optional<qint64> logLevelNamed(const QString &name)
{
    static const QList<std::pair<QLatin1StringView, qint64>> names{
        {QLatin1StringView("QUIET"), level::quiet},     {QLatin1StringView("FATAL"), level::fatal},
        {QLatin1StringView("ERROR"), level::error},     {QLatin1StringView("INFO"), level::info},
        {QLatin1StringView("VERBOSE"), level::verbose}, {QLatin1StringView("DEBUG"), level::debug1},
        {QLatin1StringView("DEBUG1"), level::debug1},   {QLatin1StringView("DEBUG2"), level::debug2},
        {QLatin1StringView("DEBUG3"), level::debug3},
    };
    for (const auto &[text, value] : names) {
        if (name.compare(text, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace

QList<SshOption> sshOptions(const QStringList &argv)
{
    QList<SshOption> options;
    for (qsizetype i = 0; i < argv.size(); ++i) {
        const QString &word = argv.at(i);
        if (word == u"--" || word.size() < 2 || !word.startsWith(u'-'))
            break;
        for (qsizetype c = 1; c < word.size(); ++c) {
            const QChar letter = word.at(c);
            if (optionsWithArgument.contains(letter)) {
                QString argument = word.mid(c + 1);
                if (argument.isEmpty() && i + 1 < argv.size())
                    argument = argv.at(++i);
                options.append({letter, argument});
                break;
            }
            options.append({letter, QString()});
        }
    }
    return options;
}

std::optional<QString> configValue(const SshOption &option, QLatin1StringView name)
{
    if (option.letter != u'o')
        return std::nullopt;
    static const QRegularExpression form(QStringLiteral(R"(^\s*([A-Za-z]+)\s*(?:=\s*|\s+)(.*?)\s*$)"));
    const auto match = form.match(option.argument);
    if (!match.hasMatch() || match.captured(1).compare(name, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return match.captured(2);
}

qint64 requestedLogLevel(const QStringList &argv)
{
    qint64 verbosity = 0;
    bool quiet = false;
    std::optional<qint64> configured;
    for (const SshOption &option : sshOptions(argv)) {
        if (option.letter == u'v')
            ++verbosity;
        else if (option.letter == u'q')
            quiet = true;
        else if (auto value = configValue(option, QLatin1StringView("LogLevel")); value && !configured)
            configured = logLevelNamed(*value); // ssh keeps the first value it is given
    }
    if (verbosity > 0)
        return std::min(level::verbose + verbosity, level::debug3);
    if (configured)
        return *configured;
    return quiet ? level::quiet : level::info;
}

bool hasVerboseFlag(const QStringList &argv)
{
    const auto options = sshOptions(argv);
    return std::any_of(options.cbegin(), options.cend(), [](const SshOption &o) { return o.letter == u'v'; });
}

bool waitsForRemoteForwards(const QStringList &argv)
{
    bool remote = false;
    bool exitOnFailure = false;
    for (const SshOption &option : sshOptions(argv)) {
        if (option.letter == u'R' || configValue(option, QLatin1StringView("RemoteForward")))
            remote = true;
        else if (auto value = configValue(option, QLatin1StringView("ExitOnForwardFailure")))
            exitOnFailure = value->compare(u"yes", Qt::CaseInsensitive) == 0;
    }
    return remote && exitOnFailure;
}

QStringList identityFiles(const QStringList &argv)
{
    QStringList files;
    for (const SshOption &option : sshOptions(argv)) {
        if (option.letter == u'i')
            files.append(option.argument);
    }
    return files;
}

std::optional<QString> proxyJump(const QStringList &argv)
{
    for (const SshOption &option : sshOptions(argv)) {
        std::optional<QString> value;
        if (option.letter == u'J')
            value = option.argument;
        else
            value = configValue(option, QLatin1StringView("ProxyJump"));
        if (value) // ssh keeps the first value it is given
            return value->compare(u"none", Qt::CaseInsensitive) == 0 || value->isEmpty() ? std::nullopt : value;
    }
    return std::nullopt;
}

QStringList withJumpRelay(const QStringList &argv, const QString &relayCommand)
{
    QStringList out{QStringLiteral("-o"), u"ProxyCommand=" + relayCommand};
    // The words as sshOptions() reads them, less -J and -o ProxyJump with their arguments.
    qsizetype i = 0;
    for (; i < argv.size(); ++i) {
        const QString &word = argv.at(i);
        if (word == u"--" || word.size() < 2 || !word.startsWith(u'-'))
            break;
        qsizetype c = 1;
        while (c < word.size() && !optionsWithArgument.contains(word.at(c)))
            ++c;
        if (c == word.size()) {
            out.append(word);
            continue;
        }
        const bool attached = c + 1 < word.size();
        const QString argument = attached ? word.mid(c + 1) : argv.value(i + 1);
        const bool jump = word.at(c) == u'J'
                          || configValue({word.at(c), argument}, QLatin1StringView("ProxyJump")).has_value();
        if (!jump) {
            out.append(word);
            if (!attached && i + 1 < argv.size())
                out.append(argument);
        } else if (c > 1) {
            out.append(word.left(c)); // the flags clustered before it
        }
        if (!attached)
            ++i;
    }
    out += argv.mid(i);
    return out;
}

QStringList jumpArguments(const QString &jumps, const QString &host, const QString &port, const QStringList &argv)
{
    const QStringList hops = jumps.split(u',');
    QString hop = hops.first();
    QStringList out{QStringLiteral("-W"), u'[' + host + u"]:" + port};
    for (const SshOption &option : sshOptions(argv)) {
        if (option.letter == u'v')
            out.append(QStringLiteral("-v"));
    }
    if (hops.size() > 1)
        out += {QStringLiteral("-J"), hops.mid(1).join(u',')};
    for (const SshOption &option : sshOptions(argv)) {
        if (option.letter == u'F')
            out += {QStringLiteral("-F"), option.argument};
    }
    QString user;
    if (const qsizetype at = hop.lastIndexOf(u'@'); at >= 0) {
        user = hop.left(at);
        hop = hop.mid(at + 1);
    }
    QString hopPort;
    if (hop.startsWith(u'[')) {
        const qsizetype close = hop.indexOf(u']');
        if (close > 0) {
            if (hop.mid(close + 1).startsWith(u':'))
                hopPort = hop.mid(close + 2);
            hop = hop.mid(1, close - 1);
        }
    } else if (const qsizetype colon = hop.lastIndexOf(u':'); colon >= 0 && hop.count(u':') == 1) {
        hopPort = hop.mid(colon + 1);
        hop = hop.left(colon);
    }
    if (!hopPort.isEmpty())
        out += {QStringLiteral("-p"), hopPort};
    if (!user.isEmpty())
        out += {QStringLiteral("-l"), user};
    out.append(hop);
    return out;
}

} // namespace tarn::openssh
