#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tarn {

// A colour value: red, green, blue and alpha in [0, 1], or a grey (white and alpha) when built as one. Every
// constructor clamps its components (a NaN becomes 0), so arithmetic may hand over values out of range.
// A grey keeps only two components: its RGBA is (w, w, w, a), but on purpose it has no HSBA (all zeros), so its
// lightened, darkened, complementary and scheme colours are transparent black.
class Color
{
public:
    enum class ColorScheme { analagous, monochromatic, triad, complementary };
    enum class ColorFormulation { rgba, hsba, lab, cmyk };
    enum class ColorDistance { cie76, cie94, cie2000 };
    enum class ColorComparison { darkness, lightness, desaturated, saturated, red, green, blue };

    // The case of one of the four enumerations with that raw value; none for a value outside its cases.
    template <typename Enumeration>
    static constexpr std::optional<Enumeration> fromRawValue(int rawValue)
    {
        if (rawValue < 0 || rawValue >= caseCount(Enumeration{}))
            return std::nullopt;
        return static_cast<Enumeration>(rawValue);
    }

    struct RGBAComponents { double red, green, blue, alpha; };
    struct HSBAComponents { double hue, saturation, brightness, alpha; };
    struct XYZComponents { double x, y, z, alpha; };
    struct LABComponents { double l, a, b, alpha; };
    struct CMYKComponents { double cyan, magenta, yellow, black; };

    // Opaque black in the RGB model.
    constexpr Color() = default;

    static Color colorFromRGBA(double red, double green, double blue, double alpha);
    // The hue is a fraction of a full turn.
    static Color colorFromHSBA(double hue, double saturation, double brightness, double alpha);
    static Color colorFromLAB(double l, double a, double b, double alpha);
    static Color colorFromCMYK(double cyan, double magenta, double yellow, double black);
    static Color colorFromWhite(double white, double alpha);
    // Bits 16-23 are red, 8-15 green, 0-7 blue; the bits above are ignored.
    static Color fromHexValue(std::int64_t hexValue, double alpha);
    // Every "#" removed, then a hexadecimal number read from the start (white space and "0x" skipped); text that
    // holds none gives black.
    static Color fromHexString(const QString &hexString, double alpha);

    // The colour of invalid input and of critical log lines.
    static Color alertRed();
    static Color blackColor() { return colorFromWhite(0, 1); }
    static Color whiteColor() { return colorFromWhite(1, 1); }

    bool isGrey() const { return m_grey; }
    int componentCount() const { return m_grey ? 2 : 4; }

    RGBAComponents rgbaComponents() const;
    HSBAComponents hsbaComponents() const;
    XYZComponents xyzComponents() const;
    LABComponents labComponents() const;
    CMYKComponents cmykComponents() const;
    // "#rrggbb" in lower case; alpha is not written.
    QString hexString() const;

    double red() const { return rgbaComponents().red; }
    double green() const { return rgbaComponents().green; }
    double blue() const { return rgbaComponents().blue; }
    double alpha() const { return rgbaComponents().alpha; }
    double hue() const { return hsbaComponents().hue; }
    double saturation() const { return hsbaComponents().saturation; }
    double brightness() const { return hsbaComponents().brightness; }
    double labL() const { return labComponents().l; }
    double labA() const { return labComponents().a; }
    double labB() const { return labComponents().b; }
    double cyan() const { return cmykComponents().cyan; }
    double magenta() const { return cmykComponents().magenta; }
    double yellow() const { return cmykComponents().yellow; }
    double black() const { return cmykComponents().black; }

    // Euclidean distance of red, green and blue in single precision; the alpha difference when those agree.
    double rgbDistance(const Color &other) const;
    Color lightened(double fraction) const;
    Color darkened(double fraction) const;
    // Black on light colours, white on dark ones.
    Color blackOrWhiteContrastingColor() const;
    Color complementaryColor() const;
    std::array<Color, 4> colorScheme(ColorScheme type) const;

    // Components as stored: the same model (RGB or grey) and the same numbers.
    friend bool operator==(const Color &, const Color &) = default;

private:
    static constexpr int caseCount(ColorScheme) { return 4; }
    static constexpr int caseCount(ColorFormulation) { return 4; }
    static constexpr int caseCount(ColorDistance) { return 3; }
    static constexpr int caseCount(ColorComparison) { return 7; }

    // For a grey, m_red holds the white level and green and blue are unused.
    double m_red = 0;
    double m_green = 0;
    double m_blue = 0;
    double m_alpha = 1;
    bool m_grey = false;
};

// The palette of constant colours: 96 colours and, last, three greys. Nothing depends on the values but the
// first four entries and softOrange; two entries (ivory and eggshell) share one value.
enum class PaletteColor : std::uint8_t {
    royalBlue, meadowGreen, mustard, signalRed,
    skyBlue, navy, cobalt, cornflower, steelBlue, powderBlue, midnightBlue, ceruleanBlue,
    indigo, periwinkle, denim, sapphire, azure, babyBlue, slateBlue, prussianBlue,
    teal, turquoise, aqua, cyanBlue, lagoon, seafoam, aquamarine, peacock,
    forestGreen, emerald, olive, lime, sage, mossGreen, mint, jade,
    pineGreen, fernGreen, chartreuse, pistachio, avocado, shamrock, juniper, kelly,
    softOrange, tangerine, apricot, amber, pumpkin, rust, burntOrange, coral,
    peach, salmon, terracotta, copper, cinnamon, marigold, saffron, goldenrod,
    lemon, canary, butter, honey, sand, khaki, wheat, ivory,
    eggshell, cream, crimson, scarlet, cherry, ruby, burgundy, maroon,
    raspberry, rose, blush, pink, fuchsia, magentaPink, orchid, lavender,
    lilac, plum, violet, amethyst, grape, mauve, chocolate, coffee,
    walnut, mahogany, taupe, mocha,
    darkGrey, mediumGrey, lightGrey,
};

inline constexpr int paletteColorCount = 96;
inline constexpr int paletteGreyCount = 3;

// The relative luminance of an sRGB colour from its components in [0, 1]: the linear light of each, weighted as the
// eye sees them (0 for black, 1 for white).
double relativeLuminance(double red, double green, double blue);

// A palette entry: red, green and blue as byte values (each divided by 255), opaque.
Color paletteColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// A palette grey of that white level, opaque.
Color paletteGrey(double white);
Color paletteColor(PaletteColor name);

// The background of the pin action in the profile list.
inline Color softOrange()
{
    return paletteColor(PaletteColor::softOrange);
}

} // namespace tarn
