/*
 * Reads the user's locale from the environment and builds locale variables for a child process.
 * localeEnvironment() reduces the identifier with posixIdentifier(), appends the encoding and
 * probes the result with isSupportedCTypeLocale(), else probes the encoding alone. Codesets and
 * modifiers are cut by withoutCodesetAndModifier().
 */
#include "Misc/LocaleEnvironment.h"

#include <QList>

#include <algorithm>
#include <locale.h>

namespace tarn {

namespace {

bool isASCIILetters(QStringView text)
{
    // Letters outside ASCII fail the first test although isLetter() accepts them; an empty text
    // passes.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80 && c.isLetter(); });
}

bool isASCIIDigits(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80 && c.isDigit(); });
}

// Cuts the codeset (".UTF-8") and modifiers ("@euro", "@calendar=...") off a locale name.
QStringView withoutCodesetAndModifier(QStringView name)
{
    qsizetype end = name.size();
    // The earlier separator wins: in "de_CH.UTF-8@euro" '.' is at 5 and '@' at 11, leaving
    // "de_CH".
    for (const char16_t separator : {u'.', u'@'}) {
        if (const qsizetype at = name.indexOf(separator); at >= 0)
            end = std::min(end, at);
    }
    return name.first(end);
}

} // namespace

QString currentLocaleIdentifier()
{
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        const QStringView identifier = withoutCodesetAndModifier(value);
        // A variable set but empty, or holding only a codeset like ".UTF-8", falls through to the
        // next.
        if (!identifier.isEmpty())
            return identifier.toString();
    }
    return QStringLiteral("C");
}

QString posixIdentifier(const QString &localeIdentifier)
{
    // Both "_" and "-" separate subtags: "zh-Hans_CN" gives zh, Hans, CN.
    const QList<QStringView> subtags = withoutCodesetAndModifier(localeIdentifier).split(u'_');
    QList<QStringView> parts;
    for (const QStringView subtag : subtags)
        parts.append(subtag.split(u'-'));

    // value() gives an empty view past the end, so a missing subtag fails the size checks.
    const QStringView language = parts.value(0);
    if (language.size() < 2 || language.size() > 3 || !isASCIILetters(language))
        return localeIdentifier;
    qsizetype next = 1;
    if (parts.value(next).size() == 4 && isASCIILetters(parts.value(next)))
        ++next; // a script, as in zh_Hans_CN
    const QStringView region = parts.value(next);
    const bool isRegion =
        (region.size() == 2 && isASCIILetters(region)) || (region.size() == 3 && isASCIIDigits(region));
    if (!isRegion)
        return localeIdentifier;
    return language.toString().toLower() + u'_' + region.toString().toUpper();
}

bool isSupportedCTypeLocale(const QString &name)
{
    const QByteArray bytes = name.toUtf8();
    // newlocale() would see the name cut at a NUL, so such names are refused.
    if (bytes.contains('\0'))
        return false;
    const locale_t probe = newlocale(LC_CTYPE_MASK, bytes.constData(), locale_t(nullptr));
    if (!probe)
        return false;
    freelocale(probe);
    return true;
}

std::optional<QMap<QString, QString>> localeEnvironment(const QString &localeIdentifier, const QString &encoding)
{
    const QString name = posixIdentifier(localeIdentifier) + u'.' + encoding;
    if (isSupportedCTypeLocale(name))
        return QMap<QString, QString>{{QStringLiteral("LANG"), name}};
    if (isSupportedCTypeLocale(encoding))
        return QMap<QString, QString>{{QStringLiteral("LC_CTYPE"), encoding}};
    return std::nullopt;
}

} // namespace tarn
