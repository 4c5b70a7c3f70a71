#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace tarn::test {

// A desktop's tray host as an application sees it on the session bus: org.kde.StatusNotifierWatcher at
// /StatusNotifierWatcher, which says a host is registered and records the items that register with it. Qt looks
// for it once, when the application first asks about the tray, so it must be on the bus before the program starts.
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    static constexpr char serviceName[] = "org.kde.StatusNotifierWatcher";
    static constexpr char objectPath[] = "/StatusNotifierWatcher";

    explicit FakeStatusNotifierWatcher(QDBusConnection bus);
    ~FakeStatusNotifierWatcher() override;

    // Whether the object and the name are on the bus.
    bool isRegistered() const { return m_registered; }

    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    // Each as "<bus name><object path>"; a bare name stands for the default path /StatusNotifierItem.
    QStringList registeredItems() const { return m_items; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    QStringList m_items;
};

} // namespace tarn::test
