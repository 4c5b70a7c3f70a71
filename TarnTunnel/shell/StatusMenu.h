#pragma once

#include "Platform/ObjectStore/Subscription.h"

#include <QHash>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

class QAction;

namespace tarn {

namespace ostore {
class Context;
}
class SessionContainer;
class Tag;
struct StatusMenuEntry;

// The tray's menu: Connect All and Disconnect All over every tunnel, the tags and tunnels of StatusMenuModel, then
// the application's own entries (the tail, owned by the application); a submenu gets its items when it is about to
// show. A profile item connects its tunnel when it can connect and disconnects it otherwise, and shows its state's
// image; a tag's Connect All and Disconnect All act on that tag. Enabled states are set when a menu is about to show and follow the sessions' states. The menu is one
// object for its life, rebuilt in place once for a batch of changes to profiles or tags of the context (or to the
// sessions), so that a tray host is told each change. Main thread only.
class StatusMenu : public QObject
{
    Q_OBJECT

public:
    // `tail`: the entries after the listed part, in order (a null action stands for a separator).
    // `statusNotifier`: the titles are for the status-notifier path (see menuTitle()).
    StatusMenu(ostore::Context &context, SessionContainer &sessions, QList<QAction *> tail, bool statusNotifier,
               QObject *parent = nullptr);
    ~StatusMenu() override;

    // The menu, built at construction.
    QMenu *menu() { return &m_menu; }

    // Builds the menu's items afresh now.
    void rebuild();
    // Sets the enabled state of every item of the menu and its submenus.
    void validate();
    int rebuildCount() const { return m_rebuilds; }

private:
    void build();
    // Gives a tag or untagged submenu its items, once.
    void fill(QMenu *submenu, const StatusMenuEntry &entry);
    void addHead(QMenu *menu, const QPointer<Tag> &tag);
    void addProfileItem(QMenu *menu, const StatusMenuEntry &entry);
    void scheduleRebuild();
    void validate(QMenu *menu);
    void validateOpenMenus();

    ostore::Context &m_context;
    SessionContainer &m_sessions;
    QList<QAction *> m_tail;
    QMenu m_menu;
    const bool m_statusNotifier;
    int m_rebuilds = 0;
    // The enabled rule of each item of the menu of now that has one.
    QHash<QAction *, std::function<bool()>> m_rules;
    // The submenus of now that have their items, and the tags (null: the untagged item) whose submenu is open.
    QSet<const QMenu *> m_filled;
    QSet<const QObject *> m_openSubmenus;
    QTimer m_rebuildTimer;
    ostore::Subscription m_storeChanges;
};

} // namespace tarn
