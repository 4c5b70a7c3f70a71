/*
 * Puts the application's icon in the desktop tray through one of two adapters, chosen by
 * makeTrayAdapter: Qt's QSystemTrayIcon, or a status-notifier item served over the session bus.
 * StatusNotifierTray is the item's MenuSource. It gives each QAction an integer id the first time
 * the host reads it (0 is the root menu) and answers children and properties from the live QMenu
 * tree. Each menu it has shown is watched with an event filter, so that added, removed or changed
 * actions reach the host as change notices. Icons become ARGB pixmaps for the item and cached PNGs
 * for menu entries.
 */
#include "TarnTunnel/shell/TrayAdapter.h"

#include "Misc/BundleConstants.h"
#include "TarnTunnel/session/HelpLinks.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtEndian>

namespace tarn {

namespace {

// Qt speaks the status-notifier protocol whenever the session bus has a watcher; otherwise the XEmbed tray.
bool hasStatusNotifierWatcher()
{
    return sni::StatusNotifierItem::hasWatcher(QDBusConnection::sessionBus());
}

// The sizes a host picks from: panels of 16 to 48 pixels.
constexpr int iconSizes[] = {16, 22, 24, 32, 48};

// Renders the icon at each listed size at scale 1 and skips sizes that give no image; a null icon
// gives an empty list.
sni::IconPixmaps pixmapsOf(const QIcon &icon)
{
    sni::IconPixmaps pixmaps;
    if (icon.isNull())
        return pixmaps;
    for (const int size : iconSizes) {
        QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        if (image.isNull())
            continue;
        // A pixmap smaller than the size asked for is scaled to fit it; with KeepAspectRatio, a
        // non-square image stays non-square.
        if (image.size() != QSize(size, size))
            image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Each ARGB32 pixel is a native 32-bit word; writing it big-endian gives the bytes A, R,
        // G, B on any host, so 0xFF102030 becomes FF 10 20 30.
        image = image.convertToFormat(QImage::Format_ARGB32);
        sni::IconPixmap pixmap{image.width(), image.height(), {}};
        // The byte count is computed in qsizetype rather than int.
        pixmap.data.resize(qsizetype(image.width()) * image.height() * 4);
        uchar *out = reinterpret_cast<uchar *>(pixmap.data.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, out += 4)
                qToBigEndian(line[x], out);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

} // namespace

std::unique_ptr<TrayAdapter> makeTrayAdapter()
{
    // Decided once, at creation: a watcher that appears later does not switch the adapter.
    if (hasStatusNotifierWatcher())
        return std::make_unique<StatusNotifierTray>(QDBusConnection::sessionBus());
    return std::make_unique<SystemTrayAdapter>();
}

SystemTrayAdapter::SystemTrayAdapter(QObject *parent)
    : TrayAdapter(parent)
    , m_icon(std::make_unique<QSystemTrayIcon>())
    , m_statusNotifier(hasStatusNotifierWatcher())
{
    // Only a trigger (a left click) becomes `activated`; the context click shows the menu given to
    // Qt.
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

void SystemTrayAdapter::setToolTip(const QString &title, const QString &text)
{
    // The tooltip is a single string: the title alone, or the title and the text on the next line.
    m_icon->setToolTip(text.isEmpty() ? title : title + u'\n' + text);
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

StatusNotifierTray::StatusNotifierTray(const QDBusConnection &bus, QObject *parent)
    : TrayAdapter(parent)
    , m_item(std::make_unique<sni::StatusNotifierItem>(bus, QLatin1String(bundle::applicationIdentifier),
                                                       static_cast<sni::MenuSource &>(*this)))
{
    m_item->setTitle(appDisplayName());
    connect(m_item.get(), &sni::StatusNotifierItem::activated, this, &TrayAdapter::activated);
    // The host asks for the menu at a screen position; it is shown there as the local QMenu.
    connect(m_item.get(), &sni::StatusNotifierItem::contextMenuRequested, this, [this](QPoint position) {
        if (m_menu)
            m_menu->popup(position);
    });
}

// The filters are taken off first, and the item is reset here so that it is gone while the id maps
// it reads through MenuSource still exist; otherwise m_item, declared first, would be destroyed
// last.
StatusNotifierTray::~StatusNotifierTray()
{
    forgetMenu();
    m_item.reset();
}

void StatusNotifierTray::setIcon(const QIcon &icon)
{
    m_item->setIcon(pixmapsOf(icon));
}

void StatusNotifierTray::setToolTip(const QString &title, const QString &text)
{
    // Only the title and text fields are filled; the first two stay empty.
    m_item->setToolTip({{}, {}, title, text});
}

void StatusNotifierTray::setMenu(QMenu *menu)
{
    // The previous menu tree stops being watched before the new one is set.
    forgetMenu();
    m_menu = menu;
    if (menu)
        watch(menu);
    // A layout change for id 0 makes the host read the whole tree again.
    m_item->menuLayoutChanged(0);
}

void StatusNotifierTray::show()
{
    // A failed registration on the bus is only logged, and the adapter stays in place.
    if (!m_item->show())
        qWarning("The tray item could not be put on the session bus");
}

// Traced on examples: "&Open" gives "_Open", "A&&B" gives "A&B", "my_file" gives "my__file", and a
// trailing "&" is kept as it is.
QString StatusNotifierTray::dbusLabel(const QString &text)
{
    QString label;
    label.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (c == u'&' && i + 1 < text.size()) {
            c = text.at(++i);
            if (c != u'&')
                label += u'_';
        }
        if (c == u'_')
            label += u'_';
        label += c;
    }
    return label;
}

bool StatusNotifierTray::eventFilter(QObject *watched, QEvent *event)
{
    // Always returns false, so the menu still handles every event itself.
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved: {
        // A submenu taken out of the menu is no longer the host's: what becomes of it (a deletion on a later turn,
        // say) changes nothing the host sees.
        if (QMenu *submenu = static_cast<QActionEvent *>(event)->action()->menu()) {
            if (event->type() == QEvent::ActionAdded)
                watch(submenu);
            else
                unwatch(submenu);
        }
        // Reports the change for the menu that gained or lost the action. A submenu whose action
        // has no id yet maps to 0, so the whole tree is reread.
        m_item->menuLayoutChanged(idOfMenu(static_cast<QMenu *>(watched)));
        break;
    }
    case QEvent::ActionChanged:
        // Only actions the host has already read, and which therefore have an id, are reported.
        if (const auto found = m_ids.constFind(static_cast<QActionEvent *>(event)->action()); found != m_ids.constEnd())
            m_item->menuItemChanged(*found);
        break;
    default:
        break;
    }
    return false;
}

bool StatusNotifierTray::hasItem(int id) const
{
    // The root exists while a menu is set; any other id exists while its action lives, since the
    // QPointer clears itself when the action is destroyed.
    return id == 0 ? bool(m_menu) : bool(m_actions.value(id));
}

QList<int> StatusNotifierTray::children(int id) const
{
    QList<int> ids;
    if (QMenu *menu = menuOf(id)) {
        for (QAction *action : menu->actions())
            ids.append(idOf(action));
    }
    return ids;
}

QVariantMap StatusNotifierTray::properties(int id) const
{
    QVariantMap properties;
    // The root carries only the children-display property.
    if (id == 0) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return properties;
    }
    const QAction *action = m_actions.value(id);
    if (!action)
        return properties;
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        properties.insert(QStringLiteral("label"), dbusLabel(action->text()));
        if (!action->icon().isNull())
            properties.insert(QStringLiteral("icon-data"), pngOf(action->icon()));
        if (action->menu())
            properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        if (action->isCheckable()) {
            // A checkable action in an exclusive group is shown as a radio item, any other
            // checkable action as a checkmark; the state is sent as 1 or 0.
            const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
            properties.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
            properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
        }
    }
    properties.insert(QStringLiteral("enabled"), action->isEnabled());
    properties.insert(QStringLiteral("visible"), action->isVisible());
    return properties;
}

void StatusNotifierTray::aboutToShow(int id)
{
    // Emitting the menu's own signal lets handlers connected to aboutToShow run for the host's
    // menu as well.
    if (QMenu *menu = menuOf(id))
        Q_EMIT menu->aboutToShow();
}

void StatusNotifierTray::aboutToHide(int id)
{
    if (QMenu *menu = menuOf(id))
        Q_EMIT menu->aboutToHide();
}

void StatusNotifierTray::activate(int id)
{
    // After the host's call has its answer: the action may end the program.
    const QPointer<QAction> action = m_actions.value(id);
    // An entry that opens a submenu is never triggered.
    if (!action || action->menu())
        return;
    QMetaObject::invokeMethod(
        action,
        [action] {
            // Checked again after the queue has run, because the action may have been destroyed or
            // disabled in the meantime.
            if (action && action->isEnabled())
                action->trigger();
        },
        Qt::QueuedConnection);
}

int StatusNotifierTray::idOf(QAction *action) const
{
    if (const auto found = m_ids.constFind(action); found != m_ids.constEnd())
        return *found;
    // Ids start at 1 and are never reused, because m_lastId only grows.
    const int id = ++m_lastId;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    // When the action is destroyed, both maps drop it; the pointer's entry is removed only while
    // it still maps to this id.
    connect(action, &QObject::destroyed, this, [this, action, id] {
        if (m_ids.value(action) == id)
            m_ids.remove(action);
        m_actions.remove(id);
    });
    // A submenu is watched as soon as its action is first seen, so that its later changes are
    // reported.
    if (QMenu *submenu = action->menu())
        watch(submenu);
    return id;
}

QMenu *StatusNotifierTray::menuOf(int id) const
{
    if (id == 0)
        return m_menu;
    const QAction *action = m_actions.value(id);
    return action ? action->menu() : nullptr;
}

int StatusNotifierTray::idOfMenu(QMenu *menu) const
{
    if (menu == m_menu)
        return 0;
    // A menu whose action has no id yet gives 0.
    return m_ids.value(menu->menuAction(), 0);
}

void StatusNotifierTray::watch(QMenu *menu) const
{
    // The set keeps the filter from being installed twice on the same menu.
    if (m_watched.contains(menu))
        return;
    m_watched.insert(menu);
    menu->installEventFilter(const_cast<StatusNotifierTray *>(this));
    // A destroyed menu leaves the set, so forgetMenu never touches it.
    connect(menu, &QObject::destroyed, this, [this, menu] { m_watched.remove(menu); });
}

void StatusNotifierTray::unwatch(QMenu *menu) const
{
    if (m_watched.remove(menu))
        menu->removeEventFilter(const_cast<StatusNotifierTray *>(this));
}

void StatusNotifierTray::forgetMenu()
{
    for (QMenu *menu : std::as_const(m_watched))
        menu->removeEventFilter(this);
    m_watched.clear();
    m_menu = nullptr;
}

// The cache is keyed by QIcon::cacheKey, so a repeated icon is rendered to a 16-pixel PNG only
// once.
QByteArray StatusNotifierTray::pngOf(const QIcon &icon) const
{
    if (const auto found = m_pngs.constFind(icon.cacheKey()); found != m_pngs.constEnd())
        return *found;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(QSize(16, 16), 1.0).toImage().save(&buffer, "PNG");
    m_pngs.insert(icon.cacheKey(), png);
    return png;
}

} // namespace tarn
