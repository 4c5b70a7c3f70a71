/*
 * Converts between the stored RGBA-or-grey form and HSB, XYZ, L*a*b* and CMYK, and derives related
 * colours. Every colour is built by colorFromRGBA or colorFromWhite, which clamp each component.
 * Lightened, darkened, complementary and scheme colours read hsbaComponents and go back through
 * colorFromHSBA, so they inherit a grey's all-zero HSBA. XYZ and LAB start from the RGBA view, so
 * a grey converts like (w, w, w). Palette names index a byte table, and the greys come after its
 * last entry.
 */
#include "Misc/Color.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace tarn {

namespace {

// A component that is not a number becomes 0, as one below the range does.
double clampUnit(double value)
{
    // The negated comparison is what catches NaN, because NaN > 0 is false; 1.7 gives 1 and 0.4
    // stays 0.4.
    return !(value > 0) ? 0 : value > 1 ? 1 : value;
}

double hexComponent(std::uint64_t value, int shift)
{
    // Takes one byte of the packed value and scales it to [0, 1]: for 0x336699 and shift 8 the
    // byte is 0x66 = 102, giving 0.4.
    return static_cast<double>((value >> shift) & 0xFF) / 255.0;
}

// A hue turn by `degrees`: past a full turn it wraps, below zero it is mirrored (-20 becomes 20, not 340). The
// mirroring is how this arithmetic has always behaved; schemes of hues near zero depend on it.
double turnedHue(double hue, double degrees)
{
    // Example: hue 0.9 turned by 60 is 384 degrees, which wraps to 24/360; hue 0.05 turned by -30
    // is -12, which is mirrored to 12/360. Exactly 360 gives 1, which colorFromHSBA treats as 0.
    const double turned = hue * 360.0 + degrees;
    if (turned > 360.0)
        return (turned - 360.0) / 360.0;
    if (turned < 0.0)
        return -turned / 360.0;
    return turned / 360.0;
}

double linearized(double v)
{
    // Removes the sRGB transfer curve; at or below 0.04045 the straight segment applies, so 0.04
    // becomes about 0.0031, while 0.5 becomes about 0.214.
    return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
}

double gammaCompanded(double v)
{
    return v > 0.0031308 ? 1.055 * std::pow(v, 0.4166666666666667) - 0.055 : 12.92 * v;
}

double labF(double t)
{
    // Cube root above the threshold and a straight line below it; the two pieces meet at the
    // threshold, about 0.207.
    return t > 0.008856451679035631 ? std::pow(t, 0.3333333333333333) : 7.787037037037035 * t + 0.13793103448275862;
}

double labInverse(double f)
{
    const double t = f * f * f;
    return t > 0.008856 ? t : (f - 0.13793103448275862) / 7.787;
}

// Reads like a text scanner: leading white space, an optional "0x", then hexadecimal digits up to the
// first other character; a value too large for 64 bits saturates.
std::uint64_t scanHexadecimal(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    QByteArray rest = text.mid(start).toLatin1();
    // The "0x" is dropped only when a hex digit follows it, so "0x" alone or "0xg" reads as the
    // single digit 0.
    if (rest.size() > 2 && rest.at(0) == '0' && (rest.at(1) == 'x' || rest.at(1) == 'X')
        && std::isxdigit(static_cast<unsigned char>(rest.at(2))))
        rest.remove(0, 2);
    std::uint64_t value = 0;
    const auto result = std::from_chars(rest.constData(), rest.constData() + rest.size(), value, 16);
    // Too many digits saturate to all ones rather than failing; fromHexString then keeps the low
    // 32 bits, which gives white.
    if (result.ec == std::errc::result_out_of_range)
        return std::numeric_limits<std::uint64_t>::max();
    // Text that does not start with a hex digit, such as "red", gives 0 and so black.
    if (result.ec != std::errc())
        return 0;
    return value;
}

} // namespace

Color Color::colorFromRGBA(double red, double green, double blue, double alpha)
{
    Color color;
    color.m_red = clampUnit(red);
    color.m_green = clampUnit(green);
    color.m_blue = clampUnit(blue);
    color.m_alpha = clampUnit(alpha);
    return color;
}

// Only m_red and m_alpha are set; the grey flag makes rgbaComponents repeat m_red for all three
// channels.
Color Color::colorFromWhite(double white, double alpha)
{
    Color color;
    color.m_red = clampUnit(white);
    color.m_alpha = clampUnit(alpha);
    color.m_grey = true;
    return color;
}

Color Color::colorFromHSBA(double hue, double saturation, double brightness, double alpha)
{
    const double h = clampUnit(hue);
    const double s = clampUnit(saturation);
    const double v = clampUnit(brightness);
    // A hue of a full turn is red again.
    const double sector = h >= 1.0 ? 0.0 : h * 6.0;
    // whole is the sixth of the circle the hue falls in and f the fraction through it; p is the
    // lowest channel, q falls and t rises across the sector. Example: hue 0.25, s 1, v 1 gives
    // sector 1.5, f 0.5, p 0 and q 0.5, so case 1 yields (0.5, 1, 0).
    const double whole = std::floor(sector);
    const double f = sector - whole;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - s * f);
    const double t = v * (1.0 - s * (1.0 - f));
    switch (static_cast<int>(whole)) {
    case 0: return colorFromRGBA(v, t, p, alpha);
    case 1: return colorFromRGBA(q, v, p, alpha);
    case 2: return colorFromRGBA(p, v, t, alpha);
    case 3: return colorFromRGBA(p, q, v, alpha);
    case 4: return colorFromRGBA(t, p, v, alpha);
    default: return colorFromRGBA(v, p, q, alpha);
    }
}

Color Color::colorFromLAB(double l, double a, double b, double alpha)
{
    // Rebuilds the three f values from L, a and b, undoes labF, and scales X and Z by the same
    // white values labComponents divides by (on a 0–1 scale rather than 0–100), then applies the
    // linear-RGB matrix and the sRGB curve.
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    const double x = 0.95047 * labInverse(fx);
    const double y = labInverse(fy);
    const double z = 1.08883 * labInverse(fz);
    const double red = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    const double green = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    const double blue = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    return colorFromRGBA(gammaCompanded(red), gammaCompanded(green), gammaCompanded(blue), alpha);
}

Color Color::colorFromCMYK(double cyan, double magenta, double yellow, double black)
{
    // Each channel is 1 minus its ink and the black share: cyan 0.5 with black 0.2 gives red 1 -
    // (0.5 * 0.8 + 0.2) = 0.4. Alpha is always 1.
    return colorFromRGBA(1.0 - (cyan * (1.0 - black) + black), 1.0 - (magenta * (1.0 - black) + black),
                         1.0 - (yellow * (1.0 - black) + black), 1.0);
}

Color Color::fromHexValue(std::int64_t hexValue, double alpha)
{
    // Reinterpreted as unsigned so the shifts are well defined; bits above 23 never reach a
    // component, because hexComponent masks one byte.
    const auto value = static_cast<std::uint64_t>(hexValue);
    return colorFromRGBA(hexComponent(value, 16), hexComponent(value, 8), hexComponent(value, 0), alpha);
}

Color Color::fromHexString(const QString &hexString, double alpha)
{
    QString digits = hexString;
    // Every "#" is removed, not just a leading one, so "#ff#00ff" reads as ff00ff.
    digits.remove(QLatin1Char('#'));
    const std::uint64_t value = scanHexadecimal(digits) & 0xFFFFFFFFu;
    return colorFromRGBA(hexComponent(value, 16), hexComponent(value, 8), hexComponent(value, 0), alpha);
}

Color Color::alertRed()
{
    return colorFromRGBA(221.0 / 255.0, 76.0 / 255.0, 79.0 / 255.0, 1.0);
}

Color::RGBAComponents Color::rgbaComponents() const
{
    if (m_grey)
        return {m_red, m_red, m_red, m_alpha};
    return {m_red, m_green, m_blue, m_alpha};
}

Color::HSBAComponents Color::hsbaComponents() const
{
    if (m_grey)
        return {0, 0, 0, 0};
    const double maximum = std::max({m_red, m_green, m_blue});
    const double minimum = std::min({m_red, m_green, m_blue});
    const double delta = maximum - minimum;
    const double saturation = maximum > 0 ? delta / maximum : 0.0;
    double sector = 0;
    if (delta > 0) {
        // The largest channel picks the sector offset (red 0, green 2, blue 4), and the difference
        // of the other two adjusts it; with delta 0 the hue stays 0. Example: (1, 0.5, 0) gives
        // delta 1, sector 0.5, hue 1/12.
        if (maximum == m_red)
            sector = (m_green - m_blue) / delta;
        else if (maximum == m_green)
            sector = 2.0 + (m_blue - m_red) / delta;
        else
            sector = 4.0 + (m_red - m_green) / delta;
        // A red-led colour with more blue than green comes out negative and wraps into the last
        // sector: (1, 0, 0.5) gives -0.5, then 5.5.
        if (sector < 0)
            sector += 6.0;
    }
    return {sector / 6.0, saturation, maximum, m_alpha};
}

Color::XYZComponents Color::xyzComponents() const
{
    const RGBAComponents rgba = rgbaComponents();
    // XYZ needs linear light, so the curve is removed first; the matrix rows are scaled so that
    // white gives Y = 100.
    const double r = linearized(rgba.red);
    const double g = linearized(rgba.green);
    const double b = linearized(rgba.blue);
    return {41.24 * r + 35.76 * g + 18.05 * b, 21.26 * r + 71.52 * g + 7.22 * b, 1.93 * r + 11.92 * g + 95.05 * b,
            rgba.alpha};
}

Color::LABComponents Color::labComponents() const
{
    const XYZComponents xyz = xyzComponents();
    // Dividing by the white values makes white come out at L about 100 with a and b about 0.
    const double fx = labF(xyz.x / 95.047);
    const double fy = labF(xyz.y / 100.0);
    const double fz = labF(xyz.z / 108.883);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz), xyz.alpha};
}

Color::CMYKComponents Color::cmykComponents() const
{
    const RGBAComponents rgba = rgbaComponents();
    // Black is the smallest complement, and the extra 1.0 caps it; pure black returns early so the
    // divisions below never divide by zero.
    const double black = std::min({1.0 - rgba.green, 1.0 - rgba.blue, 1.0 - rgba.red, 1.0});
    if (black == 1.0)
        return {0, 0, 0, 1};
    // Example: red 0.8, green 0.4, blue 0.4 give black 0.2, cyan 0 and magenta (1 - 0.4 - 0.2) /
    // 0.8 = 0.5.
    return {(1.0 - rgba.red - black) / (1.0 - black), (1.0 - rgba.green - black) / (1.0 - black),
            (1.0 - rgba.blue - black) / (1.0 - black), black};
}

QString Color::hexString() const
{
    const RGBAComponents rgba = rgbaComponents();
    // Truncated, not rounded: 0.5 is "7f".
    const auto field = [](double component) {
        return QStringLiteral("%1").arg(static_cast<int>(component * 255.0), 2, 16, QLatin1Char('0'));
    };
    return QLatin1Char('#') + field(rgba.red) + field(rgba.green) + field(rgba.blue);
}

double Color::rgbDistance(const Color &other) const
{
    const RGBAComponents mine = rgbaComponents();
    const RGBAComponents theirs = other.rgbaComponents();
    const auto red = static_cast<float>(mine.red - theirs.red);
    const auto green = static_cast<float>(mine.green - theirs.green);
    const auto blue = static_cast<float>(mine.blue - theirs.blue);
    const float distance = std::sqrt(red * red + green * green + blue * blue);
    // Alpha decides only when red, green and blue agree exactly in float, so an opaque colour and
    // its half-transparent twin are 0.5 apart.
    if (distance == 0.0f)
        return std::fabs(static_cast<float>(mine.alpha - theirs.alpha));
    return distance;
}

Color Color::lightened(double fraction) const
{
    const HSBAComponents hsba = hsbaComponents();
    // Brightness is scaled by 1 plus or minus the fraction and clamped by colorFromHSBA, so
    // lightening 0.8 by 0.5 gives 1, not 1.2.
    return colorFromHSBA(hsba.hue, hsba.saturation, hsba.brightness * (1.0 + fraction), hsba.alpha);
}

Color Color::darkened(double fraction) const
{
    const HSBAComponents hsba = hsbaComponents();
    return colorFromHSBA(hsba.hue, hsba.saturation, hsba.brightness * (1.0 - fraction), hsba.alpha);
}

Color Color::blackOrWhiteContrastingColor() const
{
    const RGBAComponents rgba = rgbaComponents();
    // Darkness is one minus weighted luma; below 0.5 the colour counts as light and gets black, so
    // mid grey at exactly 0.5 gets white.
    const double darkness = 1.0 - (0.299 * rgba.red + 0.587 * rgba.green + 0.114 * rgba.blue);
    return darkness < 0.5 ? blackColor() : whiteColor();
}

Color Color::complementaryColor() const
{
    const HSBAComponents hsba = hsbaComponents();
    // Half a turn at the same saturation and brightness: hue 0.1 becomes 0.6.
    return colorFromHSBA(turnedHue(hsba.hue, 180), hsba.saturation, hsba.brightness, hsba.alpha);
}

std::array<Color, 4> Color::colorScheme(ColorScheme type) const
{
    const HSBAComponents hsba = hsbaComponents();
    const double h = hsba.hue;
    const double s = hsba.saturation;
    const double b = hsba.brightness;
    const double a = hsba.alpha;
    // turned moves the hue and kept holds it; subtractions may go below 0 and are left to
    // colorFromHSBA's clamping.
    const auto turned = [&](double degrees, double saturation, double brightness) {
        return colorFromHSBA(turnedHue(h, degrees), saturation, brightness, a);
    };
    const auto kept = [&](double saturation, double brightness) { return colorFromHSBA(h, saturation, brightness, a); };
    switch (type) {
    case ColorScheme::analagous:
        return {turned(30, s - 0.05, b - 0.1), turned(15, s - 0.05, b - 0.05), turned(-15, s - 0.05, b - 0.05),
                turned(-30, s - 0.05, b - 0.1)};
    case ColorScheme::monochromatic:
        return {kept(s * 0.5, b / 3.0), kept(s, b * 0.5), kept(s / 3.0, 2.0 * b / 3.0), kept(s, 4.0 * b / 5.0)};
    case ColorScheme::triad:
        return {turned(120, 2.0 * s / 3.0, b - 0.05), turned(120, s, b), turned(240, s, b),
                turned(240, 2.0 * s / 3.0, b - 0.05)};
    case ColorScheme::complementary:
        return {kept(s, 4.0 * b / 5.0), kept(5.0 * s / 7.0, b), turned(180, s, b), turned(180, 5.0 * s / 7.0, b)};
    }
    return {};
}

namespace {

struct PaletteBytes
{
    std::uint8_t red, green, blue;
};

// In the order of PaletteColor.
constexpr std::array<PaletteBytes, paletteColorCount> paletteBytes{{
    {47, 112, 225}, {83, 215, 106}, {221, 170, 59}, {229, 0, 15},
    {135, 206, 235}, {0, 0, 128}, {0, 71, 171}, {100, 149, 237}, {70, 130, 180}, {176, 224, 230},
    {25, 25, 112}, {42, 82, 190},
    {75, 0, 130}, {204, 204, 255}, {21, 96, 189}, {15, 82, 186}, {0, 127, 255}, {137, 207, 240},
    {106, 90, 205}, {0, 49, 83},
    {0, 128, 128}, {64, 224, 208}, {0, 255, 255}, {0, 183, 235}, {3, 155, 164}, {159, 226, 191},
    {127, 255, 212}, {0, 94, 99},
    {34, 139, 34}, {80, 200, 120}, {128, 128, 0}, {50, 205, 50}, {178, 172, 136}, {138, 154, 91},
    {152, 255, 152}, {0, 168, 107},
    {1, 121, 111}, {79, 121, 66}, {127, 255, 0}, {147, 197, 114}, {86, 130, 3}, {0, 158, 96},
    {58, 95, 11}, {76, 187, 23},
    {250, 154, 79}, {242, 133, 0}, {251, 206, 177}, {255, 191, 0}, {255, 117, 24}, {183, 65, 14},
    {204, 85, 0}, {255, 127, 80},
    {255, 218, 185}, {250, 128, 114}, {226, 114, 91}, {184, 115, 51}, {210, 105, 30}, {234, 162, 33},
    {244, 196, 48}, {218, 165, 32},
    {255, 247, 0}, {255, 239, 0}, {255, 241, 181}, {235, 185, 90}, {194, 178, 128}, {195, 176, 145},
    {245, 222, 179}, {240, 238, 215},
    {240, 238, 215}, {255, 253, 208}, {220, 20, 60}, {255, 36, 0}, {222, 49, 99}, {224, 17, 95},
    {128, 0, 32}, {128, 0, 0},
    {227, 11, 92}, {255, 0, 127}, {222, 93, 131}, {255, 192, 203}, {255, 0, 255}, {233, 30, 140},
    {218, 112, 214}, {230, 230, 250},
    {200, 162, 200}, {142, 69, 133}, {143, 0, 255}, {153, 102, 204}, {111, 45, 168}, {224, 176, 255},
    {123, 63, 0}, {111, 78, 55},
    {119, 63, 26}, {192, 64, 0}, {72, 60, 50}, {150, 120, 90},
}};

constexpr std::array<double, paletteGreyCount> paletteWhites{0.25, 0.5, 0.75};

// Ties the enumeration to the tables: the greys start right after the last colour entry, and each
// grey has a white level.
static_assert(static_cast<int>(PaletteColor::darkGrey) == paletteColorCount);
static_assert(static_cast<int>(PaletteColor::lightGrey) == paletteColorCount + paletteGreyCount - 1);

} // namespace

double relativeLuminance(double red, double green, double blue)
{
    return 0.2126 * linearized(red) + 0.7152 * linearized(green) + 0.0722 * linearized(blue);
}

Color paletteColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return Color::colorFromRGBA(red / 255.0, green / 255.0, blue / 255.0, 1.0);
}

Color paletteGrey(double white)
{
    return Color::colorFromWhite(white, 1.0);
}

Color paletteColor(PaletteColor name)
{
    const auto index = static_cast<std::size_t>(name);
    if (index >= paletteBytes.size())
        return paletteGrey(paletteWhites.at(index - paletteBytes.size()));
    const PaletteBytes &bytes = paletteBytes[index];
    return paletteColor(bytes.red, bytes.green, bytes.blue);
}

} // namespace tarn
