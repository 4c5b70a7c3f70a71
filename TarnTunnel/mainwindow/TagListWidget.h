#pragma once

#include "MiscWidgets/GuardedSelectionModel.h"
#include "TarnTunnel/mainwindow/NameEditorDelegate.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QListView>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QMenu;

namespace tarn {

class AppEvents;
class ClickedRowTracker;
class NextTurnCall;
class ProfileStack;
class SessionContainer;
class Tag;
class TagListModel;
class TagListWidget;

// Draws the tag pane's rows and edits a tag's name in place; the new name is validated before it is saved.
class TagNameDelegate : public NameEditorDelegate
{
    Q_OBJECT

public:
    explicit TagNameDelegate(TagListWidget *pane, QAbstractItemView *view);

    // The root row and the tag rows are equally high, with or without an icon; the spacer is a small gap.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The colour of a row's icon: the highlighted text's on a selected row, else one that stands out from the rows.
    static QColor iconColor(const QPalette &palette, bool selected);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
    std::optional<NameEdit> nameEdit(const QModelIndex &index) const override;
    QModelIndex indexOfUUID(const QUuid &uuid) const override;

private:
    TagListWidget *m_pane;
    // Asked for every row whenever the view lays out: worked out once per font.
    mutable std::optional<QFont> m_heightFont;
    mutable int m_rowHeight = 0;
    // The tag image in the colour it was last drawn in.
    mutable QColor m_iconColor;
    mutable QIcon m_tintedIcon;
};

// The tag pane: a row for every tunnel profile, a spacer, then the tags. Its single selection tells the other panes
// which tag to show (AppEvents::selectedTagChanged); it creates, renames and deletes tags, connects or disconnects
// the profiles of a tag (or all of them), and tags or untags profiles dropped from the profile list. Main thread only.
class TagListWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isParentInEditing READ isParentInEditing WRITE setParentInEditing)

public:
    TagListWidget(ProfileStack &stack, SessionContainer &sessions, AppEvents &events, QWidget *parent = nullptr);
    ~TagListWidget() override;

    TagListModel *model() const { return m_model; }
    QListView *view() const { return m_view; }
    GuardedSelectionModel *selectionModel() const { return m_selection; }
    ClickedRowTracker *clickedRowTracker() const { return m_tracker; }
    // The split view's editor guard: asked before a gesture may change the selection and before a new tag is
    // made; none lets everything through.
    void setSelectionGuard(GuardedSelectionModel::Guard guard);
    // An editor is open: New Tag, Rename and Delete are off.
    bool isParentInEditing() const { return m_parentInEditing; }
    void setParentInEditing(bool editing);

    // The selected row (-1 for none), and its tag (none for the root row and no selection).
    int selectedRow() const;
    Tag *selectedTag() const;
    // The row the actions apply to: the clicked row while its context menu is handled, unless it is selected; else
    // the selected row; -1 for none. Its tag, none for the root row, the spacer and -1.
    int actionRow() const;
    Tag *actionTag() const;

    // Selects that one row: past either end the last row, the spacer the root row.
    void selectTagRow(int row);
    // Selects the first row whose tag has one of the uuids, else the fallback row as selectTagRow does.
    void restoreTagSelection(const QList<QUuid> &ids, int fallbackRow);

    // The actions.
    void newTag();
    void renameTag();
    void deleteTag();
    void connectAll();
    void disconnectAll();
    // Saves an accepted name of the tag with this uuid and tells the other panes.
    void saveTagName(const QUuid &tag, const QString &name);

    QAction *newTagAction() const { return m_newTagAction; }
    QAction *renameAction() const { return m_renameAction; }
    QAction *deleteAction() const { return m_deleteAction; }
    QAction *connectAllAction() const { return m_connectAllAction; }
    QAction *disconnectAllAction() const { return m_disconnectAllAction; }
    // Rename (F2) and Delete answer their keys inside this pane only with this on (tests, gallery); else the
    // window's Edit menu carries them.
    void setStandaloneShortcuts(bool on);
    // The context menu of the action row `row` (its entries are enabled for actionRow()); none for the spacer row.
    QMenu *contextMenuFor(int row);
    // Runs a context menu; by default it is executed at the pointer. Tests pick an entry instead.
    void setContextMenuRunner(std::function<void(QMenu &menu)> runner) { m_menuRunner = std::move(runner); }

    void updateActions();
    // updateActions() on the next turn of the main loop, once for any number of calls until then.
    void scheduleUpdateActions();

private:
    void storeChangeBegins();
    void storeChangeApplied(const QList<int> &inserted);
    void announceSelectedTag();
    void showContextMenu(const QPoint &pos);

    SessionContainer &m_sessions;
    AppEvents &m_events;
    TagListModel *m_model;
    QListView *m_view;
    GuardedSelectionModel *m_selection;
    ClickedRowTracker *m_tracker;
    NextTurnCall *m_actionsUpdate;
    GuardedSelectionModel::Guard m_guard;
    bool m_parentInEditing = false;
    bool m_applyingChange = false;
    // The uuid of the tag just made, whose row is put into edit mode once it shows.
    QUuid m_editInsertedTagUUID;
    QList<QUuid> m_lastSelectedIDs;
    int m_fallbackRow = 0;
    std::optional<QUuid> m_announcedTag;
    std::function<void(QMenu &menu)> m_menuRunner;

    QAction *m_newTagAction;
    QAction *m_renameAction;
    QAction *m_deleteAction;
    QAction *m_connectAllAction;
    QAction *m_disconnectAllAction;
};

} // namespace tarn
