/*
 * Holds port numbers, forwarding ports and the values of selected ssh options to the ranges ssh
 * accepts, and gives one readable sentence per problem. Ports arrive as doubles and must be whole
 * and in range. Option values are looked up in a fixed rule table that marks each option as a time
 * or as a whole number with a lower bound. Both kinds are parsed with leadingNumber, which reads a
 * sign and digits from the front of the text. profileValueProblems runs every check on a stored
 * profile: the port, each entry of its options dictionary, then each forwarding in sorted order.
 */
#include "TarnTunnel/model/SSHValueCheck.h"

#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileJSON.h"
#include "TarnTunnel/model/ProfileModel.h"

#include <QHash>

#include <climits>
#include <cmath>

namespace tarn {

namespace {

constexpr qint64 largestPort = 65535;
// ssh reads its whole numbers and times into an int.
constexpr qint64 largestInt = INT_MAX;

QString portRule(qint64 lowest)
{
    return QStringLiteral("a whole number from %1 to %2").arg(lowest).arg(largestPort);
}

std::optional<QString> checkPort(const QString &label, double port, qint64 lowest)
{
    // The trunc test rejects fractions such as 22.5. NaN fails every comparison and so is
    // reported.
    if (std::trunc(port) == port && port >= double(lowest) && port <= double(largestPort))
        return std::nullopt;
    return QStringLiteral("%1 must be %2, not %3.").arg(label, portRule(lowest), numberText(port));
}

// Blanks around, an optional sign and decimal digits, as ssh's strtol-based readers take a number; digits past the
// int range saturate just above it. `text` is left after the digits.
std::optional<qint64> leadingNumber(QStringView &text)
{
    // No blanks are skipped here; both callers trim the text before calling.
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        negative = text[at++] == u'-';
    const qsizetype digitsFrom = at;
    qint64 number = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        number = std::min(number * 10 + (text[at].unicode() - u'0'), largestInt + 1);
    // A lone "+" or "-", or text that starts with no digit, is not a number.
    if (at == digitsFrom)
        return std::nullopt;
    text = text.mid(at);
    return negative ? -number : number;
}

// ssh's time form: one or more numbers each with an optional unit (s, m, h, d, w in either case; a number without
// one is seconds and ends the text), summed to at most the int range; or "none".
bool isTime(const QString &value)
{
    QStringView rest = QStringView(value).trimmed();
    // The match is exact and case-sensitive, so "NONE" falls through to number parsing and fails.
    if (rest == u"none")
        return true;
    if (rest.isEmpty())
        return false;
    qint64 total = 0;
    while (!rest.isEmpty()) {
        const auto number = leadingNumber(rest);
        // Negative parts are refused, so "-5" fails even though leadingNumber reads it.
        if (!number || *number < 0)
            return false;
        qint64 unit = 1;
        // A number at the very end has no unit and counts as seconds. Anything else after a number
        // must be a unit letter, so "5 m" with a space fails at the default case. For example,
        // "1h30m" gives 3600 + 1800 = 5400.
        if (!rest.isEmpty()) {
            switch (rest.front().toLower().unicode()) {
            case u's': unit = 1; break;
            case u'm': unit = 60; break;
            case u'h': unit = 60 * 60; break;
            case u'd': unit = 24 * 60 * 60; break;
            case u'w': unit = 7 * 24 * 60 * 60; break;
            default: return false;
            }
            rest = rest.mid(1);
        }
        total += *number * unit;
        // The total is checked after each part, so it stays within qint64: one part adds at most
        // 2147483648 × 604800, about 1.3e15, to a total that is already at most INT_MAX.
        if (total > largestInt)
            return false;
    }
    return true;
}

bool isWholeNumber(const QString &value, qint64 lowest)
{
    QStringView rest = QStringView(value).trimmed();
    const auto number = leadingNumber(rest);
    // Trailing text makes the value invalid. So "10s" fails here although a time option accepts
    // it, while "+5" and " 5 " pass.
    return number && rest.isEmpty() && *number >= lowest && *number <= largestInt;
}

struct OptionRule
{
    // A time rule ignores lowest; a whole-number rule uses lowest as its inclusive lower bound.
    bool time = false;
    qint64 lowest = 0;
};

const QHash<QString, OptionRule> &optionRules()
{
    // Options missing from this table are neither checked by checkOptionValue nor counted by
    // isTimeOption.
    static const QHash<QString, OptionRule> rules{
        {QStringLiteral("ConnectTimeout"), {true}},
        {QStringLiteral("ServerAliveInterval"), {true}},
        {QStringLiteral("ForwardX11Timeout"), {true}},
        // ssh refuses to start with no connection attempt at all.
        {QStringLiteral("ConnectionAttempts"), {false, 1}},
        {QStringLiteral("ServerAliveCountMax"), {false, 0}},
        {QStringLiteral("NumberOfPasswordPrompts"), {false, 0}},
        {QStringLiteral("RequiredRSASize"), {false, 0}},
        {QStringLiteral("CanonicalizeMaxDots"), {false, 0}},
    };
    return rules;
}

} // namespace

std::optional<QString> checkProfilePort(double port)
{
    return checkPort(QStringLiteral("The port"), port, 1);
}

std::optional<QString> checkForwardingPorts(const ForwardingValues &forwarding)
{
    const QString kind = forwardingTypeWord(forwarding.type);
    // When the bind address is a socket path, the bind port is not checked at all.
    if (!isSocketPath(forwarding.bindAddress)) {
        const qint64 lowest = forwarding.type == ForwardingType::remote ? 0 : 1;
        if (auto problem = checkPort(QStringLiteral("The bind port of a %1 forwarding").arg(kind), forwarding.bindPort,
                                     lowest))
            return problem;
    }
    // Both conditions must hold together. A remote forwarding with an empty address but target
    // port 8080 still has that port checked.
    const bool remoteWithoutTarget = forwarding.type == ForwardingType::remote && forwarding.targetAddress.isEmpty()
                                     && forwarding.targetPort == 0;
    if (forwarding.type == ForwardingType::dynamic || remoteWithoutTarget || isSocketPath(forwarding.targetAddress))
        return std::nullopt;
    return checkPort(QStringLiteral("The target port of a %1 forwarding").arg(kind), forwarding.targetPort, 1);
}

bool isTimeOption(const QString &name)
{
    const auto rule = optionRules().constFind(name);
    return rule != optionRules().cend() && rule->time;
}

std::optional<QString> checkOptionValue(const QString &name, const QString &value)
{
    const auto rule = optionRules().constFind(name);
    // An option name with no rule is accepted as it is.
    if (rule == optionRules().cend())
        return std::nullopt;
    if (rule->time) {
        if (isTime(value))
            return std::nullopt;
        return QStringLiteral("%1 must be a number of seconds up to %2, optionally with units (30s, 5m, 1h30m), or "
                              "none; not “%3”.")
            .arg(name)
            .arg(largestInt)
            .arg(value);
    }
    if (isWholeNumber(value, rule->lowest))
        return std::nullopt;
    return QStringLiteral("%1 must be a whole number from %2 to %3, not “%4”.")
        .arg(name)
        .arg(rule->lowest)
        .arg(largestInt)
        .arg(value);
}

QStringList profileValueProblems(const Profile &profile)
{
    QStringList problems;
    // The port is checked only when numberOf yields a number; otherwise it is skipped, not
    // reported.
    if (const auto port = ostore::numberOf(profile.value(key::port))) {
        if (auto problem = checkProfilePort(*port))
            problems.append(*problem);
    }
    const TextDictionary options = stored::textDictionary(profile.value(key::options));
    for (auto option = options.cbegin(); option != options.cend(); ++option) {
        if (auto problem = checkOptionValue(option.key(), option.value()))
            problems.append(*problem);
    }
    // Positions count from 1 in the order sortedForwardings returns, so "Forwarding 2" names the
    // second forwarding of that order.
    int position = 0;
    for (const Forwarding *forwarding : profile.sortedForwardings(false)) {
        ++position;
        // A type string that forwardingType does not recognise is checked as a local forwarding.
        const ForwardingValues values{forwardingType(forwarding->type()).value_or(ForwardingType::local),
                                      forwarding->bindAddress(), double(forwarding->bindPort()),
                                      forwarding->targetAddress(), double(forwarding->targetPort())};
        if (auto problem = checkForwardingPorts(values))
            problems.append(QStringLiteral("Forwarding %1: %2").arg(position).arg(*problem));
    }
    return problems;
}

} // namespace tarn
