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
                          {u"tab\there"_qs, u"tab<U+0009>here"_qs},
                          {u"two\nlines"_qs, u"two<U+000A>lines"_qs},
                          {u"u\u202eb@[::1] : 22"_qs, u"u<U+202E>b@[::1] : 22"_qs},
                          {u"evil \u202egpj.exe"_qs, u"evil <U+202E>gpj.exe"_qs},
                          {u"zero\u200bwidth"_qs, u"zero<U+200B>width"_qs},
                          {u"line\u2028sep"_qs, u"line<U+2028>sep"_qs},
                          {u"nul\u0000"_qs, u"nul<U+0000>"_qs},
                          {u"del\u007f"_qs, u"del<U+007F>"_qs},
                          // Letters of any script, accents and pictographs beyond the BMP are text, not markup.
                          {u"שרת ראשי"_qs, u"שרת ראשי"_qs},
                          {u"café 🚇"_qs, u"café 🚇"_qs},
                          {u"tag\U000E0041"_qs, u"tag<U+E0041>"_qs},
                      });
}

TEST(ShownText, AnIsolatedFieldCarriesItsOwnDirectionOnly)
{
    const QString field = isolatedText(u"א\u202e");
    EXPECT_EQ(field, u"\u2068א<U+202E>\u2069"_qs);
    // Whatever the field holds, it opens and closes exactly one isolate: nothing inside can close it early.
    EXPECT_EQ(isolatedText(u"a\u2069b").count(QChar(0x2069)), 1);
}
