#include "MiscWidgets/Images.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tarn {

namespace {

constexpr int textFlags = Qt::TextWordWrap;

// QPainter cannot paint on images with a colour table.
void makePaintable(QImage &image)
{
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
        break;
    default:
        break;
    }
}

} // namespace

void tint(QImage &image, const QColor &color)
{
    if (image.isNull())
        return;
    makePaintable(image);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), color);
}

QImage tinted(const QImage &image, const QColor &color)
{
    QImage copy = image.copy();
    tint(copy, color);
    return copy;
}

QImage &drawingCenteredText(QImage &image, const QString &text, const QFont &font, const QColor &color)
{
    if (image.isNull())
        return image;
    makePaintable(image);
    const QSizeF size = image.deviceIndependentSize();
    const QRectF measured = QFontMetricsF(font, &image).boundingRect(QRectF(QPointF(0, 0), size), textFlags, text);
    const QRectF box((size.width() - measured.width()) * 0.5, (size.height() - measured.height()) * 0.5,
                     measured.width(), measured.height());
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, textFlags, text);
    return image;
}

} // namespace tarn
