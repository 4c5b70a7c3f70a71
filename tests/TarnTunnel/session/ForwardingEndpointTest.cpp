// The endpoint text of a forwarding argument and the help link of the helper.
#include "TarnTunnel/session/ForwardingEndpoint.h"
#include "TarnTunnel/session/HelpLinks.h"

#include "Misc/FileSystem.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

TEST(ForwardingEndpointTest, Table)
{
    const QString home = userHomeDirectoryURL().toLocalFile();
    struct Row
    {
        std::optional<QString> address;
        qint32 port;
        QString expected;
    };
    const Row rows[] = {
        {std::nullopt, 8080, QStringLiteral("8080")},
        {QString(), 22, QStringLiteral("22")},
        {QStringLiteral("localhost"), 8080, QStringLiteral("localhost:8080")},
        {QStringLiteral("::1"), 8080, QStringLiteral("[::1]:8080")},
        {QStringLiteral("[::1]"), 8080, QStringLiteral("[::1]:8080")},
        {QStringLiteral("[fe80::1"), 1, QStringLiteral("[[fe80::1]:1")},
        {QStringLiteral("/tmp/agent.sock"), 8080, QStringLiteral("/tmp/agent.sock")},
        {QStringLiteral("/tmp/agent.sock"), 0, QStringLiteral("/tmp/agent.sock")},
        {QStringLiteral("~/s.sock"), 9, QDir(home).filePath(QStringLiteral("s.sock"))},
        {QStringLiteral("*"), 1080, QStringLiteral("*:1080")},
        {QStringLiteral("h"), -1, QStringLiteral("h:-1")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.address.value_or(QStringLiteral("<none>"))));
        EXPECT_EQ(forwardingEndpoint(row.address, row.port), row.expected);
    }
}

TEST(HelpLinksTest, RequireTarnHelperIsTheForumTopic)
{
    const QUrl &url = requireTarnHelperURL();
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.path(), QStringLiteral("/t/1103"));
    EXPECT_EQ(&url, &requireTarnHelperURL());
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
