#pragma once

#include <QObject>

#include <memory>

class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace tarn {

// The application's icon in the desktop's tray (a status-notifier item on most desktops): an icon, a tooltip and a
// menu, and a click that opens the window. Main thread only.
class TrayAdapter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &text) = 0;
    // The menu is not owned.
    virtual void setMenu(QMenu *menu) = 0;
    virtual void show() = 0;
    // Whether the menu's labels travel over the status-notifier protocol, where "_" marks a shortcut key.
    virtual bool usesStatusNotifier() const = 0;

Q_SIGNALS:
    // A left click (or the host's "activate").
    void activated();
};

// The tray icon of Qt.
class SystemTrayAdapter final : public TrayAdapter
{
    Q_OBJECT

public:
    explicit SystemTrayAdapter(QObject *parent = nullptr);
    ~SystemTrayAdapter() override;

    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &text) override;
    void setMenu(QMenu *menu) override;
    void show() override;
    bool usesStatusNotifier() const override { return m_statusNotifier; }

    // Whether the desktop has a tray host now. Qt decides this once per run: a host that comes later is not seen.
    static bool isHostAvailable();

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    bool m_statusNotifier;
};

} // namespace tarn
