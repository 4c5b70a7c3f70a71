#include "MiscWidgets/ColorConversion.h"

namespace tarn {

QColor toQColor(const Color &color)
{
    // Components are in [0, 1] already, so this never becomes an extended-range colour.
    const Color::RGBAComponents rgba = color.rgbaComponents();
    return QColor::fromRgbF(float(rgba.red), float(rgba.green), float(rgba.blue), float(rgba.alpha));
}

} // namespace tarn
