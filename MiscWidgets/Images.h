#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

namespace tarn {

// Paints `color` over the image where it is opaque, keeping each pixel's alpha: transparent pixels stay
// transparent. Images without an alpha channel turn wholly into the colour.
void tint(QImage &image, const QColor &color);
QImage tinted(const QImage &image, const QColor &color);

// The image turned by `degrees` (clockwise on the screen) about its centre, on a transparent image just large
// enough to hold the whole turned rectangle: a 20 x 10 image turned by 90 degrees is 10 x 20.
QImage rotated(const QImage &image, qreal degrees);

// Draws the text (wrapped at the image's width) centred into the image and gives the image itself.
QImage &drawingCenteredText(QImage &image, const QString &text, const QFont &font, const QColor &color);

} // namespace tarn
