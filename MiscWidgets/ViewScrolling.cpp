#include "MiscWidgets/ViewScrolling.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>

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
        if (area && (area->viewport() == view || area->viewport()->isAncestorOf(view)))
            return area;
    }
    return nullptr;
}

bool isInActiveWindow(const QWidget *view)
{
    return view && view->isActiveWindow();
}

bool isFirstResponderInActiveWindow(const QWidget *view)
{
    return isInActiveWindow(view) && view->hasFocus();
}

int visibleBottomOffset(QWidget *view)
{
    const QAbstractScrollArea *area = enclosingScrollArea(view);
    if (!area)
        return 0;
    const QScrollBar *bar = area->verticalScrollBar();
    return bar->value() - bar->maximum();
}

bool isScrolledToBottom(QWidget *view)
{
    return visibleBottomOffset(view) == 0;
}

void scrollToBottom(QWidget *view, int offset)
{
    QAbstractScrollArea *area = enclosingScrollArea(view);
    if (!area || visibleBottomOffset(view) == 0)
        return;
    scrollToLeftEdge(area);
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

void scrollPageUp(QWidget *view)
{
    QAbstractScrollArea *area = enclosingScrollArea(view);
    if (!area)
        return;
    const QScrollBar *bar = area->verticalScrollBar();
    scrollVerticallyTo(area, std::max(bar->value() - bar->pageStep(), bar->minimum()));
}

void scrollPageDown(QWidget *view)
{
    QAbstractScrollArea *area = enclosingScrollArea(view);
    if (!area)
        return;
    const QScrollBar *bar = area->verticalScrollBar();
    scrollVerticallyTo(area, std::min(bar->value() + bar->pageStep(), bar->maximum()));
}

void scrollToEnd(QWidget *view)
{
    // The scroll bar's maximum is already the furthest position the area allows.
    scrollToBottom(view, 0);
}

void setWindowMiniaturized(QWidget *view, bool miniaturized)
{
    if (!view)
        return;
    QWidget *window = view->window();
    window->setWindowState(miniaturized ? window->windowState() | Qt::WindowMinimized
                                        : window->windowState() & ~Qt::WindowMinimized);
}

void resizeWindowKeepingTop(QWidget *view, const QSize &size)
{
    // A window's position is its top-left corner, so a resize leaves the top edge in place.
    if (view)
        view->window()->resize(size);
}

} // namespace tarn
