// The help links, the opener they go through and the application's display name.
#include "TarnTunnel/session/HelpLinks.h"

#include "Misc/Bundle.h"

#include <gtest/gtest.h>

using namespace tarn;

namespace {

TEST(HelpLinksTest, RequireTarnHelperIsTheForumTopic)
{
    const QUrl &url = requireTarnHelperURL();
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.path(), QStringLiteral("/t/1103"));
    EXPECT_EQ(&url, &requireTarnHelperURL());
}

TEST(HelpLinksTest, EveryForumPageIsOnTheHelpersForumAndTheSiteAndManualsHaveTheirOwn)
{
    struct Row
    {
        const QUrl &url;
        const char *path;
    };
    const Row forum[] = {
        {faqURL(), "/t/346"},
        {releaseNotesURL(), "/tags/release"},
        {securityAndPrivacyURL(), "/t/275"},
        {supportCategoryURL(), "/c/tarn-tunnel"},
        {contactURL(), "/t/1164"},
        {fileTransferHowtoURL(), "/t/2050"},
    };
    for (const Row &row : forum) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(row.url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(row.url.host(), requireTarnHelperURL().host());
        EXPECT_EQ(row.url.path(), QLatin1String(row.path));
    }
    EXPECT_EQ(productWebsiteURL().scheme(), QStringLiteral("https"));
    EXPECT_NE(productWebsiteURL().host(), requireTarnHelperURL().host());
    EXPECT_EQ(productWebsiteURL().path(), QStringLiteral("/"));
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

TEST(HelpLinksTest, TheControlMasterPageOpensThroughTheInstalledOpener)
{
    const QUrl &url = controlMasterExplanationURL();
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.host(), requireTarnHelperURL().host());
    EXPECT_EQ(url.path(), QStringLiteral("/t/1077"));

    QList<QUrl> opened;
    const LinkOpener previous = setLinkOpener([&opened](const QUrl &page) { opened.append(page); });
    openLink(url);
    EXPECT_EQ(opened, QList<QUrl>{url});
    // Putting the previous opener back gives the recording one.
    EXPECT_TRUE(bool(setLinkOpener(previous)));
    EXPECT_FALSE(bool(setLinkOpener(previous)));
}

} // namespace
