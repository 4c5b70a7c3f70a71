#include "MiscWidgets/Contrast.h"

#include "Misc/Color.h"

#include <algorithm>

namespace tarn {

namespace {

QColor mixed(const QColor &from, const QColor &to, double amount)
{
    const auto blend = [amount](double a, double b) { return a + (b - a) * amount; };
    QColor color = QColor::fromRgbF(float(blend(from.redF(), to.redF())), float(blend(from.greenF(), to.greenF())),
                                    float(blend(from.blueF(), to.blueF())));
    color.setAlphaF(from.alphaF());
    return color;
}

} // namespace

double relativeLuminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return relativeLuminance(rgb.redF(), rgb.greenF(), rgb.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableColor(const QColor &wanted, const QColor &background, double minimum)
{
    if (wanted.alphaF() >= 1 && contrastRatio(wanted, background) >= minimum)
        return wanted;
    // A translucent colour as it shows, blended over the background.
    QColor opaque = wanted.alphaF() < 1 ? mixed(background, wanted, wanted.alphaF()) : wanted;
    opaque.setAlphaF(1);
    if (contrastRatio(opaque, background) >= minimum)
        return opaque;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    const QColor towards = contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
    // The luminance moves one way along the mix: the smallest share of the far end that is enough.
    double low = 0;
    double high = 1;
    for (int step = 0; step < 24; ++step) {
        const double middle = (low + high) / 2;
        (contrastRatio(mixed(opaque, towards, middle), background) >= minimum ? high : low) = middle;
    }
    // Painted, a colour has eight bits a channel: the rounded colour must still be enough.
    QColor painted = QColor::fromRgb(mixed(opaque, towards, high).rgb());
    while (contrastRatio(painted, background) < minimum && high < 1) {
        high = std::min(1.0, high + 1.0 / 512);
        painted = QColor::fromRgb(mixed(opaque, towards, high).rgb());
    }
    return painted;
}

} // namespace tarn
