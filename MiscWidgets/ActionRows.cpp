#include "MiscWidgets/ActionRows.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QPointer>

#include <algorithm>

namespace tarn {

QList<int> actionRows(const QItemSelectionModel &selectionModel, int clickedRow, const QModelIndex &parent)
{
    // Any selected cell counts, so a row is selected also when some of its columns cannot be.
    if (clickedRow != -1 && !selectionModel.rowIntersectsSelection(clickedRow, parent))
        return {clickedRow};
    const QItemSelection selection = selectionModel.selection();
    qsizetype count = 0;
    for (const QItemSelectionRange &range : selection)
        count += range.parent() == parent ? range.height() : 0;
    QList<int> rows;
    rows.reserve(count);
    for (const QItemSelectionRange &range : selection) {
        if (range.parent() != parent)
            continue;
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    // A selection of a whole library is mostly one range or a few in order.
    if (!std::is_sorted(rows.begin(), rows.end()))
        std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

ClickedRowTracker::ClickedRowTracker(QAbstractItemView *view)
    : QObject(view)
    , m_view(view)
{
    view->viewport()->installEventFilter(this);
}

int ClickedRowTracker::clickedRow() const
{
    return m_clicked.isValid() ? m_clicked.row() : -1;
}

QList<int> ClickedRowTracker::actionRows() const
{
    if (!m_view->selectionModel() || clickedRowGone())
        return {};
    return tarn::actionRows(*m_view->selectionModel(), clickedRow(), m_view->rootIndex());
}

bool ClickedRowTracker::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ContextMenu || m_delivering)
        return false;
    auto *menuEvent = static_cast<QContextMenuEvent *>(event);
    if (menuEvent->reason() != QContextMenuEvent::Mouse)
        return false;
    // The view's own handling runs the menu to its end inside this call; delivering the event here lets the row
    // be cleared right after, with the chosen action already run.
    m_clicked = m_view->indexAt(menuEvent->pos());
    m_clickedOnRow = m_clicked.isValid();
    m_delivering = true;
    const QPointer<ClickedRowTracker> self(this);
    QCoreApplication::sendEvent(watched, event);
    // A menu action may have closed the view, and this tracker with it.
    if (self) {
        m_delivering = false;
        m_clicked = QPersistentModelIndex();
        m_clickedOnRow = false;
    }
    // Delivered (and passed on to the parents when refused) by the call above: not again.
    event->accept();
    return true;
}

} // namespace tarn
