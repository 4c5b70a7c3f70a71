/*
 * Checks CharacterSet as a set of Unicode scalars. The ASCII letter builders are compared with a
 * scan of the first 256 code points. Searches over UTF-16 text must match whole scalars, so a
 * surrogate pair counts as the one scalar it encodes and a lone surrogate counts only as itself.
 */
#include "Misc/CharacterSet.h"

#include <QString>

#include <gtest/gtest.h>

using namespace tarn;

TEST(CharacterSet, ASCIILetterSets)
{
    const CharacterSet lower = lowercaseASCIILetters();
    const CharacterSet upper = uppercaseASCIILetters();
    const CharacterSet letters = asciiLetters();
    EXPECT_EQ(lower.count(), 26);
    EXPECT_EQ(upper.count(), 26);
    EXPECT_EQ(letters.count(), 52);
    // Scanning all of 0 to 0xFF also catches stray members just outside the letter ranges, such as
    // '@', '[', '`' and '{'.
    for (char32_t c = 0; c < 0x100; ++c) {
        const bool isLower = c >= U'a' && c <= U'z';
        const bool isUpper = c >= U'A' && c <= U'Z';
        EXPECT_EQ(lower.contains(c), isLower) << int(c);
        EXPECT_EQ(upper.contains(c), isUpper) << int(c);
        EXPECT_EQ(letters.contains(c), isLower || isUpper) << int(c);
    }
    // The full letter set must equal the union of the two case sets, not merely have the same
    // count.
    EXPECT_EQ(letters, lower.united(upper));
}

TEST(CharacterSet, FindsMembersByScalarNotByUTF16Unit)
{
    const CharacterSet set{U'\U0001F600', U';'};
    // Indices are in UTF-16 units: ';' at unit 2 comes before the two-unit scalar, so 2 is
    // returned.
    EXPECT_EQ(set.indexOfFirstMember(u"ab;\U0001F600"), 2);
    // Here the scalar's pair starts at unit 1, ahead of ';' at unit 3, so the match is reported at
    // the pair's first unit.
    EXPECT_EQ(set.indexOfFirstMember(u"a\U0001F600;"), 1);
    // A neighbouring scalar shares the leading surrogate with the member, so a match by code unit
    // would wrongly succeed here.
    EXPECT_EQ(set.indexOfFirstMember(u"\U0001F601x"), -1);
    EXPECT_EQ(set.indexOfFirstMember(u""), -1);
    // Half of a pair is not the scalar the pair encodes.
    const QString loneHigh(QChar(0xD83D));
    EXPECT_FALSE(set.intersects(loneHigh));
    EXPECT_TRUE(CharacterSet{U'\xD83D'}.intersects(loneHigh));
    EXPECT_FALSE(CharacterSet{U'\xD83D'}.intersects(u"\U0001F600"));
}
