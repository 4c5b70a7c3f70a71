/*
 * A list view for profile rows. Home, End and the page keys skip rows the model marks disabled.
 * After a store change, a caller can pin a row back at a pixel offset from the viewport's top. The
 * model's dragging flag is raised while a drag started here runs. Right-button presses and
 * releases are swallowed, so they neither select nor move the current row.
 */
#include "TarnTunnel/mainwindow/ProfileListView.h"

#include "TarnTunnel/mainwindow/ProfileListModel.h"

#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace tarn {

ProfileListView::ProfileListView(QWidget *parent)
    : QListView(parent)
{
}

void ProfileListView::keepRowAt(const QModelIndex &index, int top)
{
    QScrollBar *bar = verticalScrollBar();
    // Scrolled by whole rows, a step moves by the row's height; a few steps settle rows of other heights above.
    for (int step = 0; step < 4; ++step) {
        const int off = visualRect(index).top() - top;
        const int unit = verticalScrollMode() == ScrollPerPixel ? 1 : std::max(1, visualRect(index).height());
        // Integer division toward zero. With 50-pixel rows and an offset of 70, the first pass
        // scrolls one row and leaves 20. The next pass gives 0 and stops. An offset under one row
        // never scrolls unless the view scrolls per pixel.
        const int by = off / unit;
        if (by == 0)
            return;
        const int before = bar->value();
        bar->setValue(before + by);
        // An unchanged scroll value means the end of the scroll range was hit, so further passes
        // could not move the row.
        if (bar->value() == before)
            return;
    }
}

QModelIndex ProfileListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    QAbstractItemModel *rows = model();
    const int count = rows ? rows->rowCount(rootIndex()) : 0;
    const auto enabled = [&](int row) {
        return rows->index(row, modelColumn(), rootIndex()).flags().testFlag(Qt::ItemIsEnabled);
    };
    // The nearest profile row from `row` on in the direction `step`; invalid when none is.
    const auto firstFrom = [&](int row, int step) {
        for (; row >= 0 && row < count; row += step) {
            if (enabled(row))
                return rows->index(row, modelColumn(), rootIndex());
        }
        return QModelIndex();
    };
    switch (action) {
    case MoveHome:
        return firstFrom(0, 1);
    case MoveEnd:
        return firstFrom(count - 1, -1);
    case MovePageUp:
    case MovePageDown: {
        // The base class chooses the page target. It is only corrected when it lands on a disabled
        // row.
        const QModelIndex index = QListView::moveCursor(action, modifiers);
        if (!index.isValid() || enabled(index.row()))
            return index;
        // A header: the row beyond it, else the one before it.
        const int step = action == MovePageDown ? 1 : -1;
        const QModelIndex beyond = firstFrom(index.row(), step);
        // For example, a page down that lands on a header at the very end finds nothing below it
        // and falls back to the nearest enabled row above.
        return beyond.isValid() ? beyond : firstFrom(index.row(), -step);
    }
    default:
        return QListView::moveCursor(action, modifiers);
    }
}

void ProfileListView::startDrag(Qt::DropActions supportedActions)
{
    // QListView::startDrag runs the drag to its end before it returns, so the flag covers exactly
    // the drag's span. A model of another type is not touched.
    auto *list = qobject_cast<ProfileListModel *>(model());
    if (list)
        list->setDragging(true);
    QListView::startDrag(supportedActions);
    if (list)
        list->setDragging(false);
}

void ProfileListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void ProfileListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

} // namespace tarn
