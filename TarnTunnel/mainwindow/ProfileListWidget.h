#pragma once

#include "MiscWidgets/GuardedSelectionModel.h"
#include "TarnTunnel/mainwindow/ProfileListView.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;

namespace tarn {

class AppEvents;
class ClickedRowTracker;
class NextTurnCall;
class Profile;
class ProfileListModel;
class ProfileStack;
class SessionContainer;
class Tag;

// The profile list pane: the search field above the list of profiles in a Pinned and an Unpinned section, the
// selection kept across store changes, copy, paste, rename and delete, drag and drop, the context menu and the
// connect actions. Main thread only.
class ProfileListWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isParentInEditing READ isParentInEditing WRITE setParentInEditing)

public:
    ProfileListWidget(ProfileStack &stack, SessionContainer &sessions, AppEvents &events, QWidget *parent = nullptr);
    ~ProfileListWidget() override;

    ProfileListModel *model() const { return m_model; }
    ProfileListView *view() const { return m_view; }
    QLineEdit *searchField() const { return m_search; }
    // What the list says while the store holds no tunnel at all (no search, no tag narrowing it): how to make the
    // first one. The window sets it, as it knows its menus and shortcuts; empty says nothing.
    void setEmptyHint(const QString &text);
    QLabel *emptyHint() const { return m_emptyHint; }
    GuardedSelectionModel *selectionModel() const { return m_selection; }
    ClickedRowTracker *clickedRowTracker() const { return m_tracker; }
    // The split view's editor guard: asked before a gesture may change the selection; none lets every one through.
    void setSelectionGuard(GuardedSelectionModel::Guard guard);

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    // The tag whose profiles the list shows; null for all.
    QUuid selectedTag() const { return m_selectedTag; }
    void setSelectedTag(const QUuid &tag);
    // Runs once after the next refetch, or on the next turn of the main loop when searchText is given its own text.
    void setOneshotRefetchCompletion(std::function<void()> completion) { m_oneshot = std::move(completion); }
    bool refetch(const QUuid &tag, const QString &searchText);

    Profile *firstProfile() const;
    std::vector<Profile *> selectedProfiles() const;
    // How many rows are selected (section headers included).
    int selectionCount() const;
    QList<int> actionRows() const;
    std::vector<Profile *> actionProfiles() const;
    Profile *actionProfile() const;
    Profile *profileForActionRow() const;
    void selectActionRowOnly();
    void selectNearestRow(int row);
    int restoreSelection(const QList<QUuid> &ids, int fallbackRow);
    std::optional<int> rowOfProfile(const QUuid &uuid) const;
    // Scrolls so that the first of the profiles shows with its section's header, as after a pin moved it.
    void revealWithSection(const QList<QUuid> &ids);
    void reloadKeepingSelection();
    bool pasteProfiles(const QMimeData &data);
    void confirmDelete(const QList<int> &rows);
    bool isParentInEditing() const { return m_parentInEditing; }
    void setParentInEditing(bool editing);
    void performFind();

    // The Edit commands.
    void copy();
    void paste();
    void rename();
    void deleteSelection();

    // The connect commands.
    void connectProfiles();
    void disconnectProfiles();
    void toggleConnect();
    void connectAll();
    void disconnectAll();
    void connectInTarnShell();

    QAction *copyAction() const { return m_copyAction; }
    QAction *pasteAction() const { return m_pasteAction; }
    QAction *renameAction() const { return m_renameAction; }
    QAction *deleteAction() const { return m_deleteAction; }
    QAction *connectAction() const { return m_connectAction; }
    QAction *disconnectAction() const { return m_disconnectAction; }
    QAction *toggleConnectAction() const { return m_toggleAction; }
    QAction *connectAllAction() const { return m_connectAllAction; }
    QAction *disconnectAllAction() const { return m_disconnectAllAction; }
    QAction *connectInTarnShellAction() const { return m_shellAction; }
    // The actions answer their shortcuts inside this pane only with this on (tests, gallery); else the window's
    // menus carry them.
    void setStandaloneShortcuts(bool on);
    // The split view's entries of the context menu: any may be null.
    struct SplitViewActions
    {
        QPointer<QAction> settings;
        QPointer<QAction> duplicate;
        QPointer<QAction> pin; // its text follows the row (Pin or Unpin): the split view's business
        QPointer<QAction> exportProfiles;
    };
    void setSplitViewActions(const SplitViewActions &actions) { m_splitActions = actions; }
    // Makes the context menu for the row at `pos` (viewport coordinates); none on a header or empty space.
    QMenu *contextMenuFor(const QPoint &pos);
    // Runs a context menu; by default it is executed at the pointer. Tests pick an entry instead.
    void setContextMenuRunner(std::function<void(QMenu &menu)> runner) { m_menuRunner = std::move(runner); }

    void updateActions();
    // While held, the actions keep their states: the window takes no commands meanwhile (an import under way),
    // and each of an import's parts would walk a selection of the whole import. Updated once let go.
    void holdActions(bool held);
    // updateActions() on the next turn of the main loop, once for any number of calls until then.
    void scheduleUpdateActions();

    // The user's own change of the store from this window (paste, drop, delete; an import names its profiles with
    // setMadeElsewhere instead, as it saves elsewhere): while one lives, the profiles it inserts into the view context become the selection as they arrive, and a selected profile it
    // deletes hands the selection to its neighbour. Any other change (sync, another context's save, code) leaves
    // the selection, the scroll position and the information pane as they are; a selected profile it deletes
    // leaves nothing selected, so that no other profile comes under the user's hand.
    class OwnChange
    {
    public:
        explicit OwnChange(ProfileListWidget &list);
        ~OwnChange();
        OwnChange(const OwnChange &) = delete;
        OwnChange &operator=(const OwnChange &) = delete;

    private:
        QPointer<ProfileListWidget> m_list;
    };
    // The profile that the open editor makes (a new profile or a duplicate), null when it makes none: the user's
    // own, it becomes the selection when its save arrives.
    void setMadeProfile(const QUuid &uuid) { m_madeProfile = uuid; }
    // The profiles that the user's own change made in another context (an import's worker): they become the
    // selection as their save arrives, as the user's own inserts do, until this is set again (to none once the
    // change is over).
    void setMadeElsewhere(QSet<QUuid> uuids);

signals:
    void searchTextChanged(const QString &text);
    void editRequested(const QUuid &profile);

protected:
    void showEvent(QShowEvent *event) override;
    // The pane's focus goes to the list. Not a focus proxy: Tab would then jump from the pane straight to the list,
    // past the search field above it.
    void focusInEvent(QFocusEvent *event) override;
    // The search field's Down and Return, and its Copy and Paste when its text has no use for them; the list's
    // focus coming by Tab.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The keyboard goes from the search field to the list, which selects its first row when nothing is selected.
    void enterListFromSearch();
    // A row the keyboard reaches is selected, so that Return and the Edit commands act on the row that shows the
    // focus; not while an editor is open, whose guard only gestures may ask.
    void selectCurrentRowIfNoneSelected();
    // After a change from elsewhere: the anchored row back where the user saw it.
    void keepAnchoredRowInPlace();
    void storeChangeBegins();
    void storeChangeApplied(const QList<int> &inserted);
    void afterRefetch();
    void updateHiddenHeaders();
    void updateEmptyHint();
    void selectRows(const QList<int> &rows, bool scroll = true);
    // Adds the rows to the selection without scrolling; the first becomes the current row unless a selected one is.
    void joinSelection(const QList<int> &rows);
    // Selects the spans of rows (first, last), neighbours and overlaps made one range; `current` becomes the
    // current row when scrolling or when the current row is not selected.
    void selectSpans(std::vector<std::pair<int, int>> spans, int current, bool scroll);
    // The profile rows among `rows`, each a span of its own.
    std::vector<std::pair<int, int>> rowSpans(const QList<int> &rows) const;
    // Adds the rows to the selection and makes the lowest selected row the current one, without scrolling.
    void addToSelection(const QList<int> &rows);
    int lowestSelectedRow() const;
    // Notes the selected profiles among rows a store change is about to remove.
    void noteRemovedSelection(int first, int last);
    // The row the commands act on: the clicked row when it lies outside the selection, else the current selected
    // row; -1 for none, also when the clicked row has gone while its menu was open.
    int actionRow() const;
    bool isOwnArrival(int row) const;
    QUuid singleSelectedUUID() const;
    void postSelectedProfile();
    std::vector<Profile *> listedProfiles() const;
    Tag *tagObject(const QUuid &uuid) const;
    bool clipboardHasProfiles() const;
    void showContextMenu(const QPoint &pos);

    ProfileStack &m_stack;
    SessionContainer &m_sessions;
    AppEvents &m_events;
    ProfileListModel *m_model;
    ProfileListView *m_view;
    QLineEdit *m_search;
    QLabel *m_emptyHint;
    GuardedSelectionModel *m_selection;
    ClickedRowTracker *m_tracker;
    NextTurnCall *m_actionsUpdate;
    QString m_searchText;
    QUuid m_selectedTag;
    std::function<void()> m_oneshot;
    bool m_parentInEditing = false;
    bool m_applyingChange = false;
    int m_ownChanges = 0;
    QUuid m_madeProfile;
    QSet<QUuid> m_madeElsewhere;
    // Some of m_madeElsewhere have arrived and are selected: later arrivals join them.
    bool m_joinArrivals = false;
    bool m_actionsHeld = false;
    QUuid m_announcedBefore;
    bool m_shown = false;
    QList<QUuid> m_removedSelection;
    bool m_hadSelection = false;
    int m_fallbackRow = 0;
    // The selected row the user sees, held where it shows while rows come or go above it: its profile, the profile
    // of the row below it (which must stay below it: else the row itself moved) and its top in the viewport.
    struct ScrollAnchor
    {
        QUuid profile;
        QUuid below;
        int top = 0;
    };
    std::optional<ScrollAnchor> m_scrollAnchor;
    SplitViewActions m_splitActions;
    std::function<void(QMenu &menu)> m_menuRunner;

    QAction *m_copyAction;
    QAction *m_pasteAction;
    QAction *m_renameAction;
    QAction *m_deleteAction;
    QAction *m_connectAction;
    QAction *m_disconnectAction;
    QAction *m_toggleAction;
    QAction *m_connectAllAction;
    QAction *m_disconnectAllAction;
    QAction *m_shellAction;
};

} // namespace tarn
