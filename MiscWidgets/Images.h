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

// Draws the text (wrapped at the image's width) centred into the image and gives the image itself.
QImage &drawingCenteredText(QImage &image, const QString &text, const QFont &font, const QColor &color);

} // namespace tarn
