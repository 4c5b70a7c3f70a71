#include "TarnTunnel/shell/StatusMenu.h"

#include "Misc/ShownText.h"
#include "MiscWidgets/MenuLetters.h"
#include "Platform/ObjectStore/Context.h"
#include "TarnTunnel/mainwindow/MainWindowImages.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/shell/StatusMenuModel.h"

#include <QAction>
#include <QMenu>

namespace tarn {

StatusMenu::StatusMenu(ostore::Context &context, SessionContainer &sessions, QList<QAction *> tail,
                       bool statusNotifier, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_sessions(sessions)
    , m_tail(std::move(tail))
    , m_statusNotifier(statusNotifier)
{
    keepMenuLettersToTheirEntries();
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, [this] {
        // A save taken in parts changes the library a part per turn of the loop: the menu, which lists all of it,
        // is built once the last part is in rather than at each part.
        if (m_context.isMergingInParts())
            m_rebuildTimer.start();
        else
            rebuild();
    });
    m_storeChanges = m_context.onObjectsDidChange([this](const ostore::ChangeSet &changes) {
        if (changes.touches(Profile::entityName()) || changes.touches(Tag::entityName()))
            scheduleRebuild();
    });
    // A saved profile gets its session after the store's change has been told.
    connect(&m_sessions, &SessionContainer::sessionChanged, this, &StatusMenu::scheduleRebuild);
    connect(&m_menu, &QMenu::aboutToShow, this, [this] { validate(&m_menu); });
    build();
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::scheduleRebuild()
{
    if (!m_rebuildTimer.isActive())
        m_rebuildTimer.start();
}

void StatusMenu::rebuild()
{
    m_rebuildTimer.stop();
    build();
}

void StatusMenu::build()
{
    ++m_rebuilds;
    m_rules.clear();
    // The menu stays the same object and changes its items: the tray's export tells a host each change, where a
    // new menu would start a new layout that no host is told about. The submenus of the previous items go on the
    // next turn, so that one open while the items change does not vanish under the user.
    QMenu *menu = &m_menu;
    for (QAction *action : menu->actions()) {
        if (QMenu *submenu = action->menu(); submenu && submenu->parent() == menu)
            submenu->deleteLater();
    }
    menu->clear();
    addHead(menu, nullptr);

    // A submenu gets its items when it is about to show, which a tray host asks for as it opens it: listing every
    // tunnel of a library of thousands at each change would cost the host and us the whole tree. A submenu open
    // while the menu is rebuilt gets its items at once. The tray's export shows a submenu on AboutToShow of its
    // item (GetLayout alone does not) and tells the items then added as a LayoutUpdated of that item.
    m_filled.clear();
    const std::vector<StatusMenuEntry> entries = statusMenuEntries(m_context, m_sessions, false);
    for (const StatusMenuEntry &entry : entries) {
        if (entry.kind == StatusMenuEntry::Kind::profile) {
            addProfileItem(menu, entry);
            continue;
        }
        auto *submenu = menu->addMenu(entry.kind == StatusMenuEntry::Kind::tag ? sidebarTagImage()
                                                                                : untaggedPlaceholderImage(),
                                      menuTitle(entry.displayName(), m_statusNotifier));
        const QObject *key = entry.tag.data();
        connect(submenu, &QMenu::aboutToShow, this, [this, submenu, entry, key] {
            m_openSubmenus.insert(key);
            fill(submenu, entry);
            validate(submenu);
        });
        connect(submenu, &QMenu::aboutToHide, this, [this, key] { m_openSubmenus.remove(key); });
        if (m_openSubmenus.contains(key))
            fill(submenu, entry);
    }
    if (!entries.empty())
        menu->addSeparator();

    for (QAction *action : std::as_const(m_tail)) {
        if (action)
            menu->addAction(action);
        else
            menu->addSeparator();
    }
    validate(menu);
}

void StatusMenu::fill(QMenu *submenu, const StatusMenuEntry &entry)
{
    if (m_filled.contains(submenu))
        return;
    m_filled.insert(submenu);
    if (entry.kind == StatusMenuEntry::Kind::tag)
        addHead(submenu, entry.tag);
    for (const StatusMenuEntry &child : statusMenuChildren(entry, m_context, m_sessions))
        addProfileItem(submenu, child);
}

void StatusMenu::addHead(QMenu *menu, const QPointer<Tag> &tag)
{
    QAction *connectAll = menu->addAction(localized("tunnel.action.connect-all"));
    QAction *disconnectAll = menu->addAction(localized("tunnel.action.disconnect-all"));
    menu->addSeparator();

    // The head of the menu acts on every tunnel, a tag's head on the tag's tunnels (none once the tag is gone).
    // Every tunnel has its session in the registry, so the menu's own head asks the registry alone: fetching and
    // sorting a large library at each rebuild would cost more than the rebuild itself.
    const bool isTag = bool(tag);
    const auto profiles = [tag]() -> std::optional<std::vector<Profile *>> {
        if (!tag)
            return std::nullopt;
        return tag->sortedProfiles();
    };
    m_rules.insert(connectAll, [this, profiles, isTag] {
        if (!isTag)
            return m_sessions.canConnectAny();
        const auto listed = profiles();
        return listed && m_sessions.canConnectAny(*listed);
    });
    m_rules.insert(disconnectAll, [this, profiles, isTag] {
        if (!isTag)
            return m_sessions.canDisconnectAny();
        const auto listed = profiles();
        return listed && m_sessions.canDisconnectAny(*listed);
    });
    connect(connectAll, &QAction::triggered, this, [this, tag, isTag] {
        if (!isTag)
            m_sessions.connectAll();
        else if (tag)
            m_sessions.connectTag(*tag);
    });
    connect(disconnectAll, &QAction::triggered, this, [this, tag, isTag] {
        if (!isTag)
            m_sessions.disconnectAll();
        else if (tag)
            m_sessions.disconnectTag(*tag);
    });
}

void StatusMenu::addProfileItem(QMenu *menu, const StatusMenuEntry &entry)
{
    const std::weak_ptr<TunnelSession> weak = entry.session;
    TunnelSession *session = entry.session.get();
    QAction *item = menu->addAction(session->stateImage(), QString());
    // A tunnel connected without something it was asked for says what in its title: tray hosts show no tool tips.
    const auto showShortfall = [this, item, session, name = entry.displayName()] {
        const auto shortfall = session->connectedShortfall();
        const QString title =
            shortfall ? formatted(localized("status-menu.profile.shortfall"), {name, shownText(*shortfall)}) : name;
        item->setText(menuTitle(title, m_statusNotifier));
        item->setToolTip(shortfall ? shownText(*shortfall) : QString());
    };
    showShortfall();
    const auto canAct = [weak] {
        const auto session = weak.lock();
        return session && (session->canConnect() || session->canDisconnect());
    };
    m_rules.insert(item, canAct);
    connect(item, &QAction::triggered, this, [weak] {
        const auto session = weak.lock();
        if (!session)
            return;
        if (session->canConnect())
            session->connect();
        else if (session->canDisconnect())
            session->disconnect();
    });
    connect(session, &TunnelSession::stateImageChanged, item, &QAction::setIcon);
    connect(session, &SecureSession::lastStateChanged, item, showShortfall);
    connect(session, &SecureSession::lastErrorMessageChanged, item, showShortfall);
    // The item's own rule at once; the others (Connect All, Disconnect All) wherever a menu is open. The two
    // abilities flip together as the state changes, Disconnect's last, once both hold their new values.
    connect(session, &SecureSession::canDisconnectChanged, item, [this, item, canAct] {
        item->setEnabled(canAct());
        validateOpenMenus();
    });
}

void StatusMenu::validate()
{
    validate(&m_menu);
}

void StatusMenu::validateOpenMenus()
{
    if (m_menu.isVisible())
        validate(&m_menu);
}

void StatusMenu::validate(QMenu *menu)
{
    for (QAction *action : menu->actions()) {
        if (QMenu *submenu = action->menu()) {
            validate(submenu);
            continue;
        }
        if (const auto rule = m_rules.constFind(action); rule != m_rules.constEnd())
            action->setEnabled((*rule)());
    }
}

} // namespace tarn
