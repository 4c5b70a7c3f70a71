/*
 * Builds the help and web addresses that the application opens, and routes opening them through an
 * opener that can be replaced. Each address comes from an https URL in the main bundle, or from a
 * built-in default, and is computed once on first use. All forum pages share one base: the forum
 * URL's path with its trailing slashes removed, followed by the page path. The display name tries
 * bundle keys in turn and ends with the program file's base name.
 */
#include "TarnTunnel/session/HelpLinks.h"

#include "Misc/Bundle.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>

#include <utility>

namespace tarn {

namespace {

// An https address from the main bundle under `key`, else `fallback`.
QUrl bundleAddress(const char *key, const char *fallback)
{
    const auto url = Bundle::main().url(QLatin1String(key));
    // A bundle value with any other scheme, http for instance, is ignored and the fallback is
    // used.
    if (url && url->scheme() == QLatin1String("https"))
        return *url;
    return QUrl(QLatin1String(fallback));
}

QUrl supportForumURL()
{
    return bundleAddress(supportForumURLKey, defaultSupportForumAddress);
}

// A page of the support forum: the forum's own path (without trailing slashes) followed by `page`.
QUrl supportForumPage(QLatin1String page)
{
    QUrl forum = supportForumURL();
    QString path = forum.path();
    // Removing every trailing slash keeps a configured "/forum/" path from giving "/forum//t/346";
    // it gives "/forum/t/346".
    while (path.endsWith(u'/'))
        path.chop(1);
    forum.setPath(path + page);
    return forum;
}

LinkOpener &installedOpener()
{
    // Empty until setLinkOpener fills it, so openLink uses the desktop services by default.
    static LinkOpener opener;
    return opener;
}

} // namespace

const QUrl &requireTarnHelperURL()
{
    static const QUrl url = supportForumPage(QLatin1String("/t/1103"));
    return url;
}

const QUrl &controlMasterExplanationURL()
{
    static const QUrl url = supportForumPage(QLatin1String("/t/1077"));
    return url;
}

const QUrl &faqURL()
{
    static const QUrl url = supportForumPage(QLatin1String("/t/346"));
    return url;
}

const QUrl &releaseNotesURL()
{
    static const QUrl url = supportForumPage(QLatin1String("/tags/release"));
    return url;
}

const QUrl &securityAndPrivacyURL()
{
    static const QUrl url = supportForumPage(QLatin1String("/t/275"));
    return url;
}

const QUrl &supportCategoryURL()
{
    static const QUrl url = supportForumPage(QLatin1String("/c/tarn-tunnel"));
    return url;
}

const QUrl &contactURL()
{
    static const QUrl url = supportForumPage(QLatin1String("/t/1164"));
    return url;
}

const QUrl &fileTransferHowtoURL()
{
    static const QUrl url = supportForumPage(QLatin1String("/t/2050"));
    return url;
}

const QUrl &productWebsiteURL()
{
    static const QUrl url = bundleAddress(productWebsiteURLKey, defaultProductWebsiteAddress);
    return url;
}

const QUrl &manualPagesBaseURL()
{
    static const QUrl url(QStringLiteral("https://man.openbsd.org/"));
    return url;
}

QString displayNameOf(const Bundle &bundle, const QString &programPath)
{
    // The first key whose value is text wins, and the later keys are not read.
    for (const char *key : {"CFBundleDisplayName", Bundle::nameKey, "CFBundleExecutable"}) {
        if (const auto text = bundle.string(QLatin1String(key)))
            return *text;
    }
    // completeBaseName drops only the last suffix, so "tool.app.bin" gives "tool.app".
    return QFileInfo(programPath).completeBaseName();
}

const QString &appDisplayName()
{
    static const QString name = displayNameOf(Bundle::main(), QCoreApplication::applicationFilePath());
    return name;
}

void openLink(const QUrl &url)
{
    // An empty std::function tests false, so installing an empty opener brings back the desktop
    // browser.
    if (const LinkOpener &opener = installedOpener())
        opener(url);
    else
        QDesktopServices::openUrl(url);
}

LinkOpener setLinkOpener(LinkOpener opener)
{
    // std::exchange hands back the previous opener, so a test can put it back afterwards.
    return std::exchange(installedOpener(), std::move(opener));
}

} // namespace tarn
