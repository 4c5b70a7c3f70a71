/*
 * Publishes a tray item and its menu on a D-Bus connection through the StatusNotifierItem and
 * dbusmenu protocols. StatusNotifierItem owns two adaptor objects. ItemObject, at
 * /StatusNotifierItem, answers the host's property reads from the item's fields and turns clicks
 * into the item's signals. MenuObject, at /MenuBar, serves the MenuSource's tree and passes menu
 * events back to it. show() exports both objects, takes a bus name unique to the process and item,
 * and registers that name with the watcher; menu changes are gathered and told once per event-loop
 * turn by tellMenuChanges.
 */
#include "Platform/StatusNotifier/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMetaObject>

namespace tarn::sni {

// One item of GetLayout's answer, (ia{sv}av): its id, its properties and its children, each in a variant.
struct MenuLayoutItem
{
    int id = 0;
    QVariantMap properties;
    QList<MenuLayoutItem> children;
};

// (ia{sv}): an item's properties, as GetGroupProperties and ItemsPropertiesUpdated carry them.
struct MenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};

// (ias): the names of an item's properties that went back to their defaults.
struct MenuItemKeys
{
    int id = 0;
    QStringList names;
};

// (isvu): one event of EventGroup.
struct MenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

} // namespace tarn::sni

// These declarations let the types travel inside QVariant, which property reads and the nested
// variants of a layout rely on.
Q_DECLARE_METATYPE(tarn::sni::IconPixmap)
Q_DECLARE_METATYPE(tarn::sni::ToolTip)
Q_DECLARE_METATYPE(tarn::sni::MenuLayoutItem)
Q_DECLARE_METATYPE(tarn::sni::MenuItemProperties)
Q_DECLARE_METATYPE(tarn::sni::MenuItemKeys)
Q_DECLARE_METATYPE(tarn::sni::MenuEvent)

namespace tarn::sni {

namespace {

// menuPath is also what ItemObject reports as its Menu property, so the host finds the menu where
// show() exports it.
constexpr char itemPath[] = "/StatusNotifierItem";
constexpr char menuPath[] = "/MenuBar";

} // namespace

// Each writer puts fields out in the same order its reader takes them back, so a change to one
// must be made to both.
QDBusArgument &operator<<(QDBusArgument &argument, const IconPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.data;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const ToolTip &toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.icon << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ToolTip &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.icon >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // The array is typed as variants up front, so an item with no children still has the right
    // signature; each child is a MenuLayoutItem wrapped in a variant and written recursively.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const MenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // Cleared first so that reading into a used item does not keep its old children.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // A received variant holds the child's structure as a raw QDBusArgument; qdbus_cast
        // decodes it with this same operator, one level further down each time.
        item.children.append(qdbus_cast<MenuLayoutItem>(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemKeys &item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemKeys &item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

void registerTypes()
{
    // The static's initialiser runs only once, however many items are made; the list forms are
    // registered on their own because methods and signals carry QList values.
    static const bool registered = [] {
        qDBusRegisterMetaType<IconPixmap>();
        qDBusRegisterMetaType<IconPixmaps>();
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<MenuLayoutItem>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<QList<MenuItemProperties>>();
        qDBusRegisterMetaType<MenuItemKeys>();
        qDBusRegisterMetaType<QList<MenuItemKeys>>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<QList<MenuEvent>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Only the asked properties of `properties` (all when none is asked).
QVariantMap only(const QVariantMap &properties, const QStringList &names)
{
    // Names the properties lack are left out rather than sent as empty values.
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString &name : names) {
        if (const auto found = properties.constFind(name); found != properties.constEnd())
            kept.insert(name, *found);
    }
    return kept;
}

} // namespace

// org.kde.StatusNotifierItem: what the host shows and the clicks it passes on.
class ItemObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ none)
    Q_PROPERTY(QString IconName READ none)
    Q_PROPERTY(QList<tarn::sni::IconPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(QList<tarn::sni::IconPixmap> OverlayIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(QList<tarn::sni::IconPixmap> AttentionIconPixmap READ noPixmap)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(tarn::sni::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The item owns this object, so the reference stays valid for the object's whole life.
    explicit ItemObject(StatusNotifierItem &item)
        : m_item(item)
    {
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return m_item.m_id; }
    QString title() const { return m_item.m_title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // Every icon name property is empty, so the host takes the icon from the pixmap alone; the
    // overlay and attention pixmaps are empty too.
    QString none() const { return {}; }
    IconPixmaps iconPixmap() const { return m_item.m_icon; }
    IconPixmaps noPixmap() const { return {}; }
    ToolTip toolTip() const { return m_item.m_toolTip; }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QLatin1String(menuPath)); }

public Q_SLOTS:
    // Host clicks become the item's signals, carrying the point the host gave; secondary clicks
    // and scrolls are ignored.
    void ContextMenu(int x, int y) { Q_EMIT m_item.contextMenuRequested({x, y}); }
    void Activate(int x, int y) { Q_EMIT m_item.activated({x, y}); }
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString &) {}

Q_SIGNALS:
    // The setters emit these so that the host reads the changed property again.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    StatusNotifierItem &m_item;
};

// com.canonical.dbusmenu over the item's menu source.
class MenuObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit MenuObject(StatusNotifierItem &item)
        : m_item(item)
    {
    }

    // The dbusmenu protocol version this object reports.
    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // The reference parameter is how QtDBus returns a second output. An unknown parent gets an
    // error reply; otherwise the returned revision lets the host match this layout against
    // LayoutUpdated signals.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   tarn::sni::MenuLayoutItem &layout)
    {
        if (!known(parentId))
            return 0;
        layout = layoutOf(parentId, recursionDepth, propertyNames);
        return m_item.m_revision;
    }

    // Unknown ids are skipped without an error, so the answer may hold fewer items than were asked
    // for.
    QList<tarn::sni::MenuItemProperties> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
    {
        QList<MenuItemProperties> found;
        for (const int id : ids) {
            if (source().hasItem(id))
                found.append({id, only(source().properties(id), propertyNames)});
        }
        return found;
    }

    QDBusVariant GetProperty(int id, const QString &name)
    {
        if (!known(id))
            return {};
        return QDBusVariant(source().properties(id).value(name));
    }

    // The event's data and timestamp are not used.
    void Event(int id, const QString &eventId, const QDBusVariant &, uint)
    {
        if (known(id))
            handle(id, eventId);
    }

    QList<int> EventGroup(const QList<tarn::sni::MenuEvent> &events)
    {
        // For ids 3 and 99 with only 3 present, 3 is handled and [99] is returned; the error reply
        // goes out only when every event names a missing item.
        QList<int> errors;
        for (const MenuEvent &event : events) {
            if (source().hasItem(event.id))
                handle(event.id, event.eventId);
            else
                errors.append(event.id);
        }
        if (!events.isEmpty() && errors.size() == events.size())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("none of the items exists"));
        return errors;
    }

    bool AboutToShow(int id)
    {
        if (!known(id))
            return false;
        return show(id);
    }

    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
    {
        // Missing ids go into idErrors; the others are listed only when showing them changed the
        // layout.
        QList<int> updatesNeeded;
        for (const int id : ids) {
            if (!source().hasItem(id))
                idErrors.append(id);
            else if (show(id))
                updatesNeeded.append(id);
        }
        return updatesNeeded;
    }

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<tarn::sni::MenuItemProperties> &updatedProps,
                                const QList<tarn::sni::MenuItemKeys> &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Every lookup goes to the item's MenuSource at call time; nothing is cached here.
    MenuSource &source() const { return m_item.m_source; }

    // Whether the item exists; an error reply goes back when it does not.
    bool known(int id)
    {
        if (source().hasItem(id))
            return true;
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
        return false;
    }

    MenuLayoutItem layoutOf(int id, int depth, const QStringList &names) const
    {
        // A negative depth stays negative and so takes the whole subtree, while zero stops at this
        // item; depth 1 gives the item and its children, each with no children of its own.
        MenuLayoutItem item{id, only(source().properties(id), names), {}};
        if (depth != 0) {
            for (const int child : source().children(id))
                item.children.append(layoutOf(child, depth < 0 ? depth : depth - 1, names));
        }
        return item;
    }

    // Showing a submenu may fill it: whether the host should read its layout again.
    bool show(int id)
    {
        // If aboutToShow calls menuLayoutChanged while a change is already waiting, the revision
        // does not move, so a pending layout is also reported as needing an update.
        const uint before = m_item.m_revision;
        source().aboutToShow(id);
        return m_item.m_revision != before || m_item.m_layoutPending;
    }

    void handle(int id, const QString &eventId)
    {
        // Only these three event ids do anything; any other is ignored.
        if (eventId == u"clicked")
            source().activate(id);
        else if (eventId == u"opened")
            source().aboutToShow(id);
        else if (eventId == u"closed")
            source().aboutToHide(id);
    }

    StatusNotifierItem &m_item;
};

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, const QString &id, MenuSource &menu, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_id(id)
    , m_source(menu)
{
    registerTypes();
    static int instances = 0;
    // The process id and a count per process keep names apart both across processes and between
    // items of one process: the second item of process 4242 gets
    // "org.kde.StatusNotifierItem-4242-2".
    m_serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++instances);
    m_itemObject = std::make_unique<ItemObject>(*this);
    m_menuObject = std::make_unique<MenuObject>(*this);
    // A host that starts (or starts again) after the item learns of it.
    auto *watcher = new QDBusServiceWatcher(QLatin1String(watcherService), m_bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // Registration is repeated only for a shown item, since before show() neither the name nor
        // the objects are exported.
        if (m_shown)
            registerWithWatcher();
    });
}

StatusNotifierItem::~StatusNotifierItem()
{
    // An item that was never shown exported nothing, so there is nothing to take back.
    if (!m_shown)
        return;
    m_bus.unregisterObject(QLatin1String(itemPath));
    m_bus.unregisterObject(QLatin1String(menuPath));
    m_bus.unregisterService(m_serviceName);
}

bool StatusNotifierItem::hasWatcher(const QDBusConnection &bus)
{
    const QDBusConnectionInterface *names = bus.interface();
    // False when the connection has no bus interface; the name check waits for the bus's answer.
    return names && names->isServiceRegistered(QLatin1String(watcherService)).value();
}

bool StatusNotifierItem::show()
{
    // Showing again does nothing.
    if (m_shown)
        return true;
    constexpr auto contents = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                              | QDBusConnection::ExportAllProperties;
    if (!m_bus.registerObject(QLatin1String(itemPath), m_itemObject.get(), contents)
        || !m_bus.registerObject(QLatin1String(menuPath), m_menuObject.get(), contents)
        || !m_bus.registerService(m_serviceName)) {
        // Any object already exported is taken back, so a failed show() leaves nothing behind; no
        // name needs releasing, because registering it is the last step.
        m_bus.unregisterObject(QLatin1String(itemPath));
        m_bus.unregisterObject(QLatin1String(menuPath));
        return false;
    }
    // Set before registering with the watcher, so a watcher that appears later makes the
    // constructor's handler register again.
    m_shown = true;
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(watcherService), QStringLiteral("/StatusNotifierWatcher"),
                                                       QLatin1String(watcherService),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // Sent without waiting for the reply; if no watcher is there yet, the constructor's watch
    // registers once one appears.
    m_bus.asyncCall(call);
}

void StatusNotifierItem::setTitle(const QString &title)
{
    // An unchanged value emits nothing, so the host is not asked to read it again.
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT m_itemObject->NewTitle();
}

void StatusNotifierItem::setIcon(const IconPixmaps &icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    Q_EMIT m_itemObject->NewIcon();
}

void StatusNotifierItem::setToolTip(const ToolTip &toolTip)
{
    // All four fields are compared one by one; any difference replaces the whole tooltip.
    if (toolTip.title == m_toolTip.title && toolTip.text == m_toolTip.text && toolTip.iconName == m_toolTip.iconName
        && toolTip.icon == m_toolTip.icon)
        return;
    m_toolTip = toolTip;
    Q_EMIT m_itemObject->NewToolTip();
}

void StatusNotifierItem::menuLayoutChanged(int parent)
{
    // Only the first change before tellMenuChanges raises the revision and records its parent. A
    // later change under another parent widens it to 0, the root: changes under 5 and then 7 are
    // told as one LayoutUpdated for the root, while two changes under 5 stay one for 5.
    if (!m_layoutPending) {
        m_layoutPending = true;
        m_layoutParent = parent;
        ++m_revision;
    } else if (m_layoutParent != parent) {
        m_layoutParent = 0;
    }
    if (!m_tellingPending) {
        m_tellingPending = true;
        // Queued, so every change made in this turn of the event loop is told by one call;
        // m_tellingPending keeps a second call from being queued.
        QMetaObject::invokeMethod(this, &StatusNotifierItem::tellMenuChanges, Qt::QueuedConnection);
    }
}

void StatusNotifierItem::menuItemChanged(int id)
{
    m_changedItems.insert(id);
    if (!m_tellingPending) {
        m_tellingPending = true;
        QMetaObject::invokeMethod(this, &StatusNotifierItem::tellMenuChanges, Qt::QueuedConnection);
    }
}

void StatusNotifierItem::tellMenuChanges()
{
    // Cleared first, so a change made from here on queues a new call.
    m_tellingPending = false;
    // Read before m_layoutPending is cleared below.
    const bool wholeLayout = m_layoutPending && m_layoutParent == 0;
    if (m_layoutPending) {
        m_layoutPending = false;
        Q_EMIT m_menuObject->LayoutUpdated(m_revision, m_layoutParent);
    }
    // A host reading the whole layout again reads every item's properties with it.
    QList<MenuItemProperties> changed;
    if (!wholeLayout) {
        for (const int id : std::as_const(m_changedItems)) {
            // Items removed since they changed are skipped.
            if (m_source.hasItem(id))
                changed.append({id, m_source.properties(id)});
        }
    }
    m_changedItems.clear();
    // No property is reported as reset to its default, so the removed list is always empty.
    if (!changed.isEmpty())
        Q_EMIT m_menuObject->ItemsPropertiesUpdated(changed, {});
}

} // namespace tarn::sni

#include "StatusNotifierItem.moc"
