/*
 * Builds the tag pane: a QListView over TagListModel, with TagNameDelegate drawing rows and
 * editing names in place. The pane's actions are wired to the store and the session container. The
 * model's storeChangeBegins/storeChangeApplied pair brackets each store batch: the pane first
 * notes the selected tag's uuid and the action row, then reselects by uuid, opens the editor on a
 * just-made tag, and announces the selection only when it now stands for another tag. Writes (new,
 * rename, delete, drops) go through the view context and saveShowingFailure, and come back to the
 * pane as a store change through the model.
 */
#include "TarnTunnel/mainwindow/TagListWidget.h"

#include "Misc/ShownText.h"
#include "MiscWidgets/ActionRows.h"
#include "MiscWidgets/Appearance.h"
#include "MiscWidgets/Contrast.h"
#include "MiscWidgets/EditTarget.h"
#include "MiscWidgets/Images.h"
#include "MiscWidgets/PaneActions.h"
#include "MiscWidgets/Prompter.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/MainWindowQuestions.h"
#include "TarnTunnel/mainwindow/NamedAction.h"
#include "TarnTunnel/mainwindow/PaneViewSetUp.h"
#include "TarnTunnel/mainwindow/SaveShowingFailure.h"
#include "TarnTunnel/mainwindow/TagListModel.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/SessionState.h"

#include <QAction>
#include <QMenu>
#include <QVBoxLayout>

namespace tarn {

// --- delegate ---

namespace {

// Added both above and below the taller of the text and the icon.
constexpr int rowPadding = 5;
constexpr int iconSize = 16;

} // namespace

TagNameDelegate::TagNameDelegate(TagListWidget *pane, QAbstractItemView *view)
    : NameEditorDelegate(view, QStringLiteral("tagNameEditor"))
    , m_pane(pane)
{
}

QSize TagNameDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Rows of any other model skip the spacer case.
    const auto *tags = qobject_cast<const TagListModel *>(index.model());
    if (tags && tags->kind(index.row()) == TagListModel::RowKind::spacer)
        return index.data(Qt::SizeHintRole).toSize();
    // The height is recomputed only when the font changes.
    if (!m_heightFont || *m_heightFont != option.font) {
        m_heightFont = option.font;
        // For example, a 13 px font and a 16 px icon give 16 + 2 × 5 = 26 px.
        m_rowHeight = std::max(QFontMetrics(option.font).height(), view()->iconSize().height()) + 2 * rowPadding;
    }
    return {option.rect.width(), m_rowHeight};
}

QColor TagNameDelegate::iconColor(const QPalette &palette, bool selected)
{
    // On a selected row the icon takes the highlighted text's colour.
    if (selected)
        return palette.color(QPalette::HighlightedText);
    // The images' own grey where it stands out from the rows, as in a light palette; moved where it does not. The
    // thin strokes blend into the background at their edges: the colour aims a little above the threshold.
    return readableColor(QColor(0x70, 0x70, 0x70), palette.color(QPalette::Base), iconContrast + 0.5);
}

void TagNameDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base options are filled first; only the icon is replaced below.
    QStyledItemDelegate::initStyleOption(option, index);
    // The root and spacer rows have no DecorationRole, so they keep their options untouched.
    if (option->icon.isNull())
        return;
    const QColor color = iconColor(option->palette, option->state & QStyle::State_Selected);
    // One cached icon serves every tag row, since each shows the same image; it is tinted again
    // only when the colour changes.
    if (color != m_iconColor || m_tintedIcon.isNull()) {
        // Rendered at the view's device pixel ratio so it stays sharp on high-density screens.
        const QPixmap plain = option->icon.pixmap(option->decorationSize, view()->devicePixelRatioF());
        QPixmap pixmap = QPixmap::fromImage(tinted(plain.toImage(), color));
        // Keeps the source ratio, so the pixmap is drawn at its logical size.
        pixmap.setDevicePixelRatio(plain.devicePixelRatio());
        m_tintedIcon = QIcon();
        // The same tinted pixmap is used for Normal and Selected, so the colour chosen here is the
        // one drawn in both states.
        m_tintedIcon.addPixmap(pixmap, QIcon::Normal);
        m_tintedIcon.addPixmap(pixmap, QIcon::Selected);
        m_iconColor = color;
    }
    option->icon = m_tintedIcon;
}

std::optional<NameEditorDelegate::NameEdit> TagNameDelegate::nameEdit(const QModelIndex &index) const
{
    const auto *tags = qobject_cast<const TagListModel *>(index.model());
    const Tag *tag = tags ? tags->tagAt(index.row()) : nullptr;
    // The root and spacer rows are never edited.
    if (!tag)
        return std::nullopt;
    ostore::Context &context = tags->context();
    const QUuid uuid = tag->uuid();
    // The save goes by uuid: the pane looks the tag up again, so a tag deleted meanwhile is
    // skipped.
    return NameEdit{uuid, tag->name(),
                    [tag, &context](const QString &name) { return validateTagName(name, *tag, &context); },
                    [this, uuid](const QString &name) { m_pane->saveTagName(uuid, name); }};
}

QModelIndex TagNameDelegate::indexOfUUID(const QUuid &uuid) const
{
    auto *tags = qobject_cast<TagListModel *>(view()->model());
    const int row = tags ? tags->rowOfTag(uuid) : -1;
    // A uuid with no showing row gives an invalid index.
    return row < 0 ? QModelIndex() : tags->index(row);
}

// --- the pane ---

TagListWidget::TagListWidget(ProfileStack &stack, SessionContainer &sessions, AppEvents &events, QWidget *parent)
    : QWidget(parent)
    , m_sessions(sessions)
    , m_events(events)
{
    setObjectName(QStringLiteral("tagPane"));
    // A child of the pane. Its rows stay at the two fixed ones until fetch() below.
    m_model = new TagListModel(stack, this);
    m_model->setAlertWidget(this);
    m_view = new QListView(this);
    m_view->setObjectName(QStringLiteral("tagList"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new TagNameDelegate(this, m_view));
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setIconSize(QSize(iconSize, iconSize));
    // Profiles dropped anywhere on a row go to that row, never between rows; the pane's rows cannot be dragged.
    m_view->setDragEnabled(false);
    m_view->setDragDropMode(QAbstractItemView::DropOnly);
    // With overwrite mode on, a drop goes onto the row under the pointer.
    m_view->setDragDropOverwriteMode(true);
    m_view->setDropIndicatorShown(true);
    setUnemphasizedSelection(m_view);
    // Must come before the connects below that use m_selection.
    setUpPaneView(m_view, m_model, m_selection, m_tracker);
    // Coalesces bursts of session events into one updateActions() per turn.
    m_actionsUpdate = new NextTurnCall(this, [this] { updateActions(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Focusing the pane focuses the list.
    setFocusProxy(m_view);

    const auto makeAction = [this](const QString &text, const char *name, void (TagListWidget::*slot)()) {
        QAction *action = namedAction(this, text, name);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    m_newTagAction = makeAction(localized("common.action.new-tag"), "newTagAction", &TagListWidget::newTag);
    m_renameAction = makeAction(localized("common.action.rename"), "renameTagAction", &TagListWidget::renameTag);
    // The ellipsis marks that Delete asks before acting.
    m_deleteAction = makeAction(localized("common.action.delete") + u'…', "deleteTagAction", &TagListWidget::deleteTag);
    m_connectAllAction =
        makeAction(localized("tunnel.action.connect-all"), "tagConnectAllAction", &TagListWidget::connectAll);
    m_disconnectAllAction =
        makeAction(localized("tunnel.action.disconnect-all"), "tagDisconnectAllAction", &TagListWidget::disconnectAll);
    // Delete and Rename are handed to the edit target; updateActions() calls its changed() after
    // each pass.
    new ActionEditTarget(this, {nullptr, nullptr, m_deleteAction, m_renameAction});

    connect(m_model, &TagListModel::storeChangeBegins, this, &TagListWidget::storeChangeBegins);
    connect(m_model, &TagListModel::storeChangeApplied, this, &TagListWidget::storeChangeApplied);
    connect(m_selection, &QItemSelectionModel::selectionChanged, this, [this] {
        // During a store batch, storeChangeApplied announces the selection itself, and only if it
        // stands for another tag.
        if (m_applyingChange)
            return;
        announceSelectedTag();
        updateActions();
    });
    connect(&SessionEvents::shared(), &SessionEvents::sessionStateDidChange, this,
            &TagListWidget::scheduleUpdateActions);
    connect(&sessions, &SessionContainer::sessionChanged, this, &TagListWidget::scheduleUpdateActions);
    connect(m_view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // Only tag rows open an editor, and not while the parent is editing.
        if (!m_parentInEditing && m_model->tagAt(index.row()))
            m_view->edit(index);
    });
    connect(m_view, &QWidget::customContextMenuRequested, this, &TagListWidget::showContextMenu);

    // Even a failed fetch leaves the root row, so the selection below always has a row to take.
    m_model->fetch();
    selectTagRow(TagListModel::rootRow);
    updateActions();
}

TagListWidget::~TagListWidget() = default;

void TagListWidget::setSelectionGuard(GuardedSelectionModel::Guard guard)
{
    // Kept here as well, because newTag() asks it before making a tag.
    m_guard = guard;
    m_selection->setGuard(std::move(guard));
}

void TagListWidget::setParentInEditing(bool editing)
{
    m_parentInEditing = editing;
    updateActions();
}

// --- rows and selection ---

int TagListWidget::selectedRow() const
{
    const auto rows = m_selection->selectedRows();
    // Single selection gives at most one row.
    return rows.isEmpty() ? -1 : rows.first().row();
}

Tag *TagListWidget::selectedTag() const
{
    return m_model->tagAt(selectedRow());
}

int TagListWidget::actionRow() const
{
    const QList<int> rows = m_tracker->actionRows();
    return rows.isEmpty() ? -1 : rows.first();
}

Tag *TagListWidget::actionTag() const
{
    return m_model->tagAt(actionRow());
}

void TagListWidget::selectTagRow(int row)
{
    const int rows = m_model->rowCount();
    if (rows == 0)
        return;
    // Out-of-range rows go to the last row. For example, with 5 rows, 7 or -1 becomes 4. With only
    // the two fixed rows, the last row is the spacer, and the next check moves it to root.
    if (row < 0 || row >= rows)
        row = rows - 1;
    if (row == TagListModel::spacerRow)
        row = TagListModel::rootRow;
    // Marks the change as made by code rather than by a gesture.
    GuardedSelectionModel::ProgrammaticSelection programmatic(*m_selection);
    m_selection->setCurrentIndex(m_model->index(row), QItemSelectionModel::ClearAndSelect);
}

void TagListWidget::restoreTagSelection(const QList<QUuid> &ids, int fallbackRow)
{
    int found = -1;
    for (const QUuid &id : ids) {
        const int row = m_model->rowOfTag(id);
        // When several uuids show, the topmost row wins.
        if (row >= 0 && (found < 0 || row < found))
            found = row;
    }
    selectTagRow(found >= 0 ? found : fallbackRow);
}

void TagListWidget::storeChangeBegins()
{
    // Mutes the selectionChanged handler until the batch is applied.
    m_applyingChange = true;
    m_lastSelectedIDs.clear();
    // Kept as a uuid: the tag may be deleted or moved by the batch.
    if (Tag *tag = selectedTag())
        m_lastSelectedIDs.append(tag->uuid());
    const int row = actionRow();
    // For example, if the selected tag at row 4 is deleted, row 4 then holds the next tag; if 4 is
    // past the end, selectTagRow takes the last row.
    m_fallbackRow = row < 0 ? 0 : row;
}

void TagListWidget::storeChangeApplied(const QList<int> &inserted)
{
    // The editor opens only when the batch inserted rows and the just-made tag is among the rows
    // shown.
    const int editRow = inserted.isEmpty() ? -1 : m_model->rowOfTag(m_editInsertedTagUUID);
    if (editRow >= 0) {
        selectTagRow(editRow);
        m_editInsertedTagUUID = QUuid();
    } else {
        restoreTagSelection(m_lastSelectedIDs, m_fallbackRow);
    }
    // Cleared only after reselecting, so the handler ignores the selection changes made above.
    m_applyingChange = false;
    const int row = selectedRow();
    if (row >= 0)
        m_view->scrollTo(m_model->index(row));
    // Opened after the flag is cleared and the row is selected and scrolled into view.
    if (editRow >= 0)
        m_view->edit(m_model->index(editRow));
    // The selection only followed its tag: the other panes hear of it when it now stands for another one.
    const Tag *tag = selectedTag();
    // m_announcedTag is empty before the first announcement, so the first comparison always
    // differs.
    if (m_announcedTag != (tag ? tag->uuid() : QUuid()))
        announceSelectedTag();
    updateActions();
}

void TagListWidget::announceSelectedTag()
{
    const Tag *tag = selectedTag();
    const QUuid uuid = tag ? tag->uuid() : QUuid();
    m_announcedTag = uuid;
    // The model needs it so a drop on the root row knows which tag to remove.
    m_model->setSelectedTag(uuid);
    emit m_events.selectedTagChanged(uuid);
}

// --- actions ---

void TagListWidget::newTag()
{
    if (m_guard && !m_guard())
        return;
    ostore::Context &context = m_model->context();
    // Named as the catalogue has it, capitals kept, even when a tag of that name exists: the user renames it now.
    auto *tag = context.insert<Tag>();
    tag->setName(localized("tag.unnamed-tag"));
    // Set before the save, because the store change from that save is what storeChangeApplied
    // matches it against.
    m_editInsertedTagUUID = tag->uuid();
    if (!saveShowingFailure(context, window()))
        m_editInsertedTagUUID = QUuid();
}

void TagListWidget::renameTag()
{
    if (m_parentInEditing)
        return;
    const int row = actionRow();
    if (m_model->tagAt(row))
        m_view->edit(m_model->index(row));
}

void TagListWidget::deleteTag()
{
    const Tag *tag = m_parentInEditing ? nullptr : actionTag();
    if (!tag)
        return;
    // The tag becomes its uuid before the question: a store change while it is open may move or delete it.
    const QUuid uuid = tag->uuid();
    // Any answer other than button 0 leaves the tag alone.
    if (prompter()->ask(deleteTagQuestion(shownText(tag->name())), window()) != 0)
        return;
    ostore::Context &context = m_model->context();
    // The tag is looked up again; if it disappeared while the question was open, nothing is
    // deleted.
    if (Tag *again = Tag::withUUID(uuid, &context)) {
        context.deleteObject(again);
        saveShowingFailure(context, window());
    }
}

void TagListWidget::saveTagName(const QUuid &uuid, const QString &name)
{
    ostore::Context &context = m_model->context();
    Tag *tag = Tag::withUUID(uuid, &context);
    if (!tag)
        return;
    tag->setName(name);
    // Other panes hear of the new name only after it is saved.
    if (saveShowingFailure(context, window()))
        emit m_events.tagNameChanged();
}

void TagListWidget::connectAll()
{
    // The root row has no tag, so it acts on every session.
    if (const Tag *tag = actionTag())
        m_sessions.connectTag(*tag);
    else
        m_sessions.connectAll();
}

void TagListWidget::disconnectAll()
{
    if (const Tag *tag = actionTag())
        m_sessions.disconnectTag(*tag);
    else
        m_sessions.disconnectAll();
}

void TagListWidget::scheduleUpdateActions()
{
    m_actionsUpdate->schedule();
}

void TagListWidget::updateActions()
{
    const Tag *tag = actionTag();
    m_newTagAction->setEnabled(!m_parentInEditing);
    // Rename and Delete need a tag row, so they are off for the root row and the spacer.
    m_renameAction->setEnabled(!m_parentInEditing && tag);
    m_deleteAction->setEnabled(!m_parentInEditing && tag);
    // The root row stands for every tunnel: asked of the registry, without a fetch of every profile.
    if (tag) {
        const auto profiles = tag->sortedProfiles();
        m_connectAllAction->setEnabled(m_sessions.canConnectAny(profiles));
        m_disconnectAllAction->setEnabled(m_sessions.canDisconnectAny(profiles));
    } else {
        m_connectAllAction->setEnabled(m_sessions.canConnectAny());
        m_disconnectAllAction->setEnabled(m_sessions.canDisconnectAny());
    }
    // The edit target made in the constructor is looked up as a direct child.
    if (auto *target = findChild<ActionEditTarget *>(QString(), Qt::FindDirectChildrenOnly))
        target->changed();
}

void TagListWidget::setStandaloneShortcuts(bool on)
{
    setViewShortcuts(m_view, {{m_renameAction, QKeySequence(Qt::Key_F2)}, {m_deleteAction, QKeySequence::Delete}}, on);
}

QMenu *TagListWidget::contextMenuFor(int row)
{
    // No menu for the spacer, so showContextMenu shows nothing.
    if (row == TagListModel::spacerRow)
        return nullptr;
    // Enabled once before the menu is built and again when it shows, since sessions may change in
    // between.
    updateActions();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("tagContextMenu"));
    connect(menu, &QMenu::aboutToShow, this, &TagListWidget::updateActions);
    menu->addActions({m_connectAllAction, m_disconnectAllAction});
    // Rename and Delete appear only for a tag row.
    if (m_model->tagAt(row)) {
        menu->addSeparator();
        menu->addActions({m_renameAction, m_deleteAction});
    }
    menu->addSeparator();
    menu->addAction(m_newTagAction);
    return menu;
}

void TagListWidget::showContextMenu(const QPoint &pos)
{
    // The row comes from the click tracker, not from pos; pos only places the menu.
    if (QMenu *menu = contextMenuFor(actionRow()))
        runContextMenu(menu, m_menuRunner, m_view->viewport()->mapToGlobal(pos));
}

} // namespace tarn
