/*
 * Tests that openURL looks a key up in a Bundle and opens its value as a URL, and opens nothing
 * when the key is missing, the value is not text or the URL is invalid. QDesktopServices hands
 * every URL with the test scheme to UrlCatcher, which only records it.
 */
#include "MiscWidgets/OpenURL.h"

#include <QDesktopServices>
#include <QObject>

#include <gtest/gtest.h>

using namespace tarn;

// Stands in for the desktop's handler of one URL scheme, so that nothing outside the test is started.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

TEST(OpenBundleURL, OpensTheBundlesUrlForAKeyOrNothing)
{
    UrlCatcher catcher;
    // The handler method is found by its name, "open", so open must stay a slot.
    QDesktopServices::setUrlHandler(QStringLiteral("tarn-test"), &catcher, "open");
    Bundle bundle({{QStringLiteral("HelpURL"), QStringLiteral("tarn-test://help/helper")},
                   {QStringLiteral("NotText"), 7},
                   {QStringLiteral("BadURL"), QStringLiteral("tarn-test://exa mple:99999")}});

    openURL(bundle, QStringLiteral("HelpURL"));
    openURL(bundle, QStringLiteral("Missing"));
    openURL(bundle, QStringLiteral("NotText"));
    // The port 99999 is above 65535 and the host has a space, so QUrl rejects it.
    openURL(bundle, QStringLiteral("BadURL"));
    // Unset before catcher goes out of scope, so no later openUrl reaches a deleted object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("tarn-test"));

    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("tarn-test://help/helper"))});
}

#include "OpenURLTest.moc"
