#pragma once

// Palettes the colour tests run over: the light one of the Fusion style and dark ones as desktops ship them, one
// of which (grey buttons on a grey window, dim disabled text) is where fixed colours lost their contrast.

#include <QImage>
#include <QPalette>
#include <QRect>

#include <functional>
#include <vector>

namespace tarn::test {

struct NamedPalette
{
    const char *name;
    QPalette palette;
};

std::vector<NamedPalette> lightAndDarkPalettes();

// Runs `check` with each of them as the application's palette (the change's events handled), then puts the
// application's palette back.
void underEachPalette(const std::function<void(const NamedPalette &)> &check);

// The highest contrast to `background` of any pixel in `area` of the drawing: what a reader sees of a text or an
// image drawn there (its edges are blended with the background, its core is not).
double strongestContrast(const QImage &drawing, const QRect &area, const QColor &background);

} // namespace tarn::test
