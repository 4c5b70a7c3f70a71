/*
 * Turns the helper bundle's identifier and version strings into the HelperIdentity kept for the
 * run. Each version parser accepts its text only when all of it reads as a number, and gives 0
 * otherwise. fromBundle then joins the results with the description text and the wrapper path.
 */
#include "TarnTunnelHelper/HelperIdentity.h"

#include <charconv>
#include <cstdlib>

#include <locale.h>

namespace tarn::helper {

namespace {

// strtod in the C locale, whatever locale the process runs in.
double readCNumber(const char *text, char **end)
{
    // Made once, on the first call, and kept for the life of the process, so the decimal point is
    // always '.' whatever LC_NUMERIC says.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return ::strtod_l(text, end, cLocale);
}

bool startsWithBlankOrNul(const QByteArray &bytes)
{
    switch (bytes.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\0':
        return true;
    default:
        return false;
    }
}

} // namespace

double protocolVersion(const std::optional<QString> &shortVersion)
{
    if (!shortVersion)
        return 0;
    // Empty pieces are dropped, so "6.2-beta" and "-6.2" both give "6.2" first.
    const QStringList pieces = shortVersion->split(u'-', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return 0;
    const QByteArray piece = pieces.front().toUtf8();
    // strtod skips leading blanks itself, so without this check " 6.2" would read whole as 6.2;
    // here it gives 0.
    if (startsWithBlankOrNul(piece))
        return 0;
    char *end = nullptr;
    const double value = readCNumber(piece.constData(), &end);
    // A NUL inside the text ends strtod's reading early, so "whole" is measured against the full length.
    if (end != piece.constData() + piece.size())
        return 0;
    return value;
}

qint64 buildNumber(const std::optional<QString> &bundleVersion)
{
    if (!bundleVersion || bundleVersion->isEmpty())
        return 0;
    QByteArray text = bundleVersion->toUtf8();
    // from_chars takes a leading "-" but not "+".
    if (text.startsWith('+')) {
        text.remove(0, 1);
        // Without this, "+-5" would pass as -5 once the "+" is gone.
        if (text.startsWith('-'))
            return 0;
    }
    qint64 value = 0;
    const char *first = text.constData();
    const char *last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value, 10);
    // Out-of-range values, leading blanks, trailing text and a lone "+" (nothing left to read) all
    // give 0, while "+42" gives 42.
    if (error != std::errc() || end != last || first == last)
        return 0;
    return value;
}

QString helperDescription(const QString &shortVersion, qint64 buildNumber)
{
    return QLatin1String(helperName) + u' ' + shortVersion + u" (r" + QString::number(buildNumber) + u')';
}

std::optional<HelperIdentity> HelperIdentity::fromBundle(const Bundle &bundle, QString opensshPath)
{
    const auto identifier = bundle.bundleIdentifier();
    if (!identifier || identifier->isEmpty())
        return std::nullopt;
    HelperIdentity identity;
    identity.machServiceName = *identifier;
    identity.protocolVersion = helper::protocolVersion(bundle.shortVersionString());
    identity.shortVersion = bundle.shortVersionString().value_or(QString());
    identity.buildNumber = helper::buildNumber(bundle.bundleVersion());
    identity.helperDescription = helper::helperDescription(identity.shortVersion, identity.buildNumber);
    identity.opensshPath = std::move(opensshPath);
    return identity;
}

} // namespace tarn::helper
