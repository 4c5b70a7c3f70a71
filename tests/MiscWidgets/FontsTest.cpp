/*
 * Tests the font helpers. sortedUniqueFamilyNames drops repeated and canonically equal names,
 * keeping the first, and orders the rest by code point with case counted. fixedPitchFontFamilies
 * returns one list, built once, that is already in that order and holds only fixed-pitch families.
 * fixedPitchFont takes the system fixed font's family at the size asked, and lineAscent matches
 * QFontMetricsF's ascent.
 */
#include "MiscWidgets/Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace tarn;

TEST(FontHelpers, FamilyNamesAreUniqueAndInCodePointOrder)
{
    struct Case
    {
        const char *name;
        QStringList families;
        QStringList expected;
    };
    const QString composedE = QStringLiteral("Caf\u00e9 Mono");
    const QString decomposedE = QStringLiteral("Cafe\u0301 Mono");
    const QString emoji = QString::fromUcs4(U"\U0001F600 Mono"); // a surrogate pair in UTF-16
    // U+E000 is a single UTF-16 unit, while the emoji starts with a high surrogate in
    // 0xD800–0xDBFF. Comparing UTF-16 units would therefore put the emoji first, and the expected
    // list puts it second.
    const QString privateUse = QStringLiteral("\uE000 Mono");    // below it by code point, above it in UTF-16
    const Case cases[] = {
        {"repeats keep one entry", {QStringLiteral("Mono"), QStringLiteral("Code"), QStringLiteral("Mono")},
         {QStringLiteral("Code"), QStringLiteral("Mono")}},
        {"upper case before lower case", {QStringLiteral("menlo"), QStringLiteral("Menlo"), QStringLiteral("Andale")},
         {QStringLiteral("Andale"), QStringLiteral("Menlo"), QStringLiteral("menlo")}},
        {"canonically equal names are one, the first stays", {decomposedE, QStringLiteral("Cafe"), composedE},
         {QStringLiteral("Cafe"), decomposedE}},
        {"code points, not UTF-16 units", {emoji, privateUse}, {privateUse, emoji}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sortedUniqueFamilyNames(c.families), c.expected);
    }
}

TEST(FontHelpers, InstalledFixedPitchFamilies)
{
    const QStringList &families = fixedPitchFontFamilies();
    // Sorting and deduplicating the installed list again must change nothing, so it already comes
    // back ordered and unique.
    EXPECT_EQ(sortedUniqueFamilyNames(families), families);
    for (const QString &family : families)
        EXPECT_TRUE(QFontDatabase::isFixedPitch(family)) << family.toStdString();
    // Built once: the same list object every time.
    EXPECT_EQ(&fixedPitchFontFamilies(), &families);

    const QStringList all = QFontDatabase::families();
    // This is checked only where that family is installed. The monospaced face must be listed and
    // its proportional sibling must not.
    if (all.contains(QStringLiteral("DejaVu Sans Mono"))) {
        EXPECT_TRUE(families.contains(QStringLiteral("DejaVu Sans Mono")));
        EXPECT_FALSE(families.contains(QStringLiteral("DejaVu Sans")));
    }
}

TEST(FontHelpers, FixedPitchFontAtASizeAndItsAscent)
{
    const QFont font = fixedPitchFont(17.5);
    EXPECT_EQ(font.pointSizeF(), 17.5);
    EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_GT(lineAscent(font), 0.0);
    EXPECT_EQ(lineAscent(font), QFontMetricsF(font).ascent());
    // A 9-point font must rise less than the 17.5-point one, so the ascent follows the size.
    EXPECT_LT(lineAscent(fixedPitchFont(9)), lineAscent(font));
}
