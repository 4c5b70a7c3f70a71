#include "MiscWidgets/ColorConversion.h"
#include "MiscWidgets/Images.h"

#include <QFontDatabase>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

// Left half opaque red, right half transparent, one half-transparent pixel in the corner.
QImage iconFixture(QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(8, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixelColor(x, y, QColor(255, 0, 0));
    image.setPixelColor(7, 3, QColor(255, 0, 0, 128));
    return image.convertToFormat(format);
}

} // namespace

TEST(ImageHelpers, TintColoursOpaquePixelsAndKeepsTransparentOnesTransparent)
{
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        SCOPED_TRACE(format);
        QImage image = iconFixture(format);
        tint(image, QColor(0, 0, 255));
        EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 255));
        EXPECT_EQ(image.pixelColor(3, 3), QColor(0, 0, 255));
        EXPECT_EQ(image.pixelColor(4, 0).alpha(), 0);
        EXPECT_EQ(image.pixelColor(6, 2).alpha(), 0);
        const QColor half = image.pixelColor(7, 3);
        EXPECT_NEAR(half.alpha(), 128, 1);
        EXPECT_EQ(half.red(), 0);
        EXPECT_GT(half.blue(), 250);
    }
}

TEST(ImageHelpers, TintedLeavesTheOriginalAlone)
{
    const QImage original = iconFixture();
    const QImage copy = tinted(original, QColor(0, 255, 0));
    EXPECT_EQ(original, iconFixture());
    EXPECT_EQ(copy.pixelColor(1, 1), QColor(0, 255, 0));
    EXPECT_EQ(copy.pixelColor(5, 1).alpha(), 0);

    // An image with a colour table is painted too (as ARGB).
    QImage indexed = iconFixture().convertToFormat(QImage::Format_Indexed8);
    tint(indexed, QColor(0, 255, 0));
    EXPECT_EQ(indexed.pixelColor(1, 1), QColor(0, 255, 0));
    EXPECT_EQ(indexed.pixelColor(5, 1).alpha(), 0);
}

TEST(ImageHelpers, TextIsDrawnCentred)
{
    QImage image(240, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(24);
    QImage &result = drawingCenteredText(image, QStringLiteral("HIH"), font, Qt::black);
    EXPECT_EQ(&result, &image);

    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0)
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty()) << "no text was drawn";
    // "HIH" is symmetric, so its ink sits in the middle up to the rounding of glyph positions.
    EXPECT_NEAR(ink.center().x(), image.width() / 2.0, 3.0);
    // The measured box holds ascent and descent, so the capitals sit a little above the middle.
    EXPECT_LT(ink.center().y(), image.height() / 2.0 + 3.0);
    EXPECT_GT(ink.top(), 0);
    EXPECT_LT(ink.bottom(), image.height() - 1);
}

TEST(ImageHelpers, ColoursConvertForPainting)
{
    EXPECT_EQ(toQColor(Color::alertRed()), QColor(221, 76, 79));
    // A plain RGB colour (QColor compares its kind too), never the extended kind out-of-range floats would make.
    EXPECT_EQ(toQColor(Color::alertRed()), toQColor(Color::alertRed()).toRgb());
    EXPECT_EQ(toQColor(Color::fromHexValue(0x017CFF, 1)), QColor(0x01, 0x7C, 0xFF));
    EXPECT_EQ(toQColor(tarn::softOrange()), QColor(250, 154, 79));
    const QColor grey = toQColor(Color::colorFromWhite(0.5, 0.25));
    // QColor keeps 16 bits a channel.
    const double step = 1.0 / 65535;
    EXPECT_NEAR(grey.redF(), 0.5, step);
    EXPECT_NEAR(grey.greenF(), 0.5, step);
    EXPECT_NEAR(grey.blueF(), 0.5, step);
    EXPECT_NEAR(grey.alphaF(), 0.25, step);
}

TEST(ImageHelpers, RotatedHoldsTheWholeTurnedRectangleWithTheContentTurned)
{
    // 20 x 10: the left half red, the right half blue.
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            image.setPixelColor(x, y, Qt::red);

    struct Case
    {
        qreal degrees;
        QSize size;
        QPoint red;
        QPoint blue;
    };
    const Case cases[] = {
        {0, {20, 10}, {2, 5}, {17, 5}},
        // Clockwise on the screen: the left half goes to the top.
        {90, {10, 20}, {5, 2}, {5, 17}},
        {-90, {10, 20}, {5, 17}, {5, 2}},
        {180, {20, 10}, {17, 5}, {2, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.degrees);
        const QImage turned = rotated(image, c.degrees);
        EXPECT_EQ(turned.size(), c.size);
        EXPECT_EQ(turned.pixelColor(c.red), QColor(Qt::red));
        EXPECT_EQ(turned.pixelColor(c.blue), QColor(Qt::blue));
    }

    // At 45 degrees the bounds of the turned rectangle are (20 + 10) / sqrt(2) on each side, about 21.2.
    const QImage turned = rotated(image, 45);
    EXPECT_EQ(turned.size(), QSize(22, 22));
    EXPECT_EQ(turned.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(turned.pixelColor(11, 11).alpha(), 255);
    // All 200 pixels are there, none cut off at an edge (smoothing spreads the edges by a fraction of a pixel).
    qreal coverage = 0;
    for (int y = 0; y < turned.height(); ++y)
        for (int x = 0; x < turned.width(); ++x)
            coverage += turned.pixelColor(x, y).alphaF();
    EXPECT_GE(coverage, 199);
    EXPECT_LE(coverage, 230);
}
