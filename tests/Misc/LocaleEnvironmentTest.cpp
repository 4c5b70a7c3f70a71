/*
 * Tests the locale helpers: posixIdentifier, which reduces a locale name to language and region,
 * and currentLocaleIdentifier, read from LC_ALL, LC_CTYPE and LANG that ScopedLocaleVariables sets
 * for each case. It also tests isSupportedCTypeLocale and localeEnvironment against names the C
 * library does and doesn't know. The probing tests take a LocaleState snapshot first and compare
 * against it after each case, so a probe that leaves setlocale or uselocale changed fails on the
 * case that did it.
 */
#include "Misc/LocaleEnvironment.h"

#include "ConversionCases.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>
#include <string>

using namespace tarn;
using namespace Qt::StringLiterals;

namespace {

using Environment = std::optional<QMap<QString, QString>>;

// The process's and the thread's locale, as the C library reports them.
struct LocaleState
{
    // A null argument only queries the global locale name; it is copied into std::string because a
    // later setlocale call may overwrite the returned buffer.
    std::string global = std::setlocale(LC_ALL, nullptr);
    // A null locale_t makes uselocale report the thread's current locale without installing a new
    // one.
    locale_t thread = uselocale(locale_t(nullptr));
    // The defaulted comparison checks the global name by content and the thread locale by handle
    // value.
    friend bool operator==(const LocaleState &, const LocaleState &) = default;
};

// Sets the locale variables of the environment for one case and puts the old values back afterwards.
class ScopedLocaleVariables
{
public:
    // All old values are read before any is set, and m_saved follows the order of names, so the
    // destructor pairs each saved value with its name by index.
    ScopedLocaleVariables(const QByteArray &all, const QByteArray &ctype, const QByteArray &lang)
    {
        for (const char *name : names)
            m_saved.append(qgetenv(name));
        set("LC_ALL", all);
        set("LC_CTYPE", ctype);
        set("LANG", lang);
    }
    ~ScopedLocaleVariables()
    {
        for (qsizetype i = 0; i < m_saved.size(); ++i)
            set(names[i], m_saved[i]);
    }

private:
    // This order must match the indices of m_saved, which the destructor relies on.
    static constexpr const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    static void set(const char *name, const QByteArray &value)
    {
        // A null array unsets the variable, while an empty non-null array such as "" sets it to
        // the empty string; the cases below use both.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QList<QByteArray> m_saved;
};

} // namespace

// Each pair is input then expected output: "-" becomes "_", a script is dropped when a region
// follows it (zh_Hans_CN to zh_CN) but kept when alone (sr_Latn), and a variant or "@" keywords
// are dropped. C, POSIX and empty pass through unchanged.
TEST(LocaleEnvironment, PosixIdentifierJoinsLanguageAndRegion)
{
    test::expectConversions(posixIdentifier, {
        {u"de_CH"_s, u"de_CH"_s},
        {u"de"_s, u"de"_s},
        {u"de-CH"_s, u"de_CH"_s},
        {u"zh_Hans_CN"_s, u"zh_CN"_s},
        {u"sr_Latn"_s, u"sr_Latn"_s},
        {u"es_419"_s, u"es_419"_s},
        {u"en_US_POSIX"_s, u"en_US"_s},
        {u"en_US@calendar=gregorian"_s, u"en_US"_s},
        {u"C"_s, u"C"_s},
        {u"POSIX"_s, u"POSIX"_s},
        {u""_s, u""_s},
    });
}

TEST(LocaleEnvironment, CurrentLocaleFollowsTheVariablesThatDecideCharacterHandling)
{
    struct Case
    {
        // {} leaves a variable unset, "" sets it empty.
        QByteArray all, ctype, lang;
        QString expected;
    };
    // Traced precedence: with LC_ALL unset, LC_CTYPE fr_FR@euro beats LANG and loses its modifier;
    // a set LC_ALL beats both; empty LC_ALL and LC_CTYPE are passed over, so LANG C.UTF-8 gives C;
    // nothing set gives C.
    const Case cases[] = {
        {{}, {}, "de_CH.UTF-8", u"de_CH"_s},
        {{}, "fr_FR@euro", "de_CH.UTF-8", u"fr_FR"_s},
        {"sv_SE.ISO-8859-1", "fr_FR", "de_CH", u"sv_SE"_s},
        {"", "", "C.UTF-8", u"C"_s},
        {{}, {}, {}, u"C"_s},
    };
    for (const auto &c : cases) {
        // Scoped to one iteration, so every case starts from its own three values and the
        // environment is restored before the next.
        ScopedLocaleVariables variables(c.all, c.ctype, c.lang);
        EXPECT_EQ(currentLocaleIdentifier(), c.expected) << c.all.constData() << "/" << c.ctype.constData() << "/"
                                                         << c.lang.constData();
    }
}

// Names this machine knows are built into every glibc ("C", "POSIX") or shipped with it ("C.UTF-8"); the unknown
// ones exist nowhere.
TEST(LocaleEnvironment, ProbesAcceptKnownNamesAndLeaveTheProcessLocaleAlone)
{
    // Snapshot taken before the first probe; every case is compared against it.
    const LocaleState before;
    struct Case
    {
        QString name;
        bool supported;
    };
    const Case cases[] = {
        {u"C"_s, true},
        {u"POSIX"_s, true},
        {u"C.UTF-8"_s, true},
        {u"xx_YY.UTF-8"_s, false},
        {u"C.NO-SUCH-CODESET"_s, false},
        {u"../../../etc/passwd"_s, false},
        // The C library would read only up to the NUL and accept "C".
        {u"C\0junk"_s, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isSupportedCTypeLocale(c.name), c.supported) << c.name.toStdString();
        // Checked after every probe rather than once at the end, so a failure names the probe that
        // changed the locale.
        EXPECT_EQ(LocaleState(), before) << c.name.toStdString();
    }
}

TEST(LocaleEnvironment, GivesLangThenCTypeThenNothing)
{
    const LocaleState before;
    struct Case
    {
        QString identifier;
        QString encoding;
        Environment expected;
    };
    // Traced: C with UTF-8 yields LANG=C.UTF-8; the unknown xx_YY yields only LC_CTYPE, set to
    // C.UTF-8; an unknown codeset yields nullopt, even for C.
    const Case cases[] = {
        {u"C"_s, u"UTF-8"_s, QMap<QString, QString>{{u"LANG"_s, u"C.UTF-8"_s}}},
        {u"xx_YY"_s, u"C.UTF-8"_s, QMap<QString, QString>{{u"LC_CTYPE"_s, u"C.UTF-8"_s}}},
        {u"xx_YY"_s, u"NO-SUCH-CODESET"_s, std::nullopt},
        {u"C"_s, u"NO-SUCH-CODESET"_s, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(localeEnvironment(c.identifier, c.encoding), c.expected)
            << c.identifier.toStdString() << " " << c.encoding.toStdString();
        EXPECT_EQ(LocaleState(), before) << c.identifier.toStdString() << " " << c.encoding.toStdString();
    }
}
