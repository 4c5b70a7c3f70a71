#include "TarnTunnel/shell/TrayAdapter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSystemTrayIcon>

namespace tarn {

namespace {

// Qt speaks the status-notifier protocol whenever the session bus has a watcher; otherwise the XEmbed tray.
bool hasStatusNotifierWatcher()
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

} // namespace

SystemTrayAdapter::SystemTrayAdapter(QObject *parent)
    : TrayAdapter(parent)
    , m_icon(std::make_unique<QSystemTrayIcon>())
    , m_statusNotifier(hasStatusNotifierWatcher())
{
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT activated();
    });
}

SystemTrayAdapter::~SystemTrayAdapter() = default;

void SystemTrayAdapter::setIcon(const QIcon &icon)
{
    m_icon->setIcon(icon);
}

void SystemTrayAdapter::setToolTip(const QString &text)
{
    m_icon->setToolTip(text);
}

void SystemTrayAdapter::setMenu(QMenu *menu)
{
    m_icon->setContextMenu(menu);
}

void SystemTrayAdapter::show()
{
    m_icon->show();
}

bool SystemTrayAdapter::isHostAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace tarn
