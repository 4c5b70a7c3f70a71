#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"

#include "CoreDataExt/ContextHelpers.h"
#include "Misc/ShownText.h"
#include "MiscWidgets/EditTarget.h"
#include "MiscWidgets/PaneActions.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/NamedAction.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/mainwindow/SaveShowingFailure.h"
#include "TarnTunnel/mainwindow/TagListWidget.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/mainwindow/WindowBackupPanels.h"
#include "TarnTunnel/model/BackupModule.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"

#include <QAction>
#include <QDataStream>
#include <QKeyEvent>
#include <QStackedWidget>

#include <algorithm>
#include <optional>

namespace tarn {

namespace {

// At the default window width the editor gets the room for every column of the forwardings; the tag pane and the
// list keep their ratio, so a narrow window shares its width between them as before.
constexpr int defaultTagPaneWidth = 160;
constexpr int defaultListWidth = 270;
constexpr int defaultDetailWidth = 530;

// The tag pane's size in a state made by QSplitter::saveState (0 when it is collapsed).
std::optional<int> tagPaneSizeIn(const QByteArray &state)
{
    QDataStream stream(state);
    stream.setVersion(QDataStream::Qt_5_0);
    qint32 marker = 0;
    qint32 version = 0;
    QList<int> sizes;
    stream >> marker >> version >> sizes;
    if (stream.status() != QDataStream::Ok || sizes.size() <= ManageProfilesWidget::tagPaneItem)
        return std::nullopt;
    return sizes.at(ManageProfilesWidget::tagPaneItem);
}

// A profile's name as a menu title shows it: an ampersand would be taken for a mnemonic.
QString menuText(const QString &name)
{
    QString text = name;
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

ManageProfilesWidget::ManageProfilesWidget(ProfileStack &stack, SessionContainer &sessions, QWidget *parent)
    : QSplitter(Qt::Horizontal, parent)
    , m_stack(stack)
    , m_sessions(sessions)
    , m_events(new AppEvents(this))
{
    setObjectName(QStringLiteral("manageProfiles"));
    m_tagPane = new TagListWidget(stack, sessions, *m_events, this);
    m_list = new ProfileListWidget(stack, sessions, *m_events, this);
    m_detail = new QStackedWidget(this);
    m_detail->setObjectName(QStringLiteral("detailPane"));
    m_infoPane = new TunnelInfoWidget(stack, sessions, *m_events, m_detail);
    m_detail->addWidget(m_infoPane);
    addWidget(m_tagPane);
    addWidget(m_list);
    addWidget(m_detail);
    setCollapsible(tagPaneItem, true);
    setCollapsible(listItem, false);
    setCollapsible(detailItem, false);
    // A wider window widens the detail pane; the panes beside it keep their widths.
    setStretchFactor(tagPaneItem, 0);
    setStretchFactor(listItem, 0);
    setStretchFactor(detailItem, 1);
    setSizes({defaultTagPaneWidth, defaultListWidth, defaultDetailWidth});
    m_expandedTagPaneWidth = defaultTagPaneWidth;
    restoreSplitState();

    m_importAction = namedAction(this, localized("profile.menu-item.import-tunnel"), "importTunnelsAction");
    m_exportAction = namedAction(this, localized("profile.menu-item.export.default"), "exportTunnelsAction");
    m_exportAllAction = namedAction(this, localized("profile.menu-item.export-all-tunnel"), "exportAllTunnelsAction");
    m_newTagAction = namedAction(this, localized("common.action.new-tag"), "newTagAction");
    m_editAction = namedAction(this, localized("common.title.settings") + u'…', "settingsAction");
    m_newAction = namedAction(this, localized("profile.menu-item.new-tunnel"), "newTunnelAction");
    m_duplicateAction = namedAction(this, localized("profile.menu-item.duplicate-tunnel"), "duplicateTunnelAction");
    m_pinAction = namedAction(this, localized("common.action.pin"), "pinUnpinAction");
    m_toggleSidebarAction = namedAction(this, localized("common.action.hide-tags"), "toggleTagsAction");
    m_findAction = namedAction(this, localized("menu.find"), "findAction");
    connect(m_importAction, &QAction::triggered, this, &ManageProfilesWidget::importHosts);
    connect(m_exportAction, &QAction::triggered, this, &ManageProfilesWidget::exportHosts);
    connect(m_exportAllAction, &QAction::triggered, this, &ManageProfilesWidget::exportAllHosts);
    connect(m_newTagAction, &QAction::triggered, this, &ManageProfilesWidget::newTag);
    connect(m_editAction, &QAction::triggered, this, &ManageProfilesWidget::editHost);
    connect(m_newAction, &QAction::triggered, this, &ManageProfilesWidget::newItem);
    connect(m_duplicateAction, &QAction::triggered, this, &ManageProfilesWidget::duplicateItem);
    connect(m_pinAction, &QAction::triggered, this, &ManageProfilesWidget::pinUnpinItems);
    connect(m_toggleSidebarAction, &QAction::triggered, this, &ManageProfilesWidget::toggleSidebar);
    connect(m_findAction, &QAction::triggered, this, &ManageProfilesWidget::find);

    ProfileListWidget::SplitViewActions listActions;
    listActions.settings = m_editAction;
    listActions.duplicate = m_duplicateAction;
    listActions.pin = m_pinAction;
    listActions.exportProfiles = m_exportAction;
    m_list->setSplitViewActions(listActions);
    // A gesture that would change the selection of the list or the tag pane first asks an open editor.
    const auto guard = [this] { return confirmLeavingEditor(); };
    m_list->setSelectionGuard(guard);
    m_tagPane->setSelectionGuard(guard);
    // A double click on a row edits its profile; Return does what Settings… does.
    connect(m_list, &ProfileListWidget::editRequested, this, [this](const QUuid &uuid) {
        if (!confirmLeavingEditor())
            return;
        if (Profile *profile = Profile::withUUID(uuid, &m_stack.viewContext()))
            editProfile(*profile);
    });
    m_list->view()->installEventFilter(this);
    // The information pane's Delete goes through the list's question, which spares the default profile.
    connect(m_infoPane, &TunnelInfoWidget::deleteRequested, this, [this](const QUuid &uuid) {
        if (const auto row = m_list->rowOfProfile(uuid))
            m_list->confirmDelete({*row});
    });

    // The list tells its edit target whenever its rows, selection or clicked row may have changed; the titles
    // follow at once, so that a context menu opening now shows them.
    if (auto *target = m_list->findChild<EditTarget *>(QString(), Qt::FindDirectChildrenOnly))
        connect(target, &EditTarget::editStateChanged, this, &ManageProfilesWidget::updateActions);
    m_stateSave = new NextTurnCall(this, [this] { saveSplitState(); });
    connect(this, &QSplitter::splitterMoved, this, &ManageProfilesWidget::splitterWasMoved);
    updateActions();
}

ManageProfilesWidget::~ManageProfilesWidget()
{
    // A run still going is given up while the panes it tells are all here.
    m_backupRun.reset();
    saveSplitState();
}

bool ManageProfilesWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->view() && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // The Return that ends an in-place rename reaches the view after the name editor has taken it: it
            // commits the name and nothing more.
            if (m_editAction->isEnabled() && !m_list->view()->isEditingName())
                editHost();
            return true;
        }
    }
    return QSplitter::eventFilter(watched, event);
}

// --- the detail pane and the editor ---

HostSettingsViewController *ManageProfilesWidget::hostSettingsEditor() const
{
    return qobject_cast<HostSettingsViewController *>(m_detail->currentWidget());
}

void ManageProfilesWidget::replaceDetail(QWidget *widget)
{
    QWidget *previous = m_detail->currentWidget();
    setDetail(widget);
    if (previous == widget || previous == m_infoPane || !previous)
        return;
    m_detail->removeWidget(previous);
    if (qobject_cast<HostSettingsViewController *>(previous))
        previous->deleteLater();
}

void ManageProfilesWidget::setDetail(QWidget *widget)
{
    // The keyboard stays in sight when the detail it was in goes.
    QWidget *focus = window()->focusWidget();
    const bool focusLeaves = focus && m_detail->currentWidget() && m_detail->currentWidget()->isAncestorOf(focus);
    if (m_detail->indexOf(widget) < 0)
        m_detail->addWidget(widget);
    m_detail->setCurrentWidget(widget);
    auto *editor = qobject_cast<HostSettingsViewController *>(widget);
    const bool makes = editor && editor->profile() && editor->mode() != HostSettingsViewController::Mode::editing;
    m_list->setMadeProfile(makes ? editor->profile()->uuid() : QUuid());
    m_list->setParentInEditing(editor != nullptr);
    m_tagPane->setParentInEditing(editor != nullptr);
    if (focusLeaves && !editor)
        m_list->setFocus(Qt::OtherFocusReason);
    updateActions();
    emit editorChanged(editor);
}

bool ManageProfilesWidget::canActOnSingleProfile() const
{
    return !hostSettingsEditor() && m_list->actionRows().size() == 1;
}

HostSettingsViewController *ManageProfilesWidget::makeEditor()
{
    auto *editor = new HostSettingsViewController(m_stack, m_sessions);
    editor->setObjectName(QStringLiteral("hostSettingsEditor"));
    connect(editor, &HostSettingsViewController::finished, this, [this, editor] { editorFinished(editor); });
    return editor;
}

void ManageProfilesWidget::editorFinished(HostSettingsViewController *editor)
{
    if (m_detail->currentWidget() == editor) {
        replaceDetail(m_infoPane);
    } else {
        m_detail->removeWidget(editor);
        editor->deleteLater();
    }
}

void ManageProfilesWidget::editProfile(Profile &profile)
{
    auto *editor = makeEditor();
    editor->setup(HostSettingsViewController::Mode::editing, &profile, nullptr);
    m_list->selectActionRowOnly();
    replaceDetail(editor);
}

void ManageProfilesWidget::duplicateProfile(Profile &profile)
{
    // The copy is made once the list shows every profile again: by then the profile is looked up anew.
    const QUuid uuid = profile.uuid();
    const QPointer<ManageProfilesWidget> self(this);
    m_list->setOneshotRefetchCompletion([self, uuid] {
        if (!self)
            return;
        Profile *original = Profile::withUUID(uuid, &self->m_stack.viewContext());
        if (!original)
            return;
        auto *editor = self->makeEditor();
        editor->setup(HostSettingsViewController::Mode::duplicating, original, nullptr);
        self->replaceDetail(editor);
    });
    m_list->setSearchText({});
}

void ManageProfilesWidget::createProfile()
{
    auto *editor = makeEditor();
    editor->setup(HostSettingsViewController::Mode::creating, nullptr, m_tagPane->selectedTag());
    replaceDetail(editor);
}

bool ManageProfilesWidget::confirmLeavingEditor()
{
    HostSettingsViewController *editor = hostSettingsEditor();
    if (!editor)
        return true;
    return editor->confirmLeaving();
}

// --- the tag pane and the splitter's state ---

void ManageProfilesWidget::setTagPaneCollapsed(bool collapsed)
{
    if (collapsed == m_tagPaneCollapsed)
        return;
    // The panes hear it before the tag pane goes, or comes back.
    emit m_events->tagPaneCollapsed(collapsed);
    QList<int> current = sizes();
    if (collapsed) {
        if (current.value(tagPaneItem) > 0)
            m_expandedTagPaneWidth = current.at(tagPaneItem);
        // The keyboard stays in sight.
        QWidget *focus = window()->focusWidget();
        if (focus && m_tagPane->isAncestorOf(focus))
            m_list->setFocus(Qt::OtherFocusReason);
        // The list keeps its width; the detail pane takes what the tag pane gives up, and gives it back.
        current[detailItem] += current.at(tagPaneItem);
        current[tagPaneItem] = 0;
    } else {
        const int width = m_expandedTagPaneWidth > 0 ? m_expandedTagPaneWidth : defaultTagPaneWidth;
        current[tagPaneItem] = width;
        current[detailItem] = std::max(current.at(detailItem) - width, m_detail->minimumSizeHint().width());
    }
    m_tagPaneCollapsed = collapsed;
    setSizes(current);
    saveSplitState();
    updateActions();
}

void ManageProfilesWidget::splitterWasMoved()
{
    const int tagPaneWidth = sizes().value(tagPaneItem);
    const bool collapsed = tagPaneWidth == 0;
    if (collapsed != m_tagPaneCollapsed) {
        // Dragged shut or open: the panes hear it once the divider has moved.
        m_tagPaneCollapsed = collapsed;
        emit m_events->tagPaneCollapsed(collapsed);
        updateActions();
    }
    if (!collapsed)
        m_expandedTagPaneWidth = tagPaneWidth;
    // A drag moves the divider many times: the state is written once it rests.
    m_stateSave->schedule();
}

void ManageProfilesWidget::saveSplitState() const
{
    TarnPreferences::setWindowLayout(QLatin1String(splitViewStateKey), saveState());
}

bool ManageProfilesWidget::restoreSplitState()
{
    const QByteArray state = TarnPreferences::windowLayout(QLatin1String(splitViewStateKey));
    const auto tagPaneSize = tagPaneSizeIn(state);
    if (!tagPaneSize || !restoreState(state))
        return false;
    m_tagPaneCollapsed = *tagPaneSize == 0;
    if (*tagPaneSize > 0)
        m_expandedTagPaneWidth = *tagPaneSize;
    return true;
}

// --- actions ---

std::shared_ptr<BackupPanels> ManageProfilesWidget::backupPanels()
{
    return m_panels ? m_panels : std::make_shared<WindowBackupPanels>(window());
}

void ManageProfilesWidget::importHosts()
{
    if (m_backupRun)
        return;
    // An import may replace the profile being edited: the editor saves or drops its edits first.
    if (!confirmLeavingEditor())
        return;
    const auto panels = backupPanels();
    BackupModule::ImportHooks hooks;
    // What the user imports becomes the selection: the import names the profiles it adds before its save, and
    // the list selects them as the save reaches it, until the run is over.
    hooks.added = [this](QSet<QUuid> added) { m_list->setMadeElsewhere(std::move(added)); };
    hooks.finished = [this](bool) {
        m_list->setMadeElsewhere({});
        endBackupRun();
    };
    startBackupRun(BackupModule::shared().startImport(*panels, &m_stack.viewContext(), std::move(hooks)), panels);
}

void ManageProfilesWidget::exportHosts()
{
    // The rows that the title counts: a right-clicked row outside the selection is exported alone.
    const auto profiles = m_list->actionProfiles();
    if (!profiles.empty())
        exportProfiles(profiles);
}

void ManageProfilesWidget::exportAllHosts()
{
    if (const auto profiles = Profile::allTunnels(&m_stack.viewContext()))
        exportProfiles(*profiles);
}

void ManageProfilesWidget::exportProfiles(const std::vector<Profile *> &profiles)
{
    if (m_backupRun)
        return;
    const auto panels = backupPanels();
    startBackupRun(BackupModule::shared().startExport(profiles, *panels, [this] { endBackupRun(); }), panels);
}

void ManageProfilesWidget::startBackupRun(std::unique_ptr<BackupRun> run, std::shared_ptr<BackupPanels> panels)
{
    if (!run)
        return;
    m_backupRun = std::move(run);
    m_runPanels = std::move(panels);
    m_list->holdActions(true);
}

void ManageProfilesWidget::endBackupRun()
{
    // Called from within the run's own end.
    if (BackupRun *run = m_backupRun.release())
        run->deleteLater();
    m_runPanels.reset();
    m_list->holdActions(false);
    updateActions();
    emit backupRunEnded();
}

void ManageProfilesWidget::newTag()
{
    if (!confirmLeavingEditor())
        return;
    if (m_tagPaneCollapsed)
        setTagPaneCollapsed(false);
    m_tagPane->newTag();
}

void ManageProfilesWidget::editHost()
{
    if (!confirmLeavingEditor())
        return;
    if (Profile *profile = m_list->profileForActionRow())
        editProfile(*profile);
}

void ManageProfilesWidget::newItem()
{
    if (!confirmLeavingEditor())
        return;
    // The new profile's editor opens once the list shows every profile again.
    const QPointer<ManageProfilesWidget> self(this);
    m_list->setOneshotRefetchCompletion([self] {
        if (self)
            self->createProfile();
    });
    m_list->setSearchText({});
}

void ManageProfilesWidget::duplicateItem()
{
    if (!confirmLeavingEditor())
        return;
    if (Profile *profile = m_list->profileForActionRow())
        duplicateProfile(*profile);
}

void ManageProfilesWidget::pinUnpinItems()
{
    const auto profiles = m_list->actionProfiles();
    if (profiles.empty() || profiles.front()->isDefaultProfile())
        return;
    const bool pin = std::any_of(profiles.begin(), profiles.end(), [](const Profile *p) { return !p->pinned(); });
    ostore::Context &context = m_stack.viewContext();
    QList<QUuid> moved;
    for (const Profile *profile : profiles) {
        if (profile->isDefaultProfile())
            continue;
        if (auto *own = coredata::existingObject<Profile>(context, profile)) {
            own->setPinned(pin);
            moved.append(own->uuid());
        }
    }
    if (saveShowingFailure(context, window()))
        m_list->revealWithSection(moved);
}

void ManageProfilesWidget::toggleSidebar()
{
    setTagPaneCollapsed(!m_tagPaneCollapsed);
}

void ManageProfilesWidget::find()
{
    m_list->performFind();
}

void ManageProfilesWidget::updateActions()
{
    // The window takes no commands while a run is under way; the states follow at its end.
    if (m_backupRun)
        return;
    const QList<int> rows = m_list->actionRows();
    const auto profiles = m_list->actionProfiles();

    // The count is of profiles: the section headers among the selected rows are none.
    if (profiles.size() >= 2) {
        m_exportAction->setText(formatted(localized("profile.menu-item.export-multiple-tunnel"), {profiles.size()}));
    } else if (profiles.size() == 1 && !profiles.front()->name().isEmpty()) {
        m_exportAction->setText(
            formatted(localized("profile.menu-item.export-single"), {menuText(shownText(profiles.front()->name()))}));
    } else {
        m_exportAction->setText(localized("profile.menu-item.export.default"));
    }
    m_exportAction->setEnabled(!rows.isEmpty());

    const bool anyUnpinned = std::any_of(profiles.begin(), profiles.end(), [](const Profile *p) { return !p->pinned(); });
    m_pinAction->setText(anyUnpinned ? localized("common.action.pin") : localized("common.action.unpin"));
    m_pinAction->setEnabled(!profiles.empty() && !profiles.front()->isDefaultProfile());

    const bool editing = hostSettingsEditor() != nullptr;
    const bool single = canActOnSingleProfile();
    m_editAction->setEnabled(single);
    m_duplicateAction->setEnabled(single);
    m_newAction->setEnabled(!editing);
    m_newTagAction->setEnabled(!editing);

    m_infoPane->setSelectionCount(m_list->selectionCount());

    m_toggleSidebarAction->setText(m_tagPaneCollapsed ? localized("common.action.show-tags")
                                                      : localized("common.action.hide-tags"));
}

} // namespace tarn
