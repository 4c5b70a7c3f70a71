/*
 * Tests Bundle, which exposes the build constants of the application and helper programs and looks
 * up typed values in a key-value table. The checks pin the identifiers and the numeric shape of
 * the version strings. They also cover empty results for missing or non-text values, and a
 * process-wide main bundle that setMain replaces.
 */
#include "Misc/Bundle.h"

#include <gtest/gtest.h>

using tarn::Bundle;

TEST(Bundle, ProgramsCarryTheirBuildConstants)
{
    const Bundle app = Bundle::application();
    const Bundle helper = Bundle::helper();
    EXPECT_EQ(app.bundleIdentifier(), QStringLiteral("io.tarnssh.tunnel"));
    EXPECT_EQ(helper.bundleIdentifier(), QStringLiteral("Q7RX2KW5MB.io.tarnssh.TunnelHelper"));

    // The handshake reads the short version up to its first "-" as a decimal number: it must be "6.N".
    const QString shortVersion = app.shortVersionString().value_or(QString());
    EXPECT_TRUE(shortVersion.startsWith(QStringLiteral("6."))) << shortVersion.toStdString();
    bool isNumber = false;
    shortVersion.toDouble(&isNumber);
    EXPECT_TRUE(isNumber);
    bool isInteger = false;
    app.bundleVersion().value_or(QString()).toInt(&isInteger);
    EXPECT_TRUE(isInteger);
    // The helper must report the same short version as the application.
    EXPECT_EQ(helper.shortVersionString(), app.shortVersionString());
}

TEST(Bundle, LookupsGiveNothingForMissingOrNonTextValues)
{
    // The version is the integer 42, not text, so bundleVersion reports nothing.
    Bundle bundle({{QStringLiteral("CFBundleVersion"), 42},
                   {QStringLiteral("HelpURL"), QStringLiteral("https://example.invalid/help")},
                   {QStringLiteral("BadURL"), QStringLiteral("http://exa mple.com:99999")}});
    EXPECT_FALSE(bundle.bundleVersion().has_value());
    EXPECT_FALSE(bundle.shortVersionString().has_value());
    EXPECT_EQ(bundle.url(QStringLiteral("HelpURL")), QUrl(QStringLiteral("https://example.invalid/help")));
    // Text that does not form a valid URL gives nothing, as does a missing key.
    EXPECT_FALSE(bundle.url(QStringLiteral("BadURL")).has_value());
    EXPECT_FALSE(bundle.url(QStringLiteral("Missing")).has_value());
}

TEST(Bundle, MainBundleCanBeReplacedByTheProgram)
{
    EXPECT_EQ(Bundle::main().bundleIdentifier(), Bundle::application().bundleIdentifier());
    Bundle::setMain(Bundle::helper());
    EXPECT_EQ(Bundle::main().bundleIdentifier(), Bundle::helper().bundleIdentifier());
    // The main bundle is process-wide, so it is restored for any later test.
    Bundle::setMain(Bundle::application());
}
