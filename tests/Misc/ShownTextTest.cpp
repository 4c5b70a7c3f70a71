#include "Misc/ShownText.h"

#include "ConversionCases.h"

#include <gtest/gtest.h>

using namespace tarn;
using tarn::test::Conversion;
using tarn::test::expectConversions;

TEST(ShownText, WritesWhatWouldHideOrReorderTextAsItsCodePoint)
{
    expectConversions([](const QString &text) { return shownText(text); },
                      {
                          {u"web prod"_qs, u"web prod"_qs},
                          // Controls, C0 and C1, and the line and paragraph separators.
                          {u"tab\there"_qs, u"tab<U+0009>here"_qs},
                          {u"two\nlines"_qs, u"two<U+000A>lines"_qs},
                          {u"crlf\r\n"_qs, u"crlf<U+000D><U+000A>"_qs},
                          {u"nul\u0000"_qs, u"nul<U+0000>"_qs},
                          {u"del\u007f"_qs, u"del<U+007F>"_qs},
                          {u"next\u0085line"_qs, u"next<U+0085>line"_qs},
                          {u"line\u2028sep"_qs, u"line<U+2028>sep"_qs},
                          {u"para\u2029sep"_qs, u"para<U+2029>sep"_qs},
                          // Everything that reorders: overrides, embeddings, isolates, and the marks used alone.
                          {u"u\u202eb@[::1] : 22"_qs, u"u<U+202E>b@[::1] : 22"_qs},
                          {u"evil \u202egpj.exe"_qs, u"evil <U+202E>gpj.exe"_qs},
                          {u"\u202dltr\u202c"_qs, u"<U+202D>ltr<U+202C>"_qs},
                          {u"\u202aa\u202bb"_qs, u"<U+202A>a<U+202B>b"_qs},
                          {u"\u2066a\u2067b\u2068c\u2069"_qs, u"<U+2066>a<U+2067>b<U+2068>c<U+2069>"_qs},
                          {u"a\u200eb\u200fc\u061cd"_qs, u"a<U+200E>b<U+200F>c<U+061C>d"_qs},
                          {u"swap\u206a"_qs, u"swap<U+206A>"_qs},
                          {u"\ufff9hidden\ufffb"_qs, u"<U+FFF9>hidden<U+FFFB>"_qs},
                          // Letters of any script, accents and pictographs beyond the BMP are text, not markup.
                          {u"שרת ראשי"_qs, u"שרת ראשי"_qs},
                          {u"café 🚇"_qs, u"café 🚇"_qs},
                          // The format characters that ordinary writing needs stay as they are: ZWNJ inside a
                          // Persian word, ZWJ in an emoji sequence, the tag characters of a subdivision flag, the
                          // soft hyphen, the word joiner and the zero-width space that Thai uses between words.
                          {u"می\u200cخواهم"_qs, u"می\u200cخواهم"_qs},
                          {u"👩\u200d💻"_qs, u"👩\u200d💻"_qs},
                          {u"🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"_qs,
                           u"🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"_qs},
                          {u"hyphen\u00adated"_qs, u"hyphen\u00adated"_qs},
                          {u"word\u2060joiner"_qs, u"word\u2060joiner"_qs},
                          {u"ภาษา\u200bไทย"_qs, u"ภาษา\u200bไทย"_qs},
                      });
}

// ssh's lines come with their line ends: the lines stay lines, and what is inside each is shown as above.
TEST(ShownText, LinesLoseTheirEndsAndKeepTheirBreaks)
{
    expectConversions([](const QString &text) { return shownLines(text); },
                      {
                          {u"Host key verification failed.\r\n"_qs, u"Host key verification failed."_qs},
                          {u"one\r\ntwo\nthree\rfour"_qs, u"one\ntwo\nthree\nfour"_qs},
                          {u"\r\n\nlate\n\n"_qs, u"late"_qs},
                          {u"kept\n\nblank"_qs, u"kept\n\nblank"_qs},
                          {u"tab\tand \u202eRLO\r\n"_qs, u"tab<U+0009>and <U+202E>RLO"_qs},
                          {u""_qs, u""_qs},
                      });
}

TEST(ShownText, AnIsolatedFieldCarriesItsOwnDirectionOnly)
{
    const QString field = isolatedText(u"א\u202e");
    EXPECT_EQ(field, u"\u2068א<U+202E>\u2069"_qs);
    // Whatever the field holds, it opens and closes exactly one isolate: nothing inside can close it early.
    EXPECT_EQ(isolatedText(u"a\u2069b").count(QChar(0x2069)), 1);
}
