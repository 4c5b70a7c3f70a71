#pragma once

#include <QPointer>
#include <QSplitter>
#include <QUuid>

#include <memory>

class QAction;
class QStackedWidget;

namespace tarn {

class AppEvents;
class BackupPanels;
class Profile;
class ProfileListWidget;
class ProfileStack;
class SessionContainer;

// The content of the main window: the tag pane (item 0, collapsible), the profile list (item 1) and the detail pane
// (item 2), which shows the tunnel information pane until a profile is created, edited or duplicated. It carries the
// profile actions of the window's menus and their titles and enabled states. Main thread only.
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
    QWidget *tagPane() const { return m_tagPane; }
    ProfileListWidget *profileList() const { return m_list; }
    QWidget *infoPane() const { return m_infoPane; }
    // The stack of the detail pane; its current widget is the detail shown.
    QStackedWidget *detailPane() const { return m_detail; }

    // Whether the Settings and Duplicate commands have a single profile row to act on.
    bool canActOnSingleProfile() const;

    bool isTagPaneCollapsed() const { return m_tagPaneCollapsed; }
    void setTagPaneCollapsed(bool collapsed);
    // The splitter's state as kept in the settings; false when none is stored or it does not apply.
    void saveSplitState() const;
    bool restoreSplitState();

    // The profile actions of the menus.
    void importHosts();
    void exportHosts();
    void exportAllHosts();
    void pinUnpinItems();
    void toggleSidebar();
    void find();

    QAction *importAction() const { return m_importAction; }
    QAction *exportAction() const { return m_exportAction; }
    QAction *exportAllAction() const { return m_exportAllAction; }
    QAction *pinAction() const { return m_pinAction; }
    QAction *toggleSidebarAction() const { return m_toggleSidebarAction; }
    QAction *findAction() const { return m_findAction; }

    // The file choosers and alerts of import and export; without any, those of the window.
    void setBackupPanels(std::shared_ptr<BackupPanels> panels) { m_panels = std::move(panels); }

    // The titles and enabled states of the actions, from the list's action rows and the open editor.
    void updateActions();

private:
    void splitterWasMoved();
    std::shared_ptr<BackupPanels> backupPanels();

    ProfileStack &m_stack;
    SessionContainer &m_sessions;
    AppEvents *m_events;
    QWidget *m_tagPane;
    ProfileListWidget *m_list;
    QStackedWidget *m_detail;
    QWidget *m_infoPane;
    std::shared_ptr<BackupPanels> m_panels;
    bool m_tagPaneCollapsed = false;
    // The tag pane's width before it was collapsed, given back when it is expanded.
    int m_expandedTagPaneWidth = 0;
    bool m_saveScheduled = false;

    QAction *m_importAction;
    QAction *m_exportAction;
    QAction *m_exportAllAction;
    QAction *m_pinAction;
    QAction *m_toggleSidebarAction;
    QAction *m_findAction;
};

} // namespace tarn
