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

} // namespace tarn::openssh
