#include "MiscWidgets/ElidedLines.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

QImage blank()
{
    QImage image(320, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// How many pixels of the two images differ by more than a rounding.
int differingPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())})
                > 8)
                ++count;
        }
    }
    return count;
}

} // namespace

// Every text, font and width draws as drawText() of the elided text does, whether the line was kept from an earlier
// draw or not: a line kept for one width or font is never drawn at another.
TEST(ElidedLines, EachTextFontAndWidthDrawsAsDrawTextOfItsElidedText)
{
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QString host = QStringLiteral("deploy@bastion.eu-west.example.org:2222");
    const struct
    {
        QString text;
        bool bold;
        int width;
    } cases[] = {
        {host, false, 300}, {host, false, 90}, {host, true, 90}, {host, false, 300},
        {QStringLiteral("web, db, staging"), false, 300}, {host, true, 90}, {host, false, 40}, {host, false, 90},
    };
    ElidedLines lines;
    for (const auto &c : cases) {
        const QFont font = c.bold ? bold : QApplication::font();
        // As high as the font, as the list's rows draw their lines, or higher.
        for (const int height : {QFontMetrics(font).height(), 20}) {
            SCOPED_TRACE(testing::Message() << qPrintable(c.text) << (c.bold ? " bold" : "") << " in " << c.width
                                            << " x " << height);
            const QRect rect(4, 2, c.width, height);
            QImage kept = blank();
            {
                QPainter painter(&kept);
                painter.setFont(font);
                painter.setPen(Qt::black);
                lines.draw(painter, rect, c.text);
            }
            QImage drawn = blank();
            {
                QPainter painter(&drawn);
                painter.setFont(font);
                painter.setPen(Qt::black);
                painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                                 QFontMetrics(font).elidedText(c.text, Qt::ElideRight, c.width));
            }
            EXPECT_NE(differingPixels(drawn, blank()), 0) << "the text shows";
            EXPECT_EQ(differingPixels(kept, drawn), 0);
        }
    }
}
