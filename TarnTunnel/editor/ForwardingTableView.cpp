#include "TarnTunnel/editor/ForwardingTableView.h"

#include "MiscWidgets/ActionRows.h"
#include "TarnTunnel/editor/ForwardingCellDelegate.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>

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
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->resizeSection(Model::enabledColumn, 36);
    header->resizeSection(Model::typeColumn, 96);
    header->resizeSection(Model::bindAddressColumn, 128);
    header->resizeSection(Model::bindPortColumn, 60);
    header->resizeSection(Model::arrowColumn, 32);
    header->resizeSection(Model::targetAddressColumn, 128);
    header->resizeSection(Model::targetPortColumn, 60);
    header->setStretchLastSection(true);
    // The table fits its width (a scroll bar would cover its last row): the addresses and the note share what the
    // fixed columns leave.
    for (int column : {int(Model::bindAddressColumn), int(Model::targetAddressColumn), int(Model::noteColumn)})
        header->setSectionResizeMode(column, QHeaderView::Stretch);
}

void ForwardingTableView::updateSpans(int first, int last)
{
    if (!m_model)
        return;
    // A socket path takes no port: its address takes the port's room.
    for (int row = std::max(0, first); row <= last && row < m_model->rowCount(); ++row) {
        for (int column : {int(Model::bindAddressColumn), int(Model::targetAddressColumn)}) {
            const QModelIndex port = m_model->index(row, column + 1);
            const bool ownRoom = port.data(Model::hiddenRole).toBool()
                && !m_model->index(row, column).data(Model::hiddenRole).toBool();
            const int wanted = ownRoom ? 2 : 1;
            if (columnSpan(row, column) != wanted)
                setSpan(row, column, 1, wanted);
        }
    }
}

int ForwardingTableView::fittingHeight() const
{
    const int rows = m_model ? m_model->rowCount() : 0;
    if (!m_headerShown)
        return rows * rowHeight;
    return std::max(1, rows) * rowHeight + horizontalHeader()->sizeHint().height();
}

void ForwardingTableView::setHeaderShown(bool shown)
{
    m_headerShown = shown;
    horizontalHeader()->setVisible(shown);
    updateHeight();
}

void ForwardingTableView::updateHeight()
{
    setFixedHeight(fittingHeight());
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
    // cell that takes one, and ends after the last.
    const QModelIndex from = currentIndex();
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    const QModelIndex next = nextEditableCell(from, hint == QAbstractItemDelegate::EditNextItem ? 1 : -1);
    if (!next.isValid())
        return;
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
