#pragma once

#include "Platform/ObjectStore/Subscription.h"

#include <QMainWindow>
#include <QPointer>
#include <QUuid>

class QAction;
class QMenu;

namespace tarn {

class EditTarget;
class HostSettingsViewController;
class ManageProfilesWidget;
class NextTurnCall;
class ProfileStack;
class SessionContainer;

// The main window: the split view of tags, profiles and details under the File, Edit, View, Tunnel and Help menus.
// Only the menus' actions carry shortcuts inside it. The Edit commands go to the edit target of the pane that holds
// the focus; Connect and Disconnect to the information pane when it holds the focus, Connect All and Disconnect All
// to the tag pane when it does; every other command to the profile list. The application shows it and decides what
// closing it means. Main thread only.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    enum class Menu { file, edit, view, tunnel, help };

    MainWindow(ProfileStack &stack, SessionContainer &sessions, QWidget *parent = nullptr);
    ~MainWindow() override;

    ManageProfilesWidget *manageProfiles() const { return m_manage; }
    // The menus, for the application to add its own entries (Preferences…, About, Quit).
    QMenu *menu(Menu menu) const;
    // The editor shown in the detail pane, or none: the application asks it before quitting.
    HostSettingsViewController *hostSettingsEditor() const;

    // Selects the profile and scrolls to it when the list shows it; otherwise changes nothing (the search, the tag
    // and the selection stay). Neither shows the window nor asks an open editor.
    void selectProfile(const QUuid &profile);

    // The commands that the window routes to a pane.
    QAction *copyAction() const { return m_copyAction; }
    QAction *pasteAction() const { return m_pasteAction; }
    QAction *renameAction() const { return m_renameAction; }
    QAction *deleteAction() const { return m_deleteAction; }
    QAction *toggleConnectAction() const { return m_toggleConnectAction; }
    QAction *connectAction() const { return m_connectAction; }
    QAction *disconnectAction() const { return m_disconnectAction; }
    QAction *connectAllAction() const { return m_connectAllAction; }
    QAction *disconnectAllAction() const { return m_disconnectAllAction; }
    QAction *connectInTarnShellAction() const { return m_shellAction; }
    QAction *closeWindowAction() const { return m_closeAction; }

    // The titles and enabled states of every menu action.
    void updateActions();
    // updateActions() on the next turn of the main loop, once for any number of calls until then.
    void scheduleUpdateActions();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    enum class Pane { tags, list, info, other };

    void buildMenus();
    void showSaveAction(HostSettingsViewController *editor);
    // The pane that holds the window's focus; the list when none does.
    Pane focusedPane() const;
    // The edit target of the focused widget; the list's when the window has no focus.
    EditTarget *focusedEditTarget() const;
    void followEditTarget();

    // The focused pane's edit command, when it can.
    void runEditCommand(bool (EditTarget::*can)() const, void (EditTarget::*run)());
    void toggleConnect();
    void connectProfiles();
    void disconnectProfiles();
    void connectAll();
    void disconnectAll();

    ManageProfilesWidget *m_manage;
    QMenu *m_fileMenu;
    QMenu *m_editMenu;
    QMenu *m_viewMenu;
    QMenu *m_tunnelMenu;
    QMenu *m_helpMenu;
    QPointer<EditTarget> m_followedTarget;
    QMetaObject::Connection m_targetConnection;
    ostore::Subscription m_storeChanges;
    NextTurnCall *m_actionsUpdate = nullptr;
    // Where the editor's Save goes in the File menu, and the one there now.
    QAction *m_saveSeparator = nullptr;
    QPointer<QAction> m_saveAction;

    QAction *m_copyAction;
    QAction *m_pasteAction;
    QAction *m_renameAction;
    QAction *m_deleteAction;
    QAction *m_toggleConnectAction;
    QAction *m_connectAction;
    QAction *m_disconnectAction;
    QAction *m_connectAllAction;
    QAction *m_disconnectAllAction;
    QAction *m_shellAction;
    QAction *m_closeAction;
};

} // namespace tarn
