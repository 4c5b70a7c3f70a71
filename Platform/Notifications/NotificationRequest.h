#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tarn::notifications {

// The action key of a click on the notification itself.
inline constexpr char defaultActionKey[] = "default";

// One notification to show. The identifier is the caller's own: a later request with the same identifier replaces
// the notification of the earlier one, so each identifier has at most one notification on the screen.
struct NotificationRequest
{
    QString identifier;
    QString summary;
    QString body;
    QString appIcon;
    // Pairs of action key and label; the key defaultActionKey makes a click on the notification an action.
    QStringList actions;
    // Server hints such as "desktop-entry", "urgency" (a byte) or "transient".
    QVariantMap hints;
    // Milliseconds on the screen: -1 leaves it to the server, 0 keeps it until it is dismissed.
    int expireTimeout = -1;
};

} // namespace tarn::notifications
