/*
 * Builds the palettes the colour tests run over, switches the application through them, and
 * measures how much a drawing stands out from its background. lightAndDarkPalettes gives the
 * Fusion style's standard palette and two dark palettes filled in by darkPalette. underEachPalette
 * installs each of them in turn and then restores the palette that was there before.
 * strongestContrast scans an area of a drawing pixel by pixel through contrastRatio.
 */
#include "Palettes.h"

#include "MiscWidgets/Contrast.h"
#include "TestSupport.h"

#include <QApplication>

#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <memory>

namespace tarn::test {

namespace {

// Sets the same roles in the active, inactive and disabled groups, so a widget looks alike whether
// or not its window has focus; only the text roles change when disabled (dimText, or text darkened
// by QColor::darker(150), its brightness divided by 1.5).
QPalette darkPalette(QColor window, QColor base, QColor button, QColor text, QColor dimText)
{
    // The roles the loop leaves alone, such as Light, Mid and Shadow, keep the shades that Qt
    // derives here from button and window.
    QPalette palette(button, window);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::Base, base);
        // Alternate rows are 10% lighter than the base.
        palette.setColor(group, QPalette::AlternateBase, base.lighter(110));
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::WindowText, disabled ? dimText : text);
        palette.setColor(group, QPalette::Text, disabled ? dimText : text);
        palette.setColor(group, QPalette::ButtonText, disabled ? text.darker(150) : text);
        palette.setColor(group, QPalette::PlaceholderText, dimText);
        palette.setColor(group, QPalette::Highlight, QColor(0x2f, 0x6f, 0xd0));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    return palette;
}

} // namespace

std::vector<NamedPalette> lightAndDarkPalettes()
{
    // The style is made only to read its standard palette, which is returned by value; the
    // unique_ptr deletes the style when the function returns.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return {
        {"Fusion light", fusion->standardPalette()},
        {"dark, grey buttons", darkPalette(QColor(0x3d, 0x3d, 0x3d), QColor(0x3d, 0x3d, 0x3d), QColor(0x5b, 0x5b, 0x5e),
                                           QColor(0xe6, 0xe6, 0xe6), QColor(0x6e, 0x6e, 0x6e))},
        {"dark, black rows", darkPalette(QColor(0x2b, 0x2b, 0x2e), QColor(0x1e, 0x1e, 0x20), QColor(0x3a, 0x3a, 0x3e),
                                         QColor(0xe8, 0xe8, 0xea), QColor(0x5a, 0x5a, 0x60))},
    };
}

void underEachPalette(const std::function<void(const NamedPalette &)> &check)
{
    // Kept so that the palette in force before the first check comes back after the last one.
    const QPalette before = QApplication::palette();
    for (const NamedPalette &palette : lightAndDarkPalettes()) {
        QApplication::setPalette(palette.palette);
        // The palette-change events are handled before `check` draws or reads colours.
        processEvents();
        check(palette);
    }
    QApplication::setPalette(before);
    processEvents();
}

double strongestContrast(const QImage &drawing, const QRect &area, const QColor &background)
{
    // Starts at 1, so an empty area, or one that lies wholly outside the drawing, reports 1.
    double strongest = 1;
    // Clipped so that pixelColor stays inside the image: an area at (-5,-5) of size 10×10 on a
    // 100×100 drawing scans the 25 pixels from (0,0) to (4,4); QRect's right and bottom are
    // inclusive, hence the <= bounds.
    const QRect inside = area.intersected(drawing.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            strongest = std::max(strongest, contrastRatio(drawing.pixelColor(x, y), background));
    }
    return strongest;
}

} // namespace tarn::test
