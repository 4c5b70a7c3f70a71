#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tarn::notifications::test {

// A notification server of our own on a test bus: it records every call and sends the server's signals on demand.
class FakeNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct NotifyCall
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint returnedId = 0;
    };

    explicit FakeNotificationServer(QDBusConnection bus);
    ~FakeNotificationServer() override;

    // Takes the server's name and object on the bus; false when that fails.
    bool start();
    void stopServing();

    void emitActionInvoked(uint id, const QString &actionKey);
    void emitNotificationClosed(uint id, uint reason);

    // Notify calls whose summary is this text get an error reply.
    QString failingSummary;
    // What GetCapabilities answers, and how often it was asked.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    int capabilityCalls = 0;

    QList<NotifyCall> notifyCalls;
    QList<uint> closeCalls;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

private:
    QDBusConnection m_bus;
    uint m_lastId = 0;
    bool m_serving = false;
};

} // namespace tarn::notifications::test
