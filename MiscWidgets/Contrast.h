#pragma once

#include <QColor>

namespace tarn {

// The contrast of two opaque colours as WCAG 2 measures it: (L1 + 0.05) / (L2 + 0.05) of their relative
// luminances, from 1 (the same) to 21 (black on white). Body text wants 4.5, icons and large text 3.
double relativeLuminance(const QColor &color);
double contrastRatio(const QColor &a, const QColor &b);

inline constexpr double textContrast = 4.5;
inline constexpr double iconContrast = 3.0;

// `wanted` where it stands out from `background` by at least `minimum`; otherwise the least change of it towards
// black or white (whichever stands out more from the background) that does. A translucent `wanted` counts as it
// shows over the background, and the answer is then that opaque colour (or its change).
QColor readableColor(const QColor &wanted, const QColor &background, double minimum);

} // namespace tarn
