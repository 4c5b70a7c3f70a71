#pragma once

#include "Platform/Notifications/NotificationRequest.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

class QDBusMessage;

namespace tarn::notifications {

// The client of the desktop's notification server (org.freedesktop.Notifications) on a bus connection, usually the
// session bus. Every call is asynchronous: answers come later, on this object's thread, and never once it is gone.
// Clicks and closings reported by the server come back as signals that carry the request's identifier; signals of
// other senders, and of notifications that are not ours, are ignored.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    NotificationCenter(QDBusConnection bus, QString appName, QObject *parent = nullptr);
    ~NotificationCenter() override;

    // "Authorized" means a notification server answers: `done(true)` when it gives its information, else false.
    void checkAuthorization(std::function<void(bool authorized)> done);
    // The server's capabilities ("actions", "body", ...), nothing when no server answers.
    void fetchCapabilities(std::function<void(std::optional<QStringList>)> done);

    // Shows the notification, replacing the one shown for the same identifier. A request made while the server has
    // not yet answered the previous one for that identifier waits for that answer, so that it replaces it too.
    void post(const NotificationRequest &request);
    // Takes the identifier's notification off the screen.
    void withdraw(const QString &identifier);

    // The server's id of the identifier's notification; 0 while it has none.
    uint serverId(const QString &identifier) const;

Q_SIGNALS:
    void actionInvoked(const QString &identifier, const QString &actionKey);
    // `reason` as the server gives it: 1 expired, 2 dismissed, 3 withdrawn, 4 other.
    void closed(const QString &identifier, uint reason);

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString &actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    struct Entry
    {
        uint serverId = 0;
        bool inFlight = false;
        bool withdrawAfterReply = false;
        std::optional<NotificationRequest> waiting;
    };

    QDBusMessage methodCall(const QString &method) const;
    void send(const NotificationRequest &request);
    void sendClose(uint serverId);
    void onNotifyAnswered(const QString &identifier, std::optional<uint> serverId);
    std::optional<QString> identifierOf(uint serverId) const;

    QDBusConnection m_bus;
    QString m_appName;
    QHash<QString, Entry> m_entries;
};

} // namespace tarn::notifications
