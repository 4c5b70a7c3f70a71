#pragma once

#include "Misc/Color.h"

#include <QColor>

namespace tarn {

// The colour for painting; a grey becomes the RGB colour of its level.
QColor toQColor(const Color &color);

} // namespace tarn
