#include "MiscWidgets/ColorConversion.h"
#include "MiscWidgets/Images.h"
#include "MiscWidgets/PaintedIcon.h"

#include <QPainter>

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

// A painted icon keeps what it drew at each size in device pixels: every size and pixel ratio, drawn again or not,
// looks as the drawing does when made there directly, and a painter that scales gets the drawing itself.
TEST(PaintedIcons, EachSizeAndPixelRatioLooksAsTheDrawingItself)
{
    // A ring and a diagonal on a 12-unit grid: a mark drawn at another size and stretched differs at the edges.
    const auto draw = [](QPainter &painter) {
        painter.setPen(QPen(Qt::darkGreen, 1.4));
        painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        painter.drawLine(QPointF(2, 10), QPointF(10, 2));
    };
    const QIcon icon = paintedIcon(draw, 12, {QSize(12, 12)});
    const auto blank = [](int pixels, qreal ratio) {
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        return image;
    };
    const struct
    {
        int size;
        qreal ratio;
        qreal scale;
    } cases[] = {{12, 1, 1}, {24, 1, 1}, {12, 2, 1}, {12, 1, 1}, {16, 1, 1.5}, {24, 1, 1}, {12, 2, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " at " << c.ratio << ", scaled " << c.scale);
        const int pixels = int(c.size * c.ratio * c.scale) + 6;
        QImage shown = blank(pixels, c.ratio);
        QImage drawn = blank(pixels, c.ratio);
        {
            QPainter painter(&shown);
            painter.scale(c.scale, c.scale);
            icon.paint(&painter, QRect(2, 2, c.size, c.size));
        }
        {
            QPainter painter(&drawn);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(c.scale, c.scale);
            painter.translate(2, 2);
            painter.scale(c.size / 12.0, c.size / 12.0);
            draw(painter);
        }
        int worst = 0;
        for (int y = 0; y < pixels; ++y) {
            for (int x = 0; x < pixels; ++x) {
                const QColor a = shown.pixelColor(x, y);
                const QColor b = drawn.pixelColor(x, y);
                worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                  std::abs(a.blue() - b.blue())});
            }
        }
        EXPECT_LE(worst, 3);
    }
    // Asked for a pixmap, it draws one of the size asked.
    const QImage pixmap = icon.pixmap(QSize(10, 10)).toImage();
    EXPECT_EQ(pixmap.size(), QSize(10, 10));
}
