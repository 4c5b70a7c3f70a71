// The profile list's commands: the Edit commands, the connect commands, their actions' states and the context
// menu.

#include "TarnTunnel/mainwindow/ProfileListWidget.h"

#include "Misc/ShownText.h"
#include "MiscWidgets/ActionRows.h"
#include "MiscWidgets/EditTarget.h"
#include "MiscWidgets/PaneActions.h"
#include "MiscWidgets/PasteboardTypes.h"
#include "MiscWidgets/Prompter.h"
#include "TarnTunnel/mainwindow/MainWindowQuestions.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfilesMime.h"
#include "TarnTunnel/mainwindow/SaveShowingFailure.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileImport.h"
#include "TarnTunnel/model/ShellAppWatch.h"
#include "TarnTunnel/session/HandOffURL.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

namespace tarn {

// --- Edit commands ---

void ProfileListWidget::copy()
{
    // Every Edit and connect command acts on actionProfiles(); copy does nothing when it holds no
    // profile, leaving the clipboard as it was.
    const auto profiles = actionProfiles();
    if (profiles.empty())
        return;
    if (QMimeData *data = ProfilesMime::mimeData(profiles))
        QGuiApplication::clipboard()->setMimeData(data);
    // Paste's enabled state depends on the clipboard, which copy has just changed.
    updateActions();
}

void ProfileListWidget::paste()
{
    if (const QMimeData *data = QGuiApplication::clipboard()->mimeData())
        pasteProfiles(*data);
}

bool ProfileListWidget::pasteProfiles(const QMimeData &data)
{
    const auto entries = ProfilesMime::profileEntries(data);
    // Clipboard data without profile entries is no paste: it returns false and nothing is
    // inserted.
    if (!entries)
        return false;
    ostore::Context &context = m_model->context();
    // The guard lives to the end of the method, so it spans both the insertion and the save.
    const OwnChange change(*this);
    insertPasted(*entries, context, tagObject(m_selectedTag));
    // The result is the save's, false when it failed, after the failure has been shown over the
    // window.
    return saveShowingFailure(context, window());
}

void ProfileListWidget::rename()
{
    const int row = actionRow();
    // A header row or no action row has nothing to rename; the view's edit() then opens its
    // in-place editor on that row.
    if (row < 0 || !m_model->profileAt(row))
        return;
    m_view->edit(m_model->index(row));
}

void ProfileListWidget::deleteSelection()
{
    const QList<int> rows = actionRows();
    if (!rows.isEmpty())
        confirmDelete(rows);
}

void ProfileListWidget::confirmDelete(const QList<int> &rows)
{
    // The rows become uuids before the question: a store change while it is open may move them. The question counts
    // what will go: section headers are no profiles, and the default profile is never deleted.
    QList<QUuid> uuids;
    std::optional<QString> singleName;
    for (int row : rows) {
        auto *profile = m_model->profileAt(row);
        if (!profile || profile->isDefaultProfile())
            continue;
        uuids.append(profile->uuid());
        // The name kept is used only when exactly one profile remains; for example, rows {header,
        // A} give one uuid and the name A.
        singleName = shownText(profile->name());
    }
    if (uuids.isEmpty())
        return;
    if (uuids.size() > 1)
        singleName.reset();
    // Only answer 0 goes ahead; any other answer leaves every profile in place.
    if (prompter()->ask(deleteProfilesQuestion(uuids.size(), singleName), window()) != 0)
        return;
    const OwnChange change(*this);
    ostore::Context &context = m_model->context();
    for (const QUuid &uuid : uuids) {
        // Each uuid is resolved afresh and the default check is repeated, since the profile may
        // have gone or changed while the question was open.
        Profile *profile = Profile::withUUID(uuid, &context);
        if (profile && !profile->isDefaultProfile())
            context.deleteObject(profile);
    }
    saveShowingFailure(context, window());
}

// --- connect commands ---

void ProfileListWidget::connectProfiles()
{
    m_sessions.connectProfiles(actionProfiles());
    updateActions();
}

void ProfileListWidget::disconnectProfiles()
{
    m_sessions.disconnectProfiles(actionProfiles());
    updateActions();
}

void ProfileListWidget::toggleConnect()
{
    const auto profiles = actionProfiles();
    // Connecting wins: if any profile can connect, all are asked to connect; they are disconnected
    // only when none can connect and some can disconnect.
    if (m_sessions.canConnectAny(profiles))
        m_sessions.connectProfiles(profiles);
    else if (m_sessions.canDisconnectAny(profiles))
        m_sessions.disconnectProfiles(profiles);
}

void ProfileListWidget::connectAll()
{
    // The connect-all commands act on every listed profile, not on the selection.
    const auto profiles = listedProfiles();
    if (!profiles.empty())
        m_sessions.connectProfiles(profiles);
}

void ProfileListWidget::disconnectAll()
{
    const auto profiles = listedProfiles();
    if (!profiles.empty())
        m_sessions.disconnectProfiles(profiles);
}

void ProfileListWidget::connectInTarnShell()
{
    // Without a URL from the shell app watch nothing is opened; profiles for which handOffURL()
    // gives none are skipped.
    if (ShellAppWatch::shared().url().isEmpty())
        return;
    for (const auto *profile : actionProfiles()) {
        if (const auto url = handOffURL(*profile))
            QDesktopServices::openUrl(*url);
    }
}

// --- actions and menus ---

void ProfileListWidget::scheduleUpdateActions()
{
    // The update runs later through m_actionsUpdate rather than at once.
    m_actionsUpdate->schedule();
}

bool ProfileListWidget::clipboardHasProfiles() const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasFormat(PasteboardType::profiles);
}

void ProfileListWidget::holdActions(bool held)
{
    // While held, updateActions() returns at once; releasing makes one update that catches up with
    // everything skipped.
    m_actionsHeld = held;
    if (!held)
        updateActions();
}

void ProfileListWidget::updateActions()
{
    if (m_actionsHeld)
        return;
    const auto profiles = actionProfiles();
    const int profileRows = int(profiles.size());
    const auto listed = listedProfiles();
    // The editing commands are off while the parent is editing a profile; the connect commands
    // stay available.
    m_copyAction->setEnabled(!m_parentInEditing && profileRows > 0);
    m_deleteAction->setEnabled(!m_parentInEditing && profileRows > 0);
    m_pasteAction->setEnabled(!m_parentInEditing && clipboardHasProfiles());
    // Rename needs exactly one profile row, since it edits a single row in place.
    m_renameAction->setEnabled(!m_parentInEditing && profileRows == 1);
    m_connectAction->setEnabled(m_sessions.canConnectAny(profiles));
    m_disconnectAction->setEnabled(m_sessions.canDisconnectAny(profiles));
    m_connectAllAction->setEnabled(!listed.empty() && m_sessions.canConnectAny(listed));
    m_disconnectAllAction->setEnabled(!listed.empty() && m_sessions.canDisconnectAny(listed));
    m_shellAction->setEnabled(!ShellAppWatch::shared().url().isEmpty());
    // The edit target, if this widget has one as a direct child, is told after all states are set.
    if (auto *target = findChild<ActionEditTarget *>(QString(), Qt::FindDirectChildrenOnly))
        target->changed();
}

void ProfileListWidget::setStandaloneShortcuts(bool on)
{
    // The same table installs or removes the view-level shortcuts, according to `on`; toggle
    // connect uses Ctrl+Return.
    setViewShortcuts(m_view,
                     {
                         {m_copyAction, QKeySequence::Copy},
                         {m_pasteAction, QKeySequence::Paste},
                         {m_renameAction, QKeySequence(Qt::Key_F2)},
                         {m_deleteAction, QKeySequence::Delete},
                         {m_toggleAction, QKeySequence(Qt::CTRL | Qt::Key_Return)},
                     },
                     on);
}

QMenu *ProfileListWidget::contextMenuFor(const QPoint &pos)
{
    const QModelIndex index = m_view->indexAt(pos);
    // A header row or empty space gives no menu, and the caller then shows nothing.
    Profile *profile = index.isValid() ? m_model->profileAt(index.row()) : nullptr;
    if (!profile)
        return nullptr;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("profileContextMenu"));
    // States are set now for building and again when the menu shows, since the clipboard or
    // sessions may change in between.
    connect(menu, &QMenu::aboutToShow, this, &ProfileListWidget::updateActions);
    updateActions();
    const bool defaultProfile = profile->isDefaultProfile();
    menu->addActions({m_connectAction, m_disconnectAction, m_shellAction});
    if (!m_parentInEditing) {
        QList<QAction *> split;
        // Unset split actions are skipped, and pin is left out for the default profile.
        for (QAction *action : {m_splitActions.settings.data(), m_splitActions.duplicate.data(),
                                defaultProfile ? nullptr : m_splitActions.pin.data()}) {
            if (action)
                split.append(action);
        }
        if (!split.isEmpty()) {
            menu->addSeparator();
            menu->addActions(split);
        }
    }
    menu->addSeparator();
    menu->addActions({m_copyAction, m_pasteAction, m_renameAction});
    if (m_splitActions.exportProfiles) {
        menu->addSeparator();
        menu->addAction(m_splitActions.exportProfiles);
    }
    // Delete is offered neither while editing nor for the default profile, which confirmDelete()
    // would skip anyway.
    if (!m_parentInEditing && !defaultProfile) {
        menu->addSeparator();
        menu->addAction(m_deleteAction);
    }
    return menu;
}

void ProfileListWidget::showContextMenu(const QPoint &pos)
{
    // The point is mapped through the viewport, the coordinates indexAt() read it in.
    if (QMenu *menu = contextMenuFor(pos))
        runContextMenu(menu, m_menuRunner, m_view->viewport()->mapToGlobal(pos));
}

} // namespace tarn
