/*
 * Tints images by filling them with a colour in SourceAtop mode, which keeps each destination
 * pixel's alpha. Indexed and monochrome images are first converted to premultiplied ARGB.
 */
#include "MiscWidgets/Images.h"

#include <QPainter>

namespace tarn {

namespace {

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
    // Device-independent size covers the whole image in the painter's logical coordinates even
    // when its device pixel ratio is above 1.
    painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), color);
}

QImage tinted(const QImage &image, const QColor &color)
{
    QImage copy = image.copy();
    tint(copy, color);
    return copy;
}

} // namespace tarn
