#pragma once

#include <QIcon>

#include <functional>

class QPainter;

namespace tarn {

// An icon drawn by `draw` on a square grid `grid` units wide, scaled to whatever size and device pixel ratio it is
// shown at, so it stays sharp where a bitmap would blur. `sizes` are the sizes it says it has.
QIcon paintedIcon(std::function<void(QPainter &)> draw, qreal grid, QList<QSize> sizes);

} // namespace tarn
