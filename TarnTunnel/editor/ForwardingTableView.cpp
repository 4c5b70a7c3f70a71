#include "TarnTunnel/editor/ForwardingTableView.h"

#include "MiscWidgets/ActionRows.h"
#include "TarnTunnel/editor/ForwardingCellDelegate.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/model/Forwarding.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace tarn {

namespace {

using Model = ForwardingTableModel;

} // namespace

ForwardingTableView::ForwardingTableView(QWidget *parent)
    : QTableView(parent)
    , m_tracker(new ClickedRowTracker(this))
{
    setObjectName(QStringLiteral("forwardingsTable"));
    setItemDelegate(new ForwardingCellDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // One Tab stop in its window: the arrows move between cells, Tab goes on to the next control.
    setTabKeyNavigation(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    verticalHeader()->setMinimumSectionSize(rowHeight);
    horizontalHeader()->setHighlightSections(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setDragDropOverwriteMode(false);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateHeight(); });
    updateHeight();
}

void ForwardingTableView::setForwardingModel(ForwardingTableModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    setModel(model);
    if (!model)
        return;
    connect(model, &Model::rowsAboutToChange, this, [this] {
        const QList<int> rows = actionRows();
        m_fallbackRow = rows.isEmpty() ? 0 : rows.first();
    });
    connect(model, &Model::rowsChanged, this, [this](const QList<QUuid> &uuids) {
        updateSpans(0, m_model->rowCount() - 1);
        updateHeight();
        restoreSelection(uuids);
    });
    connect(model, &Model::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                updateSpans(topLeft.row(), bottomRight.row());
            });
    connect(model, &Model::modelReset, this, [this] {
        applyEditable();
        clearSpans();
        updateSpans(0, m_model->rowCount() - 1);
        updateHeight();
    });
    applyEditable();
    updateSpans(0, model->rowCount() - 1);
    updateHeight();
}

void ForwardingTableView::applyEditable()
{
    const bool editable = m_model && m_model->isEditable();
    setColumnHidden(Model::enabledColumn, !editable);
    setSelectionMode(editable ? QAbstractItemView::ExtendedSelection : QAbstractItemView::NoSelection);
    setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             : QAbstractItemView::NoEditTriggers);
    setDragEnabled(editable);
    setAcceptDrops(editable);
    setDragDropMode(editable ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
    QHeaderView *header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(false);
    // Titles start at the left like the cells below them, and elide rather than lose both ends.
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fitColumns();
}

int ForwardingTableView::columnMinimum(int column) const
{
    const QFontMetrics metrics = fontMetrics();
    // The item's text margins on both sides and the focus frame.
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 8;
    const QString title = m_model ? m_model->headerData(column, Qt::Horizontal).toString() : QString();
    const int titleWidth = m_headerShown ? horizontalHeader()->fontMetrics().horizontalAdvance(title) + margins : 0;
    switch (column) {
    case Model::enabledColumn: return std::max(titleWidth, 28);
    case Model::typeColumn: {
        // The longest type's name beside the pop-up's arrow.
        int longest = 0;
        for (const ForwardingType type : {ForwardingType::local, ForwardingType::remote, ForwardingType::dynamic})
            longest = std::max(longest, metrics.horizontalAdvance(description(type)));
        return std::max(titleWidth, longest + 36);
    }
    case Model::bindPortColumn:
    case Model::targetPortColumn: return ForwardingCellDelegate::portColumnWidth(metrics);
    case Model::arrowColumn: return 28;
    case Model::bindAddressColumn:
    case Model::targetAddressColumn:
        return std::max(titleWidth, metrics.horizontalAdvance(QStringLiteral("127.0.0.1")) + margins);
    default: return std::max(titleWidth, metrics.horizontalAdvance(QStringLiteral("Note")) + margins);
    }
}

void ForwardingTableView::fitColumns()
{
    if (!m_model)
        return;
    // Every column at least as wide as its title and a typical value; the addresses and the note share what is
    // left. A table narrower than that scrolls sideways inside itself rather than cut a title ("Forward t").
    const int flexible[] = {Model::bindAddressColumn, Model::targetAddressColumn, Model::noteColumn};
    int fixed = 0;
    for (int column = 0; column < Model::columnCount_; ++column) {
        if (isColumnHidden(column) || std::find(std::begin(flexible), std::end(flexible), column) != std::end(flexible))
            continue;
        horizontalHeader()->resizeSection(column, columnMinimum(column));
        fixed += columnMinimum(column);
    }
    const int share = std::max(0, viewport()->width() - fixed) / 3;
    int used = fixed;
    for (const int column : {int(Model::bindAddressColumn), int(Model::targetAddressColumn)}) {
        const int width = std::max(columnMinimum(column), share);
        horizontalHeader()->resizeSection(column, width);
        used += width;
    }
    horizontalHeader()->resizeSection(Model::noteColumn,
                                      std::max(columnMinimum(Model::noteColumn), viewport()->width() - used));
}

bool ForwardingTableView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize)
        fitColumns();
    return QTableView::viewportEvent(event);
}

void ForwardingTableView::updateSpans(int first, int last)
{
    if (!m_model)
        return;
    // A socket path takes no port: its address takes the port's room.
    bool changed = false;
    for (int row = std::max(0, first); row <= last && row < m_model->rowCount(); ++row) {
        for (int column : {int(Model::bindAddressColumn), int(Model::targetAddressColumn)}) {
            const QModelIndex port = m_model->index(row, column + 1);
            const bool ownRoom = port.data(Model::hiddenRole).toBool()
                && !m_model->index(row, column).data(Model::hiddenRole).toBool();
            const int wanted = ownRoom ? 2 : 1;
            if (columnSpan(row, column) != wanted) {
                setSpan(row, column, 1, wanted);
                // A cell being typed into grows or shrinks with its span.
                changed = true;
            }
        }
    }
    if (changed)
        updateEditorGeometries();
}

int ForwardingTableView::fittingHeight() const
{
    const int rows = m_model ? m_model->rowCount() : 0;
    // A table scrolled sideways shows its scroll bar below the rows, not over the last one.
    const int sideways = horizontalScrollBar()->maximum() > 0 ? horizontalScrollBar()->sizeHint().height() : 0;
    if (!m_headerShown)
        return rows * rowHeight + sideways;
    return std::max(1, rows) * rowHeight + horizontalHeader()->sizeHint().height() + sideways;
}

void ForwardingTableView::setHeaderShown(bool shown)
{
    m_headerShown = shown;
    horizontalHeader()->setVisible(shown);
    updateHeight();
}

void ForwardingTableView::setScrollsWithin(int fewestRows)
{
    m_fewestRows = std::max(0, fewestRows);
    setVerticalScrollBarPolicy(m_fewestRows > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, m_fewestRows > 0 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    updateHeight();
}

QSize ForwardingTableView::sizeHint() const
{
    // Every row when there is room; the layout shrinks the table towards its minimum when there is not.
    return {QTableView::sizeHint().width(), fittingHeight()};
}

void ForwardingTableView::updateHeight()
{
    const int fitting = fittingHeight();
    if (m_fewestRows == 0) {
        setFixedHeight(fitting);
        return;
    }
    const int rows = m_model ? m_model->rowCount() : 0;
    const int header = m_headerShown ? horizontalHeader()->sizeHint().height() : 0;
    const int sideways = horizontalScrollBar()->maximum() > 0 ? horizontalScrollBar()->sizeHint().height() : 0;
    setMinimumHeight(0);
    setMaximumHeight(fitting);
    setMinimumHeight(std::clamp(rows, 1, m_fewestRows) * rowHeight + header + sideways);
    updateGeometry();
}

QList<int> ForwardingTableView::actionRows() const
{
    return m_tracker->actionRows();
}

int ForwardingTableView::actionRow() const
{
    if (!selectionModel())
        return -1;
    const int clicked = m_tracker->clickedRow();
    if (clicked != -1 && !selectionModel()->isRowSelected(clicked, rootIndex()))
        return clicked;
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), rootIndex()))
        return current.row();
    const QList<int> rows = actionRows();
    return rows.isEmpty() ? -1 : rows.last();
}

void ForwardingTableView::selectNearestRow(int row)
{
    const int count = m_model ? m_model->rowCount() : 0;
    if (count == 0 || !selectionModel())
        return;
    row = std::clamp(row, 0, count - 1);
    selectionModel()->setCurrentIndex(m_model->index(row, Model::typeColumn),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ForwardingTableView::restoreSelection(const QList<QUuid> &uuids)
{
    if (!m_model || !m_model->isEditable() || !selectionModel())
        return;
    QItemSelection selection;
    int first = -1;
    for (const QUuid &uuid : uuids) {
        const int row = m_model->rowOf(uuid);
        if (row < 0)
            continue;
        selection.select(m_model->index(row, 0), m_model->index(row, Model::columnCount_ - 1));
        if (first == -1 || row < first)
            first = row;
    }
    if (first == -1) {
        selectNearestRow(m_fallbackRow);
    } else {
        selectionModel()->setCurrentIndex(m_model->index(first, Model::typeColumn), QItemSelectionModel::NoUpdate);
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    const QModelIndex current = currentIndex();
    if (current.isValid())
        scrollTo(current);
}

void ForwardingTableView::commitOpenEditor()
{
    // An editor opens only on the current cell, and indexWidget() gives the open editor of a cell.
    if (state() != QAbstractItemView::EditingState)
        return;
    if (QWidget *editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void ForwardingTableView::keyPressEvent(QKeyEvent *event)
{
    // Here and not as shortcuts: inside the main window Delete arrives through Edit ▸ Delete.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)
        && event->modifiers() == Qt::NoModifier && m_model && m_model->isEditable()) {
        event->accept();
        emit deleteRequested();
        return;
    }
    // Ctrl+Tab leaves the table as Tab does, as it leaves a field that takes Tab itself.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && (event->modifiers() & Qt::ControlModifier)
        && state() != EditingState) {
        event->accept();
        focusNextPrevChild(event->key() == Qt::Key_Tab);
        return;
    }
    // The item view's Return only activates; here it opens the current cell, as F2 does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && state() != EditingState
        && currentIndex().isValid() && (currentIndex().flags() & Qt::ItemIsEditable)) {
        event->accept();
        edit(currentIndex());
        return;
    }
    QTableView::keyPressEvent(event);
}

void ForwardingTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem)
        return QTableView::closeEditor(editor, hint);
    // The table's own Tab stops at the arrow and at a port a socket path covers: the edit goes on to the next
    // cell that takes one; past the last (or before the first) the keyboard leaves the table.
    const QModelIndex from = currentIndex();
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    const bool forward = hint == QAbstractItemDelegate::EditNextItem;
    const QModelIndex next = nextEditableCell(from, forward ? 1 : -1);
    if (!next.isValid()) {
        focusNextPrevChild(forward);
        return;
    }
    // Within the row the selection stays; a new row is selected alone.
    const bool sameRow = next.row() == from.row();
    selectionModel()->setCurrentIndex(
        next, sameRow ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    edit(next);
}

QModelIndex ForwardingTableView::nextEditableCell(const QModelIndex &from, int step) const
{
    if (!m_model || !from.isValid())
        return {};
    const int columns = Model::columnCount_;
    for (int cell = from.row() * columns + from.column() + step; cell >= 0 && cell < m_model->rowCount() * columns;
         cell += step) {
        const QModelIndex index = m_model->index(cell / columns, cell % columns);
        if ((index.flags() & Qt::ItemIsEditable) && !isColumnHidden(index.column()))
            return index;
    }
    return {};
}

void ForwardingTableView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_model || !m_model->isEditable())
        return QTableView::contextMenuEvent(event);
    event->accept();
    emit contextMenuRequested(event->globalPos());
}

void ForwardingTableView::dragEnterEvent(QDragEnterEvent *event)
{
    // Rows come only from this table.
    if (event->source() != this)
        return event->ignore();
    QTableView::dragEnterEvent(event);
}

void ForwardingTableView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() != this)
        return event->ignore();
    QTableView::dragMoveEvent(event);
}

void ForwardingTableView::dropEvent(QDropEvent *event)
{
    if (event->source() != this)
        return event->ignore();
    QTableView::dropEvent(event);
}

} // namespace tarn
