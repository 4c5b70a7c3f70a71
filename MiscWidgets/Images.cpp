#include "MiscWidgets/Images.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTransform>

#include <cmath>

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

QImage rotated(const QImage &image, qreal degrees)
{
    if (image.isNull())
        return image;
    const QSizeF size = image.deviceIndependentSize();
    const QTransform turn = QTransform().rotate(degrees);
    // Sines and cosines of right angles are not exact: round away the dust before taking whole pixels.
    const QSizeF turned = turn.mapRect(QRectF(QPointF(0, 0), size)).size();
    const auto whole = [](qreal length) { return int(std::ceil(length - 1e-6)); };
    const qreal ratio = image.devicePixelRatio();
    QImage result(QSize(whole(turned.width() * ratio), whole(turned.height() * ratio)),
                  QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(ratio);
    result.fill(Qt::transparent);
    const QSizeF resultSize = result.deviceIndependentSize();
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(resultSize.width() / 2, resultSize.height() / 2);
    painter.rotate(degrees);
    painter.translate(-size.width() / 2, -size.height() / 2);
    painter.drawImage(QPointF(0, 0), image);
    painter.end();
    return result;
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
