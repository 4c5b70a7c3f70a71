/*
 * Checks that handOffURL turns a profile into a tarnssh URL. The user, host and port go into the
 * authority. The name, the key and certificate names, the retry count and the recognised safe
 * options become query items in a fixed order. A host that cannot be formed yields no URL at all.
 * Query text with URL delimiters and non-ASCII characters must decode back to exactly what the
 * profile held.
 */
#include "TarnTunnel/session/HandOffURL.h"

#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QUrlQuery>

using namespace tarn;

namespace {

class HandOffURLTest : public tarn::testing::ProfileStoreTest
{
protected:
    // Every profile gets the same user, port 22, three retries and no safe options. Each test then
    // adds only what it checks.
    Profile *profile(const QString &name, const QString &address, const QString &user = QStringLiteral("ops"))
    {
        Profile *p = addProfile(name, address);
        p->setUser(user);
        p->setPort(22);
        p->setRetryAttempts(3);
        p->setSafeOptions({});
        return p;
    }
};

TEST_F(HandOffURLTest, NameAndRetriesOnlyGiveTwoItemsWithHostUserAndPort)
{
    const auto url = handOffURL(*profile(QStringLiteral("Web"), QStringLiteral("example.org")));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), u"tarnssh");
    EXPECT_EQ(url->host(), u"example.org");
    EXPECT_EQ(url->userName(), u"ops");
    EXPECT_EQ(url->port(), 22);
    const QUrlQuery query(*url);
    // With no key, certificate or options set, exactly two items remain: name first, then
    // retryAttempts.
    ASSERT_EQ(query.queryItems().size(), 2);
    EXPECT_EQ(query.queryItems()[0].first, u"name");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("name")), u"Web");
    EXPECT_EQ(query.queryItems()[1].first, u"retryAttempts");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("retryAttempts")), u"3");
}

TEST_F(HandOffURLTest, KeyCertificateAndOnlyKnownOptionsExactCase)
{
    Profile *p = profile(QStringLiteral("Web"), QStringLiteral("example.org"));
    p->setPrivateKeyName(QStringLiteral("id_ed25519"));
    p->setCertificateName(QStringLiteral("id_ed25519-cert.pub"));
    // The two Compression entries differ only in case. The expectation below keeps only the
    // exact-case name with its value "yes", and NoSuchOption is dropped.
    p->setSafeOptions({{QStringLiteral("Compression"), QStringLiteral("yes")},
                       {QStringLiteral("compression"), QStringLiteral("no")},
                       {QStringLiteral("NoSuchOption"), QStringLiteral("1")}});
    const auto url = handOffURL(*p);
    ASSERT_TRUE(url);
    const QUrlQuery query(*url);
    QStringList names;
    for (const auto &item : query.queryItems())
        names.append(item.first);
    // Key and certificate names come between name and retryAttempts, and options come last.
    EXPECT_EQ(names, (QStringList{QStringLiteral("name"), QStringLiteral("privateKeyName"),
                                  QStringLiteral("certificateName"), QStringLiteral("retryAttempts"),
                                  QStringLiteral("Compression")}));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("Compression")), u"yes");
}

TEST_F(HandOffURLTest, HostForms)
{
    struct Case
    {
        const char *address;
        bool formed;
        const char *host;
    };
    // An empty address still gives a URL with an empty host. A space or a slash in the address
    // gives no URL.
    const Case cases[] = {
        {"", true, ""},                // no address: no host
        {"fd00::12", true, "fd00::12"}, // IPv6, bracketed in the URL's text
        {"bad host", false, ""},
        {"a/b", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        const auto url = handOffURL(*profile(QStringLiteral("P ") + QLatin1String(c.address), QLatin1String(c.address)));
        ASSERT_EQ(bool(url), c.formed);
        if (!url)
            continue;
        EXPECT_EQ(url->host(), QLatin1String(c.host));
        // host() returns the IPv6 address without brackets, but the URL's text must bracket it
        // before the port.
        if (QLatin1String(c.address) == QLatin1String("fd00::12")) {
            EXPECT_TRUE(url->toString().startsWith(QStringLiteral("tarnssh://ops@[fd00::12]:22")));
        }
    }
}

TEST_F(HandOffURLTest, NamesAndValuesRoundTripThroughTheQuery)
{
    // Holds the query delimiters &, =, #, a plus, a percent sign, a space and a non-ASCII letter.
    const QString awkward = QStringLiteral("a&b=c#d+e%f g é");
    Profile *p = profile(awkward, QStringLiteral("example.org"));
    p->setSafeOptions({{QStringLiteral("RemoteCommand"), awkward}});
    const auto url = handOffURL(*p);
    ASSERT_TRUE(url);
    // A raw plus in a query is read as a space by form decoders, so it must appear encoded.
    EXPECT_TRUE(url->query(QUrl::FullyEncoded).contains(QStringLiteral("%2B")));
    const QUrlQuery query(*url);
    // Full decoding must give back the exact original text for both the name and the option value.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), awkward);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("RemoteCommand"), QUrl::FullyDecoded), awkward);
}

} // namespace
