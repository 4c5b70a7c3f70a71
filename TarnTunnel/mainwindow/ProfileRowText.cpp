#include "TarnTunnel/mainwindow/ProfileRowText.h"

#include "Misc/ShownText.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/session/SecureSession.h"

namespace tarn {

QString failureText(const SecureSession &session)
{
    switch (session.lastState()) {
    case SessionState::abnormalDisconnect:
        return session.statusSummary();
    case SessionState::connected:
        // ssh stayed up without something it was asked for, such as a forwarding whose port is taken.
        return session.lastErrorMessage().value_or(QString());
    case SessionState::disconnecting:
        return {};
    default:
        // Kept through the retries, and the reason a connect was refused.
        return session.failureReason().value_or(QString());
    }
}

QString hostNotation(const Profile &profile)
{
    QString address = profile.address();
    if (address.isEmpty())
        return {};
    const bool bracketed = address.startsWith(u'[') && address.endsWith(u']');
    if (!bracketed && address.contains(u':'))
        address = u'[' + address + u']';
    // Each field keeps its own direction, so a user or address written right to left cannot move the port.
    QString text = isolatedText(address) + QStringLiteral(" : ") + QString::number(profile.port());
    const QString user = profile.user();
    if (!user.isEmpty())
        text = isolatedText(user) + u'@' + text;
    return text;
}

QString tagsText(const Profile &profile)
{
    return profile.tagNames().join(QStringLiteral(", "));
}

NameValidation validateProfileName(const QString &name, const Profile &profile, ostore::Context *context)
{
    NameValidation result;
    if (name.isEmpty()) {
        result.code = NameValidation::blankCode;
        result.description = localized("profile.name.cannot-blank.alert.message");
    } else if (!profile.isNameAvailable(name, context)) {
        result.code = NameValidation::conflictCode;
        result.description = localized("profile.name.conflict.alert.message");
    } else {
        result.accepted = name;
        return result;
    }
    result.ok = false;
    result.recovery = localized("profile.name.conflict.alert.informative");
    return result;
}

} // namespace tarn
