/*
 * Sets up the main window around the profile-management widget: it creates the window-level
 * commands, gives them and the panes' commands their shortcuts, builds the menus, and sends each
 * command to the pane that holds the focus. Copy, Paste, Rename and Delete go to the EditTarget
 * found from the focused widget, or to the profile list's when nothing has the focus. Connect,
 * Disconnect and Toggle go to the info pane or the list, and the all-commands go to the tag pane
 * or the list. updateActions recomputes every command's enabled state from those same targets. It
 * runs at once when a pane's edit state changes or a menu opens, and on a later turn for focus,
 * store and session changes.
 */
#include "TarnTunnel/mainwindow/MainWindow.h"

#include "MiscWidgets/EditTarget.h"
#include "MiscWidgets/GuardedSelectionModel.h"
#include "MiscWidgets/MenuLetters.h"
#include "MiscWidgets/PaneActions.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/mainwindow/ImportingAlertDialog.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/NamedAction.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/mainwindow/TagListWidget.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionState.h"

#include <QAction>
#include <QApplication>
#include <QHideEvent>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

namespace tarn {

namespace {

// Desktops may bind a standard command to keys of their own: every binding is taken.
void setShortcut(QAction *action, QKeySequence::StandardKey key)
{
    action->setShortcuts(key);
}

void setShortcut(QAction *action, const QKeySequence &keys)
{
    action->setShortcut(keys);
}

} // namespace

MainWindow::MainWindow(ProfileStack &stack, SessionContainer &sessions, QWidget *parent)
    : QMainWindow(parent)
    , m_manage(new ManageProfilesWidget(stack, sessions, this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setCentralWidget(m_manage);
    // Smaller, the panes cut their rows to a letter or two; this much a small laptop screen still holds.
    setMinimumSize(640, 420);
    resize(1000, 640);
    // The import asks about profiles that exist already on this window.
    ImportingAlertDialog::install(this);
    keepMenuLettersToTheirEntries();

    m_copyAction = namedAction(this, localized("common.action.copy"), "copyAction");
    m_pasteAction = namedAction(this, localized("common.action.paste"), "pasteAction");
    m_renameAction = namedAction(this, localized("common.action.rename"), "renameAction");
    m_deleteAction = namedAction(this, localized("common.action.delete"), "deleteAction");
    m_toggleConnectAction = namedAction(this, localized("tunnel.action.toggle-connect"), "toggleConnectAction");
    m_connectAction = namedAction(this, localized("common.action.connect"), "connectAction");
    m_disconnectAction = namedAction(this, localized("common.action.disconnect"), "disconnectAction");
    m_connectAllAction = namedAction(this, localized("tunnel.action.connect-all"), "connectAllAction");
    m_disconnectAllAction = namedAction(this, localized("tunnel.action.disconnect-all"), "disconnectAllAction");
    m_shellAction = namedAction(this, localized("tunnel.title.connect-in-tarnshell"), "connectInTarnShellAction");
    m_closeAction = namedAction(this, localized("menu.close-window"), "closeWindowAction");
    setShortcut(m_copyAction, QKeySequence::Copy);
    setShortcut(m_pasteAction, QKeySequence::Paste);
    setShortcut(m_renameAction, QKeySequence(Qt::Key_F2));
    setShortcut(m_deleteAction, QKeySequence::Delete);
    setShortcut(m_toggleConnectAction, QKeySequence(Qt::CTRL | Qt::Key_Return));
    // Ctrl+W first, so that the menu shows it, where the desktop binds Close to it among other keys.
    QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
    // For a desktop list such as [Ctrl+F4, Ctrl+W], removeAll takes Ctrl+W out and returns 1, and
    // prepend gives [Ctrl+W, Ctrl+F4]; a list without Ctrl+W is kept exactly as the desktop gives
    // it.
    if (const QKeySequence ctrlW(Qt::CTRL | Qt::Key_W); closeKeys.removeAll(ctrlW) > 0)
        closeKeys.prepend(ctrlW);
    m_closeAction->setShortcuts(closeKeys);
    // Each edit command checks its target's can-method again when it fires, because the enabled
    // states are recomputed only on a later turn after a focus change and may lag behind the
    // target that now has the focus.
    connect(m_copyAction, &QAction::triggered, this, [this] { runEditCommand(&EditTarget::canCopy, &EditTarget::copy); });
    connect(m_pasteAction, &QAction::triggered, this,
            [this] { runEditCommand(&EditTarget::canPaste, &EditTarget::paste); });
    connect(m_renameAction, &QAction::triggered, this,
            [this] { runEditCommand(&EditTarget::canRename, &EditTarget::rename); });
    connect(m_deleteAction, &QAction::triggered, this,
            [this] { runEditCommand(&EditTarget::canDelete, &EditTarget::deleteSelection); });
    connect(m_toggleConnectAction, &QAction::triggered, this, &MainWindow::toggleConnect);
    connect(m_connectAction, &QAction::triggered, this, &MainWindow::connectProfiles);
    connect(m_disconnectAction, &QAction::triggered, this, &MainWindow::disconnectProfiles);
    connect(m_connectAllAction, &QAction::triggered, this, &MainWindow::connectAll);
    connect(m_disconnectAllAction, &QAction::triggered, this, &MainWindow::disconnectAll);
    // Connect in TarnShell always goes to the profile list, whichever pane has the focus.
    connect(m_shellAction, &QAction::triggered, m_manage->profileList(), &ProfileListWidget::connectInTarnShell);
    connect(m_closeAction, &QAction::triggered, this, &QWidget::close);

    setShortcut(m_manage->newAction(), QKeySequence::New);
    setShortcut(m_manage->newTagAction(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    setShortcut(m_manage->editAction(), QKeySequence(Qt::CTRL | Qt::Key_I));
    // Ctrl+D is the Delete button of the delete questions.
    setShortcut(m_manage->duplicateAction(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    setShortcut(m_manage->importAction(), QKeySequence::Open);
    setShortcut(m_manage->exportAction(), QKeySequence(Qt::CTRL | Qt::Key_E));
    setShortcut(m_manage->exportAllAction(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    setShortcut(m_manage->toggleSidebarAction(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    setShortcut(m_manage->findAction(), QKeySequence::Find);
    // The menus are built only after every shortcut above is set, and the empty hint below is
    // built after that, because it quotes the New and Import shortcuts.
    buildMenus();
    // The first window shows an empty list: it says where New Tunnel and Import are, as the menus name them.
    const auto entry = [](const QAction *action) {
        QString text = withoutMnemonic(action->text());
        // An entry whose text ends in an ellipsis, such as "Import…", is quoted without it, as
        // "Import".
        if (text.endsWith(u'…'))
            text.chop(1);
        return text;
    };
    const QString file = withoutMnemonic(localized("menu.file"));
    const QAction *newTunnel = m_manage->newAction();
    const QAction *import = m_manage->importAction();
    // The hint's placeholders take, in order: the File menu, New's entry and key, then the File
    // menu again, Import's entry and key. Each key is the action's primary shortcut in the
    // platform's native text.
    m_manage->profileList()->setEmptyHint(
        localized("profile.list.empty.title") + QStringLiteral("\n\n")
        + formatted(localized("profile.list.empty.hint"),
                    {file, entry(newTunnel), newTunnel->shortcut().toString(QKeySequence::NativeText), file,
                     entry(import), import->shortcut().toString(QKeySequence::NativeText)}));

    // The editor's Save sits in the File menu while the editor shows.
    connect(m_manage, &ManageProfilesWidget::editorChanged, this, &MainWindow::showSaveAction);
    // What the states depend on: the focus, the panes' own states, the store and the sessions.
    m_actionsUpdate = new NextTurnCall(this, [this] { updateActions(); });
    // The newly focused target is followed at once, so its own state changes update the menus
    // directly; the recount itself waits for a later turn through m_actionsUpdate.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        followEditTarget();
        scheduleUpdateActions();
    });
    // A pane's states change with its selection: the menus follow at once, so that a key pressed next finds them.
    for (auto *target : m_manage->findChildren<EditTarget *>())
        connect(target, &EditTarget::editStateChanged, this, &MainWindow::updateActions);
    // Store changes and session state changes only schedule an update, unlike a pane's edit-state
    // change above, which runs one at once.
    m_storeChanges = stack.viewContext().onObjectsDidChange([this](const auto &) { scheduleUpdateActions(); });
    connect(&SessionEvents::shared(), &SessionEvents::sessionStateDidChange, this, &MainWindow::scheduleUpdateActions);
    // Run once directly so that the commands start in the state of the initial focus instead of
    // waiting for a first signal.
    followEditTarget();
    updateActions();
}

MainWindow::~MainWindow()
{
    // The window's parts go after this body, and a part that has the focus (an open popup) moves it as it goes:
    // the application's signals must not reach this half-gone window then.
    disconnect(qApp, nullptr, this, nullptr);
    disconnect(&SessionEvents::shared(), nullptr, this, nullptr);
}

void MainWindow::buildMenus()
{
    auto *bar = menuBar();
    m_fileMenu = bar->addMenu(localized("menu.file"));
    m_editMenu = bar->addMenu(localized("menu.edit"));
    m_viewMenu = bar->addMenu(localized("menu.view"));
    m_tunnelMenu = bar->addMenu(localized("menu.tunnel"));
    m_helpMenu = bar->addMenu(localized("menu.help"));
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    m_editMenu->setObjectName(QStringLiteral("editMenu"));
    m_viewMenu->setObjectName(QStringLiteral("viewMenu"));
    m_tunnelMenu->setObjectName(QStringLiteral("tunnelMenu"));
    m_helpMenu->setObjectName(QStringLiteral("helpMenu"));

    m_fileMenu->addActions({m_manage->newAction(), m_manage->newTagAction()});
    // Kept so that showSaveAction can insert the editor's Save just before it, after New and New
    // Tag.
    m_saveSeparator = m_fileMenu->addSeparator();
    m_fileMenu->addActions({m_manage->importAction(), m_manage->exportAction(), m_manage->exportAllAction()});
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_closeAction);

    m_editMenu->addActions({m_copyAction, m_pasteAction, m_renameAction, m_deleteAction});
    m_editMenu->addSeparator();
    m_editMenu->addAction(m_manage->findAction());

    m_viewMenu->addAction(m_manage->toggleSidebarAction());

    m_tunnelMenu->addActions(
        {m_toggleConnectAction, m_connectAction, m_disconnectAction, m_connectAllAction, m_disconnectAllAction});
    m_tunnelMenu->addSeparator();
    m_tunnelMenu->addActions({m_manage->editAction(), m_manage->duplicateAction(), m_manage->pinAction()});
    m_tunnelMenu->addSeparator();
    m_tunnelMenu->addAction(m_shellAction);

    // Opening any menu recounts the states on the spot, so a menu never waits for a scheduled
    // update before it shows.
    for (QMenu *menu : {m_fileMenu, m_editMenu, m_viewMenu, m_tunnelMenu, m_helpMenu})
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::updateActions);

    // F10 opens the first menu, as on other desktops' windows; the arrow keys go on from there. A menu bar that
    // the desktop shows itself (a global menu) is its own way in.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    menuKey->setObjectName(QStringLiteral("menuBarKey"));
    connect(menuKey, &QShortcut::activated, this, [this] {
        if (!menuBar()->isNativeMenuBar() && menuBar()->isVisible())
            menuBar()->setActiveAction(m_fileMenu->menuAction());
    });
}

QMenu *MainWindow::menu(Menu menu) const
{
    switch (menu) {
    case Menu::file:
        return m_fileMenu;
    case Menu::edit:
        return m_editMenu;
    case Menu::view:
        return m_viewMenu;
    case Menu::tunnel:
        return m_tunnelMenu;
    case Menu::help:
        return m_helpMenu;
    }
    // Reached only for a value outside the enum; every named Menu returns above.
    return nullptr;
}

HostSettingsViewController *MainWindow::hostSettingsEditor() const
{
    return m_manage->hostSettingsEditor();
}

// The previous editor's Save is removed before the new one is taken, so at most one Save sits in
// the File menu; a null editor leaves none.
void MainWindow::showSaveAction(HostSettingsViewController *editor)
{
    if (m_saveAction)
        m_fileMenu->removeAction(m_saveAction);
    m_saveAction = editor ? editor->saveAction() : nullptr;
    if (m_saveAction)
        m_fileMenu->insertAction(m_saveSeparator, m_saveAction);
}

void MainWindow::selectProfile(const QUuid &profile)
{
    ProfileListWidget *list = m_manage->profileList();
    const auto row = list->rowOfProfile(profile);
    // A profile with no row in the list leaves the selection and the scroll position as they are.
    if (!row)
        return;
    GuardedSelectionModel::ProgrammaticSelection programmatic(*list->selectionModel());
    list->selectNearestRow(*row);
    list->view()->scrollTo(list->model()->index(*row));
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // A minimised window is hidden by the window system: that is no closing.
    if (!event->spontaneous())
        m_manage->saveSplitState();
}

// --- routing ---

MainWindow::Pane MainWindow::focusedPane() const
{
    QWidget *focus = focusWidget();
    // A pane holds the focus when it is the focus widget or one of its ancestors; a null pane
    // holds nothing.
    const auto holds = [focus](QWidget *pane) { return pane && (pane == focus || pane->isAncestorOf(focus)); };
    // With no focus at all the list counts as focused, matching focusedEditTarget's fallback. A
    // widget in none of the three panes is Pane::other, which every routing method below sends to
    // the list.
    if (!focus)
        return Pane::list;
    if (holds(m_manage->tagPane()))
        return Pane::tags;
    if (holds(m_manage->profileList()))
        return Pane::list;
    if (holds(m_manage->infoPane()))
        return Pane::info;
    return Pane::other;
}

EditTarget *MainWindow::focusedEditTarget() const
{
    if (QWidget *focus = focusWidget())
        return editTargetFor(focus);
    // With no focus widget the profile list's target is used, so the commands still act on the
    // list before anything has been focused.
    return editTargetFor(m_manage->profileList());
}

void MainWindow::followEditTarget()
{
    EditTarget *target = focusedEditTarget();
    if (target == m_followedTarget)
        return;
    // For a pane's own target, Qt::UniqueConnection makes connect return an invalid connection, so
    // this disconnect later leaves the pane's permanent connection from the constructor in place.
    disconnect(m_targetConnection);
    m_followedTarget = target;
    if (target)
        // Unique: the panes' own targets are followed for good already.
        m_targetConnection =
            connect(target, &EditTarget::editStateChanged, this, &MainWindow::updateActions, Qt::UniqueConnection);
}

void MainWindow::runEditCommand(bool (EditTarget::*can)() const, void (EditTarget::*run)())
{
    // Nothing runs when no target is found or when its can-check says no.
    if (EditTarget *target = focusedEditTarget(); target && (target->*can)())
        (target->*run)();
}

void MainWindow::toggleConnect()
{
    // Only the info pane takes this from the list; the tag pane and any other widget send it to
    // the list.
    if (focusedPane() == Pane::info)
        m_manage->infoPane()->toggleConnect();
    else
        m_manage->profileList()->toggleConnect();
}

void MainWindow::connectProfiles()
{
    if (focusedPane() == Pane::info)
        m_manage->infoPane()->connectSession();
    else
        m_manage->profileList()->connectProfiles();
}

void MainWindow::disconnectProfiles()
{
    if (focusedPane() == Pane::info)
        m_manage->infoPane()->disconnectSession();
    else
        m_manage->profileList()->disconnectProfiles();
}

void MainWindow::connectAll()
{
    // Only the tag pane takes the all-commands from the list; the info pane sends them to the
    // list.
    if (focusedPane() == Pane::tags)
        m_manage->tagPane()->connectAll();
    else
        m_manage->profileList()->connectAll();
}

void MainWindow::disconnectAll()
{
    if (focusedPane() == Pane::tags)
        m_manage->tagPane()->disconnectAll();
    else
        m_manage->profileList()->disconnectAll();
}

// --- states ---

void MainWindow::scheduleUpdateActions()
{
    m_actionsUpdate->schedule();
}

void MainWindow::updateActions()
{
    // The panes' own actions are brought up to date first, because the window's connect and
    // all-commands below copy their enabled states.
    m_manage->updateActions();

    EditTarget *target = focusedEditTarget();
    m_copyAction->setEnabled(target && target->canCopy());
    m_pasteAction->setEnabled(target && target->canPaste());
    m_renameAction->setEnabled(target && target->canRename());
    m_deleteAction->setEnabled(target && target->canDelete());

    const Pane pane = focusedPane();
    ProfileListWidget *list = m_manage->profileList();
    TunnelInfoWidget *info = m_manage->infoPane();
    TagListWidget *tags = m_manage->tagPane();
    // Same choice as the routing: the info pane's actions when it has the focus, else the list's.
    // Toggle is enabled whenever either direction is.
    const bool canConnect = (pane == Pane::info ? info->connectAction() : list->connectAction())->isEnabled();
    const bool canDisconnect = (pane == Pane::info ? info->disconnectAction() : list->disconnectAction())->isEnabled();
    m_toggleConnectAction->setEnabled(canConnect || canDisconnect);
    m_connectAction->setEnabled(canConnect);
    m_disconnectAction->setEnabled(canDisconnect);
    m_connectAllAction->setEnabled(
        (pane == Pane::tags ? tags->connectAllAction() : list->connectAllAction())->isEnabled());
    m_disconnectAllAction->setEnabled(
        (pane == Pane::tags ? tags->disconnectAllAction() : list->disconnectAllAction())->isEnabled());
    // Follows the list alone, because the command itself always goes to the list.
    m_shellAction->setEnabled(list->connectInTarnShellAction()->isEnabled());
}

} // namespace tarn
