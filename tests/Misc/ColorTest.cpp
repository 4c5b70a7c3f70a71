/*
 * Pins down the behaviour of Color across its colour models. Hex text and integers are read into
 * RGB, colours are built from white, HSB, Lab and CMYK, and each is read back out as RGBA, HSBA,
 * XYZ, Lab or CMYK. Derived colours are also checked: lightened, darkened, complementary and
 * four-colour schemes, distances and black-or-white contrast. The raw-value round trip of the
 * enumerations and the fixed palette complete the checks. Most checks compare components within an
 * absolute tolerance through two helpers that read a colour back in one model.
 */
#include "Misc/Color.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

using tarn::Color;
using tarn::PaletteColor;
using tarn::relativeLuminance;

namespace {

// The default absolute tolerance for component comparisons. Conversions through Lab and XYZ pass
// their own looser or tighter bounds.
constexpr double tolerance = 1e-9;

// Reads the colour back as RGBA and compares each of the four components. A caller can widen
// `within` for lossy round trips, such as the one through Lab that uses 1e-3.
void expectRgba(const Color &color, double red, double green, double blue, double alpha, double within = tolerance)
{
    const auto rgba = color.rgbaComponents();
    EXPECT_NEAR(rgba.red, red, within);
    EXPECT_NEAR(rgba.green, green, within);
    EXPECT_NEAR(rgba.blue, blue, within);
    EXPECT_NEAR(rgba.alpha, alpha, within);
}

// The hue comes back as a fraction of a turn and is compared in degrees, so 0.25 is expected as
// 90. The other three components use the shared tolerance.
void expectHsba(const Color &color, double hueDegrees, double saturation, double brightness, double alpha)
{
    const auto hsba = color.hsbaComponents();
    EXPECT_NEAR(hsba.hue * 360.0, hueDegrees, 1e-7);
    EXPECT_NEAR(hsba.saturation, saturation, tolerance);
    EXPECT_NEAR(hsba.brightness, brightness, tolerance);
    EXPECT_NEAR(hsba.alpha, alpha, tolerance);
}

} // namespace

TEST(Color, HexTextIsScannedFromTheStart)
{
    struct Case
    {
        const char *text;
        int red, green, blue;
    };
    // Expected bytes are decimal. For example, "#1A2B3C" reads as 0x1A2B3C, with red 0x1A = 26,
    // green 0x2B = 43 and blue 0x3C = 60, all at the alpha of 0.25 passed in.
    const Case cases[] = {
        {"#1A2B3C", 26, 43, 60},
        {"1a2b3c", 26, 43, 60},
        {"#FFF", 0, 15, 255},        // no shorthand expansion
        {"xyz", 0, 0, 0},            // nothing to scan
        {"", 0, 0, 0},
        {"  \t0x1A2B3C", 26, 43, 60}, // white space and "0x" skipped
        {"0X1a2b3c", 26, 43, 60},
        {"1A#2B#3C", 26, 43, 60},    // every "#" goes, wherever it stands
        {"12 34", 0, 0, 0x12},       // scanning stops at the first non-digit
        {"0xZZ", 0, 0, 0},
        {"FF00FF00FF", 0xFF, 0x00, 0xFF},   // only the low 32 bits count
        {"FFFFFFFFFFFFFFFFFFFF", 255, 255, 255}, // too large: the scanner saturates
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Each expected byte is divided by 255, so a byte read from the text must match the stored
        // component within the shared tolerance.
        expectRgba(Color::fromHexString(QString::fromLatin1(c.text), 0.25), c.red / 255.0, c.green / 255.0,
                   c.blue / 255.0, 0.25);
    }
}

TEST(Color, HexValueIgnoresBitsAboveTheBlueGreenRedBytes)
{
    // 0x017CFF splits into red 0x01, green 0x7C = 124 and blue 0xFF. Only the low three bytes are
    // read.
    expectRgba(Color::fromHexValue(0x017CFF, 1), 1 / 255.0, 124 / 255.0, 1, 1);
    // The top byte 0xAB is discarded rather than taken as alpha; alpha comes from the second
    // argument.
    expectRgba(Color::fromHexValue(0xAB123456, 0.5), 0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0, 0.5);
    // -1 has every bit set, so each of the three low bytes is 0xFF and the colour is opaque white.
    expectRgba(Color::fromHexValue(-1, 1), 1, 1, 1, 1);
}

TEST(Color, HexStringTruncatesEachComponent)
{
    // The components scale by 255 and are truncated, not rounded: 0.5 gives 127.5, which becomes
    // 127 and prints as 7f. The output is lower-case with a leading '#', and alpha is not written.
    EXPECT_EQ(Color::colorFromRGBA(0.5, 0, 1, 0.3).hexString(), QStringLiteral("#7f00ff")); // 127.5 gives 7f
    EXPECT_EQ(Color::colorFromWhite(1, 1).hexString(), QStringLiteral("#ffffff"));
    EXPECT_EQ(Color::alertRed().hexString(), QStringLiteral("#dd4c4f"));
    EXPECT_EQ(Color::fromHexValue(0x017CFF, 1).hexString(), QStringLiteral("#017cff"));
}

TEST(Color, ComponentsAreClampedWhenBuilt)
{
    // Each component is clamped into 0 to 1 when built: 1.5 becomes 1 and -0.2 becomes 0. NaN also
    // ends as 0, and an alpha of 2 becomes 1.
    expectRgba(Color::colorFromRGBA(1.5, -0.2, std::numeric_limits<double>::quiet_NaN(), 2), 1, 0, 0, 1);
    // A white level and an alpha out of range are clamped the same way.
    expectRgba(Color::colorFromWhite(-1, 7), 0, 0, 0, 1);
    // Brightness beyond 1 is white-hot red, not an extended-range colour.
    expectRgba(Color::colorFromHSBA(0, 1, 3, 1), 1, 0, 0, 1);
}

TEST(Color, GreysHaveTwoComponentsAndNoHsb)
{
    // A colour built from a white level keeps two components, level and alpha. An RGB colour with
    // equal channels still has four.
    const Color grey = Color::colorFromWhite(0.4, 0.8);
    EXPECT_TRUE(grey.isGrey());
    EXPECT_EQ(grey.componentCount(), 2);
    EXPECT_EQ(Color::colorFromRGBA(0.4, 0.4, 0.4, 0.8).componentCount(), 4);
    expectRgba(grey, 0.4, 0.4, 0.4, 0.8);
    // Intended: a grey reads as (0, 0, 0, 0) in HSB, alpha included, so everything derived from its HSB is a
    // transparent black in the RGB model.
    expectHsba(grey, 0, 0, 0, 0);
    // Each of these derived colours is rebuilt through HSB, so each comes out as a four-component
    // transparent black, no longer a grey.
    for (const Color &derived : {grey.lightened(0.5), grey.darkened(0.5), grey.complementaryColor()}) {
        EXPECT_FALSE(derived.isGrey());
        expectRgba(derived, 0, 0, 0, 0);
    }
    for (const Color &derived : grey.colorScheme(Color::ColorScheme::triad))
        expectRgba(derived, 0, 0, 0, 0);
}

TEST(Color, HsbConversionBothWays)
{
    struct Case
    {
        double red, green, blue, hueDegrees, saturation, brightness;
    };
    // Hue is the angle of the largest channel, saturation is (max - min) / max and brightness is
    // max. For (0.6, 0.3, 0.3): brightness 0.6, saturation 0.3 / 0.6 = 0.5, and hue 0 because red
    // leads and green equals blue.
    const Case cases[] = {
        {1, 0, 0, 0, 1, 1},          {1, 0.5, 0, 30, 1, 1},     {0.5, 1, 0, 90, 1, 1},
        {0, 0.5, 1, 210, 1, 1},      {0.5, 0, 1, 270, 1, 1},    {1, 0, 0.5, 330, 1, 1},
        {0.6, 0.3, 0.3, 0, 0.5, 0.6}, {0.2, 0.2, 0.2, 0, 0, 0.2}, {0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hueDegrees);
        // The alpha of 0.7 must pass through unchanged in both directions.
        expectHsba(Color::colorFromRGBA(c.red, c.green, c.blue, 0.7), c.hueDegrees, c.saturation, c.brightness, 0.7);
        // The reverse direction must land on the same channels, so each row checks a round trip.
        expectRgba(Color::colorFromHSBA(c.hueDegrees / 360.0, c.saturation, c.brightness, 0.7), c.red, c.green, c.blue,
                   0.7);
    }
    // A full turn is red again.
    expectRgba(Color::colorFromHSBA(1, 1, 1, 1), 1, 0, 0, 1);
}

// The luminance that contrast is measured with is the Y of the XYZ read-out, scaled to 1.
TEST(Color, RelativeLuminanceIsTheScaledYOfXyz)
{
    EXPECT_EQ(relativeLuminance(0, 0, 0), 0);
    EXPECT_NEAR(relativeLuminance(1, 1, 1), 1, 1e-12);
    // 0.04045 is the point where the sRGB decoding curve switches from its linear part to its
    // power part.
    for (const auto &[r, g, b] : {std::array{0.02, 0.5, 0.9}, std::array{1.0, 0.0, 0.0}, std::array{0.04045, 0.3, 0.7}}) {
        SCOPED_TRACE(testing::Message() << r << ' ' << g << ' ' << b);
        // xyzComponents reports Y on a 0 to 100 scale, hence the division by 100.
        EXPECT_NEAR(relativeLuminance(r, g, b), Color::colorFromRGBA(r, g, b, 1).xyzComponents().y / 100, 1e-12);
    }
}

TEST(Color, XyzAndLabReadOuts)
{
    // sRGB companding with the D65 white point; the dark grey takes the linear branches of both curves.
    struct Case
    {
        double red, green, blue;
        double x, y, z;
        double l, a, b;
    };
    // Each primary gives one column of the sRGB-to-XYZ matrix scaled by 100. White gives the D65
    // white of 95.05, 100 and 108.9, yet its a and b land a hair off zero, and those residues are
    // the expected values. For 0.02: 0.02 / 12.92 × 100 ≈ 0.1548 for Y.
    const Case cases[] = {
        {1, 0, 0, 41.24, 21.26, 1.93, 53.23288178584245, 80.10930952982204, 67.22006831026425},
        {0, 1, 0, 35.76, 71.52, 11.92, 87.73703347354422, -86.18463649762525, 83.18116474777854},
        {0, 0, 1, 18.05, 7.22, 95.05, 32.302586667249486, 79.19666178930935, -107.86368104495168},
        {1, 1, 1, 95.05, 100.0, 108.9, 100.0, 0.00526049995830391, -0.010408184525267927},
        {0.5, 0.5, 0.5, 20.344610402836203, 21.404114048223256, 23.309080198515122, 53.38896474111432,
         0.0031467297079701417, -0.00622597542279113},
        {0.02, 0.02, 0.02, 0.14713622291021672, 0.15479876160990713, 0.16857585139318887, 1.398291480334823,
         0.00019023593958444884, -0.000376407753810426},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.red << ' ' << c.green << ' ' << c.blue);
        const Color color = Color::colorFromRGBA(c.red, c.green, c.blue, 0.5);
        const auto xyz = color.xyzComponents();
        EXPECT_NEAR(xyz.x, c.x, 1e-9);
        EXPECT_NEAR(xyz.y, c.y, 1e-9);
        EXPECT_NEAR(xyz.z, c.z, 1e-9);
        // Alpha is carried through the XYZ and Lab read-outs untouched.
        EXPECT_EQ(xyz.alpha, 0.5);
        const auto lab = color.labComponents();
        EXPECT_NEAR(lab.l, c.l, 1e-9);
        EXPECT_NEAR(lab.a, c.a, 1e-9);
        EXPECT_NEAR(lab.b, c.b, 1e-9);
        EXPECT_EQ(lab.alpha, 0.5);
        // The single-component accessors must return exactly the values of the combined read-out.
        EXPECT_EQ(color.labL(), lab.l);
        EXPECT_EQ(color.labA(), lab.a);
        EXPECT_EQ(color.labB(), lab.b);
    }
    // A grey reads like the RGB grey of the same level.
    EXPECT_NEAR(Color::colorFromWhite(0.5, 1).labL(), 53.38896474111432, 1e-9);
}

TEST(Color, LabBackToRgbWithTheRoundedConstants)
{
    // The way back uses rounded constants, so a round trip lands close to the start, not on it.
    for (const auto &[red, green, blue] : {std::tuple{1.0, 0.0, 0.0}, {0.2, 0.6, 0.9}, {0.5, 0.5, 0.5},
                                           {0.02, 0.03, 0.01}, {0.0, 0.0, 0.0}}) {
        const auto lab = Color::colorFromRGBA(red, green, blue, 1).labComponents();
        // Alpha comes from the Lab constructor's own argument, 0.4, not from the colour that was
        // read.
        expectRgba(Color::colorFromLAB(lab.l, lab.a, lab.b, 0.4), red, green, blue, 0.4, 1e-3);
    }
    // Out of gamut: clamped, never past the range.
    const auto outside = Color::colorFromLAB(50, 200, -200, 1).rgbaComponents();
    for (double component : {outside.red, outside.green, outside.blue}) {
        EXPECT_GE(component, 0.0);
        EXPECT_LE(component, 1.0);
    }
}

TEST(Color, CmykBothWays)
{
    // Each channel is (1 - ink) × (1 - black). For example, cyan 0.5 with black 0.5 gives red (1 -
    // 0.5) × (1 - 0.5) = 0.25, and green and blue 1 × 0.5 = 0.5.
    expectRgba(Color::colorFromCMYK(0, 0, 0, 0), 1, 1, 1, 1);
    expectRgba(Color::colorFromCMYK(1, 0, 0, 0), 0, 1, 1, 1);
    expectRgba(Color::colorFromCMYK(0.5, 0, 0, 0.5), 0.25, 0.5, 0.5, 1);
    // Full black gives black whatever the other inks are.
    expectRgba(Color::colorFromCMYK(0.3, 0.2, 0.1, 1), 0, 0, 0, 1);

    struct Case
    {
        Color color;
        double cyan, magenta, yellow, black;
    };
    // The reverse reads black as 1 - max and each ink as (1 - channel - black) / (1 - black). For
    // (0.25, 0.5, 0.5): black 0.5, cyan (1 - 0.25 - 0.5) / 0.5 = 0.5. Alpha plays no part.
    const Case cases[] = {
        {Color::colorFromRGBA(0, 0, 0, 1), 0, 0, 0, 1},
        {Color::colorFromRGBA(1, 1, 1, 1), 0, 0, 0, 0},
        {Color::colorFromRGBA(0.25, 0.5, 0.5, 0.1), 0.5, 0, 0, 0.5},
        {Color::colorFromWhite(0.75, 1), 0, 0, 0, 0.25},
    };
    for (const Case &c : cases) {
        const auto cmyk = c.color.cmykComponents();
        EXPECT_NEAR(cmyk.cyan, c.cyan, tolerance);
        EXPECT_NEAR(cmyk.magenta, c.magenta, tolerance);
        EXPECT_NEAR(cmyk.yellow, c.yellow, tolerance);
        EXPECT_NEAR(cmyk.black, c.black, tolerance);
        // black() must agree exactly with the black of the full read-out.
        EXPECT_EQ(c.color.black(), cmyk.black);
    }
}

TEST(Color, RgbDistanceInSinglePrecision)
{
    const Color red = Color::colorFromRGBA(1, 0, 0, 1);
    EXPECT_EQ(red.rgbDistance(red), 0.0);
    EXPECT_EQ(red.rgbDistance(Color::colorFromRGBA(0, 0, 0, 1)), 1.0);
    // The distance is computed in single precision, so the expected value is built from floats
    // too. It is compared exactly, and the alpha difference of 1 is part of this distance as well.
    EXPECT_EQ(Color::colorFromRGBA(0.3, 0.4, 0, 1).rgbDistance(Color::colorFromRGBA(0, 0, 0, 0)),
              static_cast<double>(std::sqrt(0.3f * 0.3f + 0.4f * 0.4f)));
    // Only the alphas differ: their difference is the distance.
    EXPECT_FLOAT_EQ(static_cast<float>(Color::colorFromRGBA(0.1, 0.2, 0.3, 0.2)
                                           .rgbDistance(Color::colorFromRGBA(0.1, 0.2, 0.3, 0.7))),
                    0.5f);
    // A grey and the RGB colour of its level are the same colour.
    EXPECT_EQ(Color::colorFromWhite(0.5, 1).rgbDistance(Color::colorFromRGBA(0.5, 0.5, 0.5, 1)), 0.0);
}

TEST(Color, LightenedAndDarkenedScaleTheBrightness)
{
    // Pure red at half brightness, so the scaling shows directly in the red channel.
    const Color red = Color::colorFromHSBA(0, 1, 0.5, 0.9);
    // Lightening by 0.5 scales brightness by 1.5, so 0.5 becomes 0.75. A factor of 2 would reach
    // 1.5 and is clamped to 1.
    expectRgba(red.lightened(0.5), 0.75, 0, 0, 0.9);
    expectRgba(red.lightened(2), 1, 0, 0, 0.9);
    // Darkening scales brightness by 1 - amount: 0.5 gives 0.25, and 2 gives a negative level that
    // is clamped to 0. Alpha stays at 0.9 throughout.
    expectRgba(red.darkened(0.5), 0.25, 0, 0, 0.9);
    expectRgba(red.darkened(2), 0, 0, 0, 0.9);
}

TEST(Color, ContrastingColorIsBlackOrWhite)
{
    struct Case
    {
        Color color;
        Color expected;
    };
    // The luminance figures in the comments weight green most and blue least, so yellow is light
    // and blue is dark. The fully transparent white shows that alpha has no say in the choice.
    const Case cases[] = {
        {Color::colorFromRGBA(1, 1, 0, 1), Color::blackColor()}, // luminance 0.886
        {Color::colorFromRGBA(0, 0, 1, 1), Color::whiteColor()}, // luminance 0.114
        {Color::colorFromWhite(1, 0), Color::blackColor()},
        {Color::colorFromWhite(0, 1), Color::whiteColor()},
        {Color::colorFromRGBA(0.6, 0.6, 0.6, 1), Color::blackColor()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.color.blackOrWhiteContrastingColor(), c.expected) << c.color.hexString().toStdString();
    EXPECT_TRUE(Color::blackColor().isGrey());
}

TEST(Color, HueTurnsWrapAboveAFullTurnAndMirrorBelowZero)
{
    // The complement adds half a turn: 90 gives 270, and 270 gives 450, which wraps to 90.
    expectHsba(Color::colorFromHSBA(0.25, 1, 1, 0.5).complementaryColor(), 270, 1, 1, 0.5);
    expectHsba(Color::colorFromHSBA(0.75, 1, 1, 0.5).complementaryColor(), 90, 1, 1, 0.5);

    // Intended: below zero the turn is mirrored, so -15 and -30 degrees from 10 give 5 and 20, not 355 and 340.
    const auto analagous = Color::colorFromHSBA(10 / 360.0, 0.8, 0.9, 0.6).colorScheme(Color::ColorScheme::analagous);
    // From hue 10 the four hues are offset by +30, +15, -15 and -30. The negative offsets mirror
    // to 5 and 20. Saturation drops from 0.8 to 0.75 and brightness by 0.1 or 0.05.
    expectHsba(analagous[0], 40, 0.75, 0.8, 0.6);
    expectHsba(analagous[1], 25, 0.75, 0.85, 0.6);
    expectHsba(analagous[2], 5, 0.75, 0.85, 0.6);
    expectHsba(analagous[3], 20, 0.75, 0.8, 0.6);
}

TEST(Color, SchemesOfFourColours)
{
    const Color base = Color::colorFromHSBA(300 / 360.0, 0.6, 0.9, 0.7);
    const auto triad = base.colorScheme(Color::ColorScheme::triad);
    // The triad turns a third and two thirds from 300, wrapping 420 to 60 and 540 to 180. The
    // outer pair of colours also lowers saturation by 0.2 and brightness by 0.05.
    expectHsba(triad[0], 60, 0.4, 0.85, 0.7);
    expectHsba(triad[1], 60, 0.6, 0.9, 0.7);
    expectHsba(triad[2], 180, 0.6, 0.9, 0.7);
    expectHsba(triad[3], 180, 0.4, 0.85, 0.7);

    const auto monochromatic = base.colorScheme(Color::ColorScheme::monochromatic);
    // The hue is kept. Brightness 0.9 is scaled to 1/3, 1/2, 2/3 and 0.8 of itself, and saturation
    // 0.6 to 1/2, 1 and 1/3 of itself.
    expectHsba(monochromatic[0], 300, 0.3, 0.3, 0.7);
    expectHsba(monochromatic[1], 300, 0.6, 0.45, 0.7);
    expectHsba(monochromatic[2], 300, 0.2, 0.6, 0.7);
    expectHsba(monochromatic[3], 300, 0.6, 0.72, 0.7);

    const auto complementary = base.colorScheme(Color::ColorScheme::complementary);
    // The base hue is paired with its complement, 300 + 180 wrapped to 120, each in a plain and a
    // paler version.
    expectHsba(complementary[0], 300, 0.6, 0.72, 0.7);
    expectHsba(complementary[1], 300, 3.0 / 7.0, 0.9, 0.7);
    expectHsba(complementary[2], 120, 0.6, 0.9, 0.7);
    expectHsba(complementary[3], 120, 3.0 / 7.0, 0.9, 0.7);
}

TEST(Color, EnumerationsHaveRawValuesInCaseOrder)
{
    using C = Color;
    // Raw values count the cases from 0 in declaration order. One past the last case, or any
    // negative value, gives nullopt.
    EXPECT_EQ(C::fromRawValue<C::ColorScheme>(0), C::ColorScheme::analagous);
    EXPECT_EQ(C::fromRawValue<C::ColorScheme>(3), C::ColorScheme::complementary);
    EXPECT_EQ(C::fromRawValue<C::ColorScheme>(4), std::nullopt);
    EXPECT_EQ(C::fromRawValue<C::ColorFormulation>(2), C::ColorFormulation::lab);
    EXPECT_EQ(C::fromRawValue<C::ColorFormulation>(4), std::nullopt);
    EXPECT_EQ(C::fromRawValue<C::ColorDistance>(2), C::ColorDistance::cie2000);
    EXPECT_EQ(C::fromRawValue<C::ColorDistance>(3), std::nullopt);
    EXPECT_EQ(C::fromRawValue<C::ColorComparison>(6), C::ColorComparison::blue);
    EXPECT_EQ(C::fromRawValue<C::ColorComparison>(7), std::nullopt);
    EXPECT_EQ(C::fromRawValue<C::ColorComparison>(-1), std::nullopt);
}

TEST(Color, PaletteAndAlertRed)
{
    // The palette builders take bytes and divide each by 255.
    expectRgba(Color::alertRed(), 221 / 255.0, 76 / 255.0, 79 / 255.0, 1);
    expectRgba(tarn::softOrange(), 250 / 255.0, 154 / 255.0, 79 / 255.0, 1);
    EXPECT_EQ(tarn::paletteColor(PaletteColor::royalBlue), tarn::paletteColor(47, 112, 225));
    EXPECT_EQ(tarn::paletteColor(PaletteColor::meadowGreen), tarn::paletteColor(83, 215, 106));
    EXPECT_EQ(tarn::paletteColor(PaletteColor::mustard), tarn::paletteColor(221, 170, 59));
    EXPECT_EQ(tarn::paletteColor(PaletteColor::signalRed), tarn::paletteColor(229, 0, 15));

    // Every colour entry is opaque RGB; exactly one value is shared, by two entries.
    std::map<QString, int> uses;
    // The palette enum lists paletteColorCount colour entries first, followed by the greys, so an
    // index doubles as a raw enum value.
    for (int index = 0; index < tarn::paletteColorCount; ++index) {
        const Color color = tarn::paletteColor(static_cast<PaletteColor>(index));
        EXPECT_FALSE(color.isGrey());
        EXPECT_EQ(color.alpha(), 1.0);
        ++uses[color.hexString()];
    }
    EXPECT_EQ(uses.size(), std::size_t(tarn::paletteColorCount - 1));
    EXPECT_EQ(uses[QStringLiteral("#f0eed7")], 2);

    const double whites[] = {0.25, 0.5, 0.75};
    for (int index = 0; index < tarn::paletteGreyCount; ++index) {
        // Greys are numbered after the colour entries and must equal the grey builder at the
        // listed white levels.
        const Color grey = tarn::paletteColor(static_cast<PaletteColor>(tarn::paletteColorCount + index));
        EXPECT_TRUE(grey.isGrey());
        EXPECT_EQ(grey, tarn::paletteGrey(whites[index]));
        expectRgba(grey, whites[index], whites[index], whites[index], 1);
    }
}
