/*
 * Finds the scroll area behind a view and reads or moves its scroll bars. Every public helper goes
 * through enclosingScrollArea, so a view that is itself a scroll area and a widget inside a scroll
 * area's viewport are handled alike.
 */
#include "MiscWidgets/ViewScrolling.h"

#include <QAbstractScrollArea>
#include <QScrollBar>


namespace tarn {

namespace {

void scrollVerticallyTo(QAbstractScrollArea *area, int position)
{
    area->verticalScrollBar()->setValue(position);
}

void scrollToLeftEdge(QAbstractScrollArea *area)
{
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->minimum());
}

} // namespace

QAbstractScrollArea *enclosingScrollArea(QWidget *view)
{
    if (!view)
        return nullptr;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(view))
        return area;
    for (QWidget *ancestor = view->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(ancestor);
        // An ancestor scroll area counts only when the view lies in its viewport; a widget in its
        // margins is not scrolled by it, so the search goes on upward.
        if (area && (area->viewport() == view || area->viewport()->isAncestorOf(view)))
            return area;
    }
    return nullptr;
}

int visibleBottomOffset(QWidget *view)
{
    const QAbstractScrollArea *area = enclosingScrollArea(view);
    if (!area)
        return 0;
    const QScrollBar *bar = area->verticalScrollBar();
    // The value never exceeds the maximum, so the result is 0 or negative: a value of 40 with a
    // maximum of 100 gives -60.
    return bar->value() - bar->maximum();
}

bool isScrolledToBottom(QWidget *view)
{
    return visibleBottomOffset(view) == 0;
}

void scrollToBottom(QWidget *view, int offset)
{
    QAbstractScrollArea *area = enclosingScrollArea(view);
    // Already at the bottom: the horizontal position is left alone as well.
    if (!area || visibleBottomOffset(view) == 0)
        return;
    scrollToLeftEdge(area);
    // An offset of 0 goes to the maximum; an offset of 3 stops three units above the end.
    scrollVerticallyTo(area, area->verticalScrollBar()->maximum() - offset);
}

void scrollToTop(QWidget *view)
{
    QAbstractScrollArea *area = enclosingScrollArea(view);
    if (!area)
        return;
    scrollToLeftEdge(area);
    scrollVerticallyTo(area, area->verticalScrollBar()->minimum());
}

} // namespace tarn
