/*
 * Checks contrastRatio against the WCAG contrast ratio, (L1 + 0.05) / (L2 + 0.05) of relative
 * luminances: black on white is 1.05 / 0.05 = 21, and a colour on itself is 1. Each case is
 * checked in both argument orders. readableColor is checked to return an opaque colour that meets
 * the minimum. It returns the wanted colour unchanged when that already suffices, and otherwise
 * one that lands less than 0.1 above the minimum, so it moves no further than needed.
 */
#include "MiscWidgets/Contrast.h"

#include <gtest/gtest.h>

using namespace tarn;

TEST(ContrastTest, RatiosAreTheWcagOnes)
{
    struct Case
    {
        QColor a, b;
        double ratio;
    };
    // The measured pairs are checked to within 0.01, since the expected ratios are rounded to two
    // decimals.
    const Case cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        // The colours the desktop check measured: the Save title on a dark button, the tag image on a dark pane.
        {QColor(0x01, 0x7c, 0xff), QColor(0x5b, 0x5b, 0x5e), 1.72},
        {QColor(0x70, 0x70, 0x70), QColor(0x3d, 0x3d, 0x3d), 2.19},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a.name().toStdString() + " on " + c.b.name().toStdString());
        EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01);
        // Swapped arguments must give the same ratio, since the lighter luminance always goes on
        // top.
        EXPECT_NEAR(contrastRatio(c.b, c.a), c.ratio, 0.01);
    }
}

TEST(ContrastTest, AReadableColourStaysAndAnUnreadableOneMovesJustFarEnough)
{
    struct Case
    {
        const char *what;
        QColor wanted, background;
        double minimum;
        bool kept;
    };
    // textContrast and iconContrast are the two minimums in use. The cases include equal colours
    // (black on black), a wanted colour with alpha 128 judged as the grey it shows over white, and
    // a background of mid lightness, where neither direction has much room.
    const Case cases[] = {
        {"readable blue on white", QColor(0x01, 0x5c, 0xcc), Qt::white, textContrast, true},
        {"blue on a dark button", QColor(0x01, 0x7c, 0xff), QColor(0x5b, 0x5b, 0x5e), textContrast, false},
        {"grey image on a dark pane", QColor(0x70, 0x70, 0x70), QColor(0x3d, 0x3d, 0x3d), iconContrast, false},
        {"grey header on light grey", QColor(0xbe, 0xbe, 0xbe), QColor(0xef, 0xef, 0xef), textContrast, false},
        {"black on black", Qt::black, Qt::black, textContrast, false},
        {"half-transparent black on white counts as the grey it shows", QColor(0, 0, 0, 128), Qt::white, textContrast,
         false},
        {"a mid grey background still gets there", QColor(0x80, 0x80, 0x80), QColor(0x77, 0x77, 0x77), textContrast,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QColor shown = readableColor(c.wanted, c.background, c.minimum);
        // Always opaque, even when the wanted colour was half transparent.
        EXPECT_EQ(shown.alpha(), 255);
        EXPECT_GE(contrastRatio(shown, c.background), c.minimum);
        if (c.kept) {
            EXPECT_EQ(shown, c.wanted);
        } else {
            // No further than needed: a little less of the change would not do.
            EXPECT_LT(contrastRatio(shown, c.background), c.minimum + 0.1);
        }
    }
}
