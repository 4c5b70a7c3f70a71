#pragma once

#include "Platform/StatusNotifier/StatusNotifierItem.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>

class QAction;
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
    // `title` names the application, `text` (lines) says how it stands.
    virtual void setToolTip(const QString &title, const QString &text) = 0;
    // The menu is not owned.
    virtual void setMenu(QMenu *menu) = 0;
    virtual void show() = 0;
    // Whether the menu's labels travel as they stand over the status-notifier protocol, where "_" marks a shortcut
    // key (Qt's own export of a tray menu hands them over so): a "_" of a title must then be doubled.
    virtual bool usesStatusNotifier() const = 0;

Q_SIGNALS:
    // A left click (or the host's "activate").
    void activated();
};

// The tray of the desktop: our own status-notifier item where the session bus has a watcher (a host), Qt's tray
// icon otherwise (an XEmbed tray, where one runs).
std::unique_ptr<TrayAdapter> makeTrayAdapter();

// The tray icon of Qt.
class SystemTrayAdapter final : public TrayAdapter
{
    Q_OBJECT

public:
    explicit SystemTrayAdapter(QObject *parent = nullptr);
    ~SystemTrayAdapter() override;

    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &title, const QString &text) override;
    void setMenu(QMenu *menu) override;
    void show() override;
    bool usesStatusNotifier() const override { return m_statusNotifier; }

    // Whether the desktop has a tray host now. Qt decides this once per run: a host that comes later is not seen.
    static bool isHostAvailable();

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    bool m_statusNotifier;
};

// A status-notifier item of our own with the given menu: its Title and Id name the application, its tooltip has a
// title and a text, and the host is told each change of the menu once per batch (a rebuild of the whole menu is one
// LayoutUpdated, whose revision GetLayout answers). The menu's labels are handed over with their keys marked by "_"
// and a "_" of their own doubled, so the menu's titles are written as for any menu.
class StatusNotifierTray final : public TrayAdapter, private sni::MenuSource
{
    Q_OBJECT

public:
    explicit StatusNotifierTray(const QDBusConnection &bus, QObject *parent = nullptr);
    ~StatusNotifierTray() override;

    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &title, const QString &text) override;
    void setMenu(QMenu *menu) override;
    void show() override;
    bool usesStatusNotifier() const override { return false; }

    sni::StatusNotifierItem &item() { return *m_item; }

    // A menu text as dbusmenu writes it: "&" before the key becomes "_", "&&" reads "&", a "_" is doubled.
    static QString dbusLabel(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool hasItem(int id) const override;
    QList<int> children(int id) const override;
    QVariantMap properties(int id) const override;
    void aboutToShow(int id) override;
    void aboutToHide(int id) override;
    void activate(int id) override;

    // The item's id, given at first sight and kept while the action lives.
    int idOf(QAction *action) const;
    QMenu *menuOf(int id) const;
    int idOfMenu(QMenu *menu) const;
    void watch(QMenu *menu) const;
    void unwatch(QMenu *menu) const;
    void forgetMenu();
    QByteArray pngOf(const QIcon &icon) const;

    std::unique_ptr<sni::StatusNotifierItem> m_item;
    QPointer<QMenu> m_menu;
    // Given lazily as the host reads the menu.
    mutable int m_lastId = 0;
    mutable QHash<const QAction *, int> m_ids;
    mutable QHash<int, QPointer<QAction>> m_actions;
    mutable QSet<QMenu *> m_watched;
    mutable QHash<qint64, QByteArray> m_pngs;
};

} // namespace tarn
