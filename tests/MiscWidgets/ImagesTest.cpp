#include "MiscWidgets/ColorConversion.h"
#include "MiscWidgets/Images.h"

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
