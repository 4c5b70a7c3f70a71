#include "TarnTunnel/session/HelpLinks.h"

#include "Misc/Bundle.h"

#include <QDesktopServices>

#include <utility>

namespace tarn {

namespace {

QUrl supportForumURL()
{
    const auto url = Bundle::main().url(QLatin1String(supportForumURLKey));
    if (url && url->scheme() == QLatin1String("https"))
        return *url;
    return QUrl(QLatin1String(defaultSupportForumAddress));
}

// A page of the support forum: the forum's own path (without trailing slashes) followed by `page`.
QUrl supportForumPage(QLatin1String page)
{
    QUrl forum = supportForumURL();
    QString path = forum.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    forum.setPath(path + page);
    return forum;
}

LinkOpener &installedOpener()
{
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

void openLink(const QUrl &url)
{
    if (const LinkOpener &opener = installedOpener())
        opener(url);
    else
        QDesktopServices::openUrl(url);
}

LinkOpener setLinkOpener(LinkOpener opener)
{
    return std::exchange(installedOpener(), std::move(opener));
}

} // namespace tarn
