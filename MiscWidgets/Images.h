#pragma once

#include <QColor>
#include <QImage>

namespace tarn {

// Paints `color` over the image where it is opaque, keeping each pixel's alpha: transparent pixels stay
// transparent. Images without an alpha channel turn wholly into the colour.
void tint(QImage &image, const QColor &color);
QImage tinted(const QImage &image, const QColor &color);

} // namespace tarn
