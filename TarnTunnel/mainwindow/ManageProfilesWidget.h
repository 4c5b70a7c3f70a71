#pragma once

#include <QPointer>
#include <QSplitter>
#include <QUuid>

#include <memory>
#include <vector>

class QAction;
class QStackedWidget;

namespace tarn {

class AppEvents;
class BackupPanels;
class BackupRun;
class HostSettingsViewController;
class NextTurnCall;
class Profile;
class ProfileListWidget;
class ProfileStack;
class SessionContainer;
class TagListWidget;
class TunnelInfoWidget;

// The content of the main window: the tag pane (item 0, collapsible), the profile list (item 1) and the detail pane
// (item 2), which shows the tunnel information pane until a profile is created, edited or duplicated; then an
// editor made for that edit shows there until it has finished. It carries the profile actions of the window's menus
// with their titles and enabled states, and the editor guard: what would leave an open editor asks it first. Main
// thread only.
class ManageProfilesWidget : public QSplitter
{
    Q_OBJECT

public:
    enum Item { tagPaneItem = 0, listItem = 1, detailItem = 2 };
    // Where the sizes and the collapsed tag pane are kept between runs.
    static constexpr char splitViewStateKey[] = "ManageHostsSplitView";

    ManageProfilesWidget(ProfileStack &stack, SessionContainer &sessions, QWidget *parent = nullptr);
    ~ManageProfilesWidget() override;

    AppEvents &events() const { return *m_events; }
    TagListWidget *tagPane() const { return m_tagPane; }
    ProfileListWidget *profileList() const { return m_list; }
    TunnelInfoWidget *infoPane() const { return m_infoPane; }
    // The stack of the detail pane; its current widget is the detail shown.
    QStackedWidget *detailPane() const { return m_detail; }

    // The editor when it is the detail shown; none otherwise.
    HostSettingsViewController *hostSettingsEditor() const;
    // Makes `widget` the detail shown; the detail it replaces leaves the pane (the information pane stays in it,
    // an editor is deleted later).
    void replaceDetail(QWidget *widget);
    // Whether the Settings and Duplicate commands have a single profile row to act on; never while an editor is
    // open.
    bool canActOnSingleProfile() const;
    // The editor openings: on the profile, on a copy of it once the list shows every profile again, and on a new
    // profile with the tag selected in the tag pane.
    void editProfile(Profile &profile);
    void duplicateProfile(Profile &profile);
    void createProfile();
    // Asks an open editor to be left (it saves or drops its changes, or refuses); true when none is open any more.
    bool confirmLeavingEditor();

    bool isTagPaneCollapsed() const { return m_tagPaneCollapsed; }
    void setTagPaneCollapsed(bool collapsed);
    // The splitter's state as kept in the settings; false when none is stored or it does not apply.
    void saveSplitState() const;
    bool restoreSplitState();

    // The profile actions of the menus.
    void importHosts();
    void exportHosts();
    void exportAllHosts();
    void newTag();
    void editHost();
    void newItem();
    void duplicateItem();
    void pinUnpinItems();
    void toggleSidebar();
    void find();

    QAction *importAction() const { return m_importAction; }
    QAction *exportAction() const { return m_exportAction; }
    QAction *exportAllAction() const { return m_exportAllAction; }
    QAction *newTagAction() const { return m_newTagAction; }
    QAction *editAction() const { return m_editAction; }
    QAction *newAction() const { return m_newAction; }
    QAction *duplicateAction() const { return m_duplicateAction; }
    QAction *pinAction() const { return m_pinAction; }
    QAction *toggleSidebarAction() const { return m_toggleSidebarAction; }
    QAction *findAction() const { return m_findAction; }

    // The file choosers and alerts of import and export; without any, those of the window.
    void setBackupPanels(std::shared_ptr<BackupPanels> panels) { m_panels = std::move(panels); }
    // Whether an import or export started here is under way: one at a time.
    bool isRunningBackup() const { return m_backupRun != nullptr; }

    // The titles and enabled states of the actions, from the list's action rows and the open editor.
    void updateActions();

signals:
    // The import or export started here has ended.
    void backupRunEnded();
    // An editor has come into the detail pane, or none shows there any more.
    void editorChanged(tarn::HostSettingsViewController *editor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The list's isParentInEditing follows whether `widget` is an editor.
    void setDetail(QWidget *widget);
    HostSettingsViewController *makeEditor();
    void editorFinished(HostSettingsViewController *editor);
    void splitterWasMoved();
    std::shared_ptr<BackupPanels> backupPanels();
    void exportProfiles(const std::vector<Profile *> &profiles);
    void startBackupRun(std::unique_ptr<BackupRun> run, std::shared_ptr<BackupPanels> panels);
    void endBackupRun();

    ProfileStack &m_stack;
    SessionContainer &m_sessions;
    AppEvents *m_events;
    TagListWidget *m_tagPane;
    ProfileListWidget *m_list;
    QStackedWidget *m_detail;
    TunnelInfoWidget *m_infoPane;
    std::shared_ptr<BackupPanels> m_panels;
    // The import or export under way, with the panels it shows on.
    std::unique_ptr<BackupRun> m_backupRun;
    std::shared_ptr<BackupPanels> m_runPanels;
    bool m_tagPaneCollapsed = false;
    // The tag pane's width before it was collapsed, given back when it is expanded.
    int m_expandedTagPaneWidth = 0;
    NextTurnCall *m_stateSave;

    QAction *m_importAction;
    QAction *m_exportAction;
    QAction *m_exportAllAction;
    QAction *m_newTagAction;
    QAction *m_editAction;
    QAction *m_newAction;
    QAction *m_duplicateAction;
    QAction *m_pinAction;
    QAction *m_toggleSidebarAction;
    QAction *m_findAction;
};

} // namespace tarn
