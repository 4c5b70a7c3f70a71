/*
 * Checks how the helper's identity is derived from bundle values. protocolVersion takes the first
 * non-empty piece of the short version split at '-' and gives that piece as a number only when all
 * of it reads as one, else 0. buildNumber reads the whole bundle version as a signed 64-bit
 * decimal, giving 0 on leftovers or overflow. helperDescription shows the short version untouched,
 * and fromBundle fills every field from the helper's bundle but gives nothing without an
 * identifier.
 */
#include "Misc/Bundle.h"
#include "Misc/BundleConstants.h"
#include "TarnTunnelHelper/HelperIdentity.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarn;
using namespace tarn::helper;

namespace {

TEST(HelperIdentity, ProtocolVersionIsTheFirstPieceReadWhole)
{
    struct Case
    {
        std::optional<QString> shortVersion;
        double expected;
    };
    // For example "6.2.1" gives 0 because ".1" stays unread, and "6.2-7" gives 6.2 because only
    // "6.2" is read. An empty or absent version also gives 0.
    const Case cases[] = {
        {QStringLiteral("6.2"), 6.2},
        {QStringLiteral("6.2-7"), 6.2},
        {QStringLiteral("-6.2"), 6.2}, // the empty first piece is dropped
        {QStringLiteral("--6.2--beta"), 6.2},
        {QStringLiteral("6"), 6.0},
        {QStringLiteral("6.2.1"), 0},
        {QStringLiteral(" 6.2"), 0},
        {QStringLiteral("\t6.2"), 0},
        {QString(QChar(0)) + QStringLiteral("6.2"), 0},
        {QStringLiteral("6.2") + QChar(0), 0}, // a NUL ends the C reading early: not read whole
        {QStringLiteral("6.2 "), 0},
        {QStringLiteral("6,2"), 0}, // the C locale's decimal point, whatever the user's locale
        {QStringLiteral("beta"), 0},
        {QStringLiteral("-"), 0},
        {QString(), 0},
        {std::nullopt, 0},
    };
    // Each failure message shows the input, or "(none)" when there was none.
    for (const Case &c : cases)
        EXPECT_EQ(protocolVersion(c.shortVersion), c.expected) << qPrintable(c.shortVersion.value_or(QStringLiteral("(none)")));
}

TEST(HelperIdentity, BuildNumberIsTheWholeVersionAsADecimalInteger)
{
    struct Case
    {
        std::optional<QString> bundleVersion;
        qint64 expected;
    };
    // The largest qint64 still reads, and one more overflows to 0. A sign alone, two signs, a
    // space or a trailing letter also give 0.
    const Case cases[] = {
        {QStringLiteral("604"), 604},
        {QStringLiteral("+604"), 604},
        {QStringLiteral("-3"), -3},
        {QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("9223372036854775808"), 0},
        {QStringLiteral("1.0"), 0},
        {QStringLiteral(" 604"), 0},
        {QStringLiteral("604 "), 0},
        {QStringLiteral("+-5"), 0},
        {QStringLiteral("+"), 0},
        {QStringLiteral("12a"), 0},
        {QString(), 0},
        {std::nullopt, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(buildNumber(c.bundleVersion), c.expected) << qPrintable(c.bundleVersion.value_or(QStringLiteral("(none)")));
}

TEST(HelperIdentity, DescriptionShowsTheShortVersionAsGiven)
{
    EXPECT_EQ(helperDescription(QStringLiteral("6.2"), 604), QStringLiteral("Embedded Helper 6.2 (r604)"));
    EXPECT_EQ(helperDescription(QStringLiteral("6.2.1"), 604), QStringLiteral("Embedded Helper 6.2.1 (r604)"));
    // An empty short version still leaves both spaces, so nothing is trimmed.
    EXPECT_EQ(helperDescription(QString(), 0), QStringLiteral("Embedded Helper  (r0)"));
}

TEST(HelperIdentity, FixedFromTheHelpersBundle)
{
    // The wrapper path passes through unchanged into opensshPath.
    const auto identity = HelperIdentity::fromBundle(Bundle::helper(), QStringLiteral("/x/io.tarnssh.openssh"));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->machServiceName, QStringLiteral("Q7RX2KW5MB.io.tarnssh.TunnelHelper"));
    EXPECT_EQ(identity->shortVersion, QLatin1String(bundle::shortVersion));
    EXPECT_GE(identity->protocolVersion, 6.0) << "the application refuses helpers below 6.0";
    EXPECT_EQ(identity->helperDescription, QStringLiteral("Embedded Helper %1 (r%2)")
                                               .arg(QLatin1String(bundle::shortVersion),
                                                    QLatin1String(bundle::buildNumber)));
    EXPECT_EQ(identity->opensshPath, QStringLiteral("/x/io.tarnssh.openssh"));

    // With only the identifier cleared, the rest of the bundle is not enough for an identity.
    Bundle nameless = Bundle::helper();
    nameless.setValue(QLatin1String(Bundle::identifierKey), QVariant());
    EXPECT_FALSE(HelperIdentity::fromBundle(nameless, {}));
}

} // namespace
