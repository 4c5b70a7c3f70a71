/*
 * Builds the texts shown for a profile and the answers to a typed name. failureText chooses its
 * text by the session's last state. hostNotation formats user, address and port, and tagsText
 * joins the tag names. validateName holds the refusal rules shared by every kind of name, and
 * validateProfileName feeds it the profile texts and the profile's availability check.
 */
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
        return session.connectedShortfall().value_or(QString());
    case SessionState::disconnecting:
        // Empty while disconnecting, whatever failure reason is kept.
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
    // For example, "::1" becomes "[::1]", "[::1]" stays as it is, and "example.com" gets no
    // brackets.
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

NameValidation validateName(const QString &stored, const std::function<bool()> &isAvailable, TextKey blankText,
                            TextKey conflictText)
{
    NameValidation result;
    // Emptiness is checked first, so isAvailable is never called for an empty name.
    if (stored.isEmpty()) {
        result.code = NameValidation::blankCode;
        result.description = localized(blankText);
    } else if (!isAvailable()) {
        result.code = NameValidation::conflictCode;
        result.description = localized(conflictText);
    } else {
        result.accepted = stored;
        return result;
    }
    // Both refusals set ok to false and share one recovery text; the accepted path returns earlier
    // with ok true and no recovery.
    result.ok = false;
    result.recovery = localized("profile.name.conflict.alert.informative");
    return result;
}

NameValidation validateProfileName(const QString &name, const Profile &profile, ostore::Context *context)
{
    // The closure captures name and profile by reference; validateName calls it before returning.
    return validateName(
        name, [&] { return profile.isNameAvailable(name, context); }, "profile.name.cannot-blank.alert.message",
        "profile.name.conflict.alert.message");
}

} // namespace tarn
