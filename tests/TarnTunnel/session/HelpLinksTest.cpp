// The help links and the application's display name (HelpLinksOnX opens them through the desktop).
#include "TarnTunnel/session/HelpLinks.h"

#include "Misc/Bundle.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

// Every page a menu entry or a link opens: an address a browser takes as it is written, none opened by two entries
// (an entry copied without its page would open another's), the forum's pages all on the forum (a build that names
// another forum moves them together), the manual page a preference links to under the manuals' root.
TEST(HelpLinksTest, EachHelpPageIsAWellFormedHttpsAddressOfItsOwn)
{
    struct Row
    {
        const char *name;
        QUrl url;
        bool onForum;
    };
    const Row rows[] = {
        {"helper required", requireTarnHelperURL(), true},
        {"control master", controlMasterExplanationURL(), true},
        {"faq", faqURL(), true},
        {"release notes", releaseNotesURL(), true},
        {"security", securityAndPrivacyURL(), true},
        {"support", supportCategoryURL(), true},
        {"contact", contactURL(), true},
        {"file transfer", fileTransferHowtoURL(), true},
        {"web site", productWebsiteURL(), false},
        {"ssh_config manual", manualPagesBaseURL().resolved(QUrl(QStringLiteral("ssh_config.5"))), false},
    };
    QSet<QUrl> seen;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QUrl strict(row.url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
        EXPECT_TRUE(strict.isValid()) << qPrintable(strict.errorString());
        EXPECT_EQ(strict, row.url);
        EXPECT_EQ(row.url.scheme(), QStringLiteral("https"));
        EXPECT_FALSE(row.url.host().isEmpty());
        EXPECT_TRUE(row.url.userInfo().isEmpty());
        EXPECT_FALSE(row.url.path().contains(QStringLiteral("//")));
        EXPECT_EQ(row.url.host() == requireTarnHelperURL().host(), row.onForum) << qPrintable(row.url.toString());
        EXPECT_FALSE(seen.contains(row.url)) << qPrintable(row.url.toString()) << " is opened by two entries";
        seen.insert(row.url);
    }
    EXPECT_EQ(manualPagesBaseURL().resolved(QUrl(QStringLiteral("ssh_config.5"))),
              QUrl(QStringLiteral("https://man.openbsd.org/ssh_config.5")));
}

TEST(HelpLinksTest, TheDisplayNameFallsBackKeyByKeyThenToTheProgramsFileName)
{
    const QString display = QStringLiteral("CFBundleDisplayName");
    const QString name = QStringLiteral("CFBundleName");
    const QString executable = QStringLiteral("CFBundleExecutable");
    struct Row
    {
        QVariantMap info;
        const char *expected;
    };
    const Row rows[] = {
        {{{display, u"Shown"_qs}, {name, u"Named"_qs}, {executable, u"run"_qs}}, "Shown"},
        {{{display, 7}, {name, u"Named"_qs}, {executable, u"run"_qs}}, "Named"},
        {{{name, u"Named"_qs}}, "Named"},
        {{{name, QStringList{u"x"_qs}}, {executable, u"run"_qs}}, "run"},
        {{{display, 1}, {name, 2}, {executable, 3}}, "tarn-tunnel"},
        {{}, "tarn-tunnel"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(displayNameOf(Bundle(row.info), u"/opt/tarn/tarn-tunnel.bin"_qs), QLatin1String(row.expected));
    }
    // The application's own bundle names it.
    EXPECT_EQ(appDisplayName(), QStringLiteral("Tarn Tunnel"));
}

} // namespace
