#include "TarnTunnel/session/HelpLinks.h"

#include "Misc/Bundle.h"

namespace tarn {

namespace {

QUrl supportForumURL()
{
    const auto url = Bundle::main().url(QLatin1String(supportForumURLKey));
    if (url && url->scheme() == QLatin1String("https"))
        return *url;
    return QUrl(QLatin1String(defaultSupportForumAddress));
}

} // namespace

const QUrl &requireTarnHelperURL()
{
    static const QUrl url = [] {
        QUrl forum = supportForumURL();
        QString path = forum.path();
        while (path.endsWith(u'/'))
            path.chop(1);
        forum.setPath(path + QLatin1String("/t/1103"));
        return forum;
    }();
    return url;
}

} // namespace tarn
