#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace tarn::sni {

// One picture of an icon as the tray protocol carries it: ARGB32, four bytes a pixel in network byte order.
struct IconPixmap
{
    int width = 0;
    int height = 0;
    QByteArray data;

    friend bool operator==(const IconPixmap &, const IconPixmap &) = default;
};
using IconPixmaps = QList<IconPixmap>;

// What a host shows when the pointer rests on the item.
struct ToolTip
{
    QString iconName;
    IconPixmaps icon;
    QString title;
    QString text;
};

// The item's menu as the host reads it over com.canonical.dbusmenu: items by id, 0 being the menu itself. The
// source tells the item of its changes (StatusNotifierItem::menuLayoutChanged, menuItemChanged).
class MenuSource
{
public:
    virtual ~MenuSource() = default;

    // Whether an item with this id exists now (0 always does).
    virtual bool hasItem(int id) const = 0;
    // The items of the item's submenu, in order; none for an item without one.
    virtual QList<int> children(int id) const = 0;
    // The item's dbusmenu properties: "label" (with "_" before the key and "__" for a "_"), "enabled", "visible",
    // "type" ("separator"), "icon-data" (PNG), "children-display" ("submenu").
    virtual QVariantMap properties(int id) const = 0;
    // The host is about to show the item's submenu (0: the menu), or has closed it.
    virtual void aboutToShow(int id) = 0;
    virtual void aboutToHide(int id) = 0;
    // The user chose the item.
    virtual void activate(int id) = 0;
};

class ItemObject;
class MenuObject;

// An org.kde.StatusNotifierItem at /StatusNotifierItem with its com.canonical.dbusmenu menu at /MenuBar, under a
// bus name of its own, registered with the desktop's watcher (and again whenever a watcher comes). Changes of the
// menu are told to the host once per turn of the event loop, whatever their number, and GetLayout answers the
// revision last told. Main thread only.
class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    static constexpr char watcherService[] = "org.kde.StatusNotifierWatcher";

    // `id`: the item's lasting name (hosts keep their settings of the item under it).
    StatusNotifierItem(QDBusConnection bus, const QString &id, MenuSource &menu, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether the session bus has a watcher, that is a host to show the item.
    static bool hasWatcher(const QDBusConnection &bus);

    // Puts the item on the bus and registers it with the watcher; false when the bus refused the name or an object.
    bool show();
    QString serviceName() const { return m_serviceName; }

    void setTitle(const QString &title);
    void setIcon(const IconPixmaps &icon);
    void setToolTip(const ToolTip &toolTip);

    // The menu changed under the item `parent` (0: anywhere): one LayoutUpdated follows on the next turn of the
    // loop, for every change made until then.
    void menuLayoutChanged(int parent);
    // An item's properties changed: told with the others of this turn in one ItemsPropertiesUpdated.
    void menuItemChanged(int id);
    uint menuRevision() const { return m_revision; }

Q_SIGNALS:
    // The host's Activate (a left click) and ContextMenu (a right click, for hosts that show no menu of their own),
    // at a position on the screen.
    void activated(QPoint position);
    void contextMenuRequested(QPoint position);

private:
    friend class ItemObject;
    friend class MenuObject;

    void registerWithWatcher();
    void tellMenuChanges();

    QDBusConnection m_bus;
    QString m_serviceName;
    QString m_id;
    MenuSource &m_source;
    QString m_title;
    IconPixmaps m_icon;
    ToolTip m_toolTip;
    uint m_revision = 1;
    bool m_layoutPending = false;
    int m_layoutParent = 0;
    QSet<int> m_changedItems;
    bool m_tellingPending = false;
    bool m_shown = false;
    std::unique_ptr<ItemObject> m_itemObject;
    std::unique_ptr<MenuObject> m_menuObject;
};

} // namespace tarn::sni
