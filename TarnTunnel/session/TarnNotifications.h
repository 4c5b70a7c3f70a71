#pragma once

#include "Platform/Notifications/NotificationCenter.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tarn {

// The application's notifications about its tunnels, posted through the desktop's notification server. Each
// identifier has at most one notification on the screen; none is shown while the application is frontmost (the
// window shows the tunnels' states), unless its identifier tells what the window does not show; a click on one is
// reported with the uuid of its session so that the application can show that tunnel.
class TarnNotifications : public QObject
{
    Q_OBJECT

public:
    static constexpr char connectionCategoryIdentifier[] = "io.tarnssh.user-notification.connection";
    static constexpr char transferCategoryIdentifier[] = "io.tarnssh.user-notification.transfer";
    static constexpr char sessionUUIDKey[] = "SessionUUID";
    // The desktop entry that the server shows the notifications under (its name and icon).
    static constexpr char desktopEntry[] = "io.tarnssh.tunnel";

    // Whether the application is frontmost now; the default asks the GUI application (false without one).
    using FrontmostTest = std::function<bool()>;

    // The process-wide instance on the session bus, created on first use and kept for the run (main thread).
    static TarnNotifications &shared();

    explicit TarnNotifications(QDBusConnection bus, QObject *parent = nullptr);

    void setFrontmostTest(FrontmostTest test);
    // Notifications of `identifier` are shown also while the application is frontmost.
    void showWhileFrontmost(const QUuid &identifier);

    // Posts now, or drops the notification when no notification server answers or the application is frontmost.
    // `done`, when given, hears which of the two happened.
    void post(const QString &subtitle, const QUuid &identifier, const QUuid &sessionUUID, const QString &title,
              const std::optional<QString> &body = std::nullopt, std::function<void(bool posted)> done = {});

    notifications::NotificationCenter &notificationCenter() { return m_center; }

    // The text form of a uuid in notifications: upper-case groups without braces.
    static QString uuidText(const QUuid &uuid);

Q_SIGNALS:
    // The user clicked the notification of this session.
    void sessionClicked(const QUuid &sessionUUID);

private:
    void onActionInvoked(const QString &identifier, const QString &actionKey);
    bool isFrontmost() const;
    // Hears whether the server reads markup in bodies; the server is asked once, when it first answers.
    void whenMarkupKnown(std::function<void(bool bodyMarkup)> then);

    notifications::NotificationCenter m_center;
    FrontmostTest m_frontmostTest;
    QSet<QString> m_shownWhileFrontmost;
    // The "SessionUUID" of each identifier's latest notification.
    QHash<QString, QString> m_sessionUUIDs;
    std::optional<bool> m_bodyMarkup;
    std::vector<std::function<void(bool)>> m_waitingForMarkup;
};

} // namespace tarn
