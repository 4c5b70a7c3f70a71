#include "TarnTunnel/session/TextStorageLogHandler.h"
#include "TarnTunnel/session/HandOffURL.h"

#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/SSHClientConfig.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <QStringList>

namespace tarn {

namespace {

const std::shared_ptr<spdlog::logger> &handOffLogger()
{
    static const auto logger = stderrLogger("io.tarnssh.hand-off");
    return logger;
}

// Percent-encodes everything but RFC 3986's unreserved characters, so '&', '=', '#' and '+' in a name or a value
// never read as the query's own punctuation.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

std::optional<QUrl> handOffURL(const Profile &profile)
{
    QStringList items;
    const auto add = [&items](const QString &name, const QString &value) {
        items.append(encoded(name) + u'=' + encoded(value));
    };
    if (!profile.name().isEmpty())
        add(QStringLiteral("name"), profile.name());
    if (!profile.privateKeyName().isEmpty())
        add(QStringLiteral("privateKeyName"), profile.privateKeyName());
    if (!profile.certificateName().isEmpty())
        add(QStringLiteral("certificateName"), profile.certificateName());
    add(QStringLiteral("retryAttempts"), QString::number(profile.retryAttempts()));
    // Read without settling the stored dictionary: building a URL must not change the profile.
    const TextDictionary options = stored::textDictionary(profile.value(key::options));
    const QStringList &known = SSHClientConfig::shared().knownOptions();
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        if (known.contains(it.key(), Qt::CaseSensitive))
            add(it.key(), it.value());
    }

    QUrl url;
    url.setScheme(QStringLiteral("tarnssh"));
    const QString address = profile.address();
    if (!address.isEmpty()) {
        url.setHost(address);
        // QUrl clears a host it cannot take and stays valid, which would hand over a URL without its host.
        if (url.host().isEmpty()) {
            handOffLogger()->warn("No hand-off URL for the profile \"{}\": its address \"{}\" cannot be a host",
                                  profile.name().toStdString(), address.toStdString());
            return std::nullopt;
        }
    }
    if (!profile.user().isEmpty())
        url.setUserName(profile.user());
    url.setPort(profile.port());
    url.setQuery(items.join(u'&'), QUrl::StrictMode);
    if (!url.isValid()) {
        handOffLogger()->warn("No hand-off URL for the profile \"{}\": {}", profile.name().toStdString(),
                              url.errorString().toStdString());
        return std::nullopt;
    }
    return url;
}

} // namespace tarn
