#pragma once

class QAbstractScrollArea;
class QSize;
class QWidget;

namespace tarn {

// Helpers on a view and the scroll area that encloses it: the view itself when it is a scroll area (a text or item
// view), else the nearest scroll area whose viewport holds it. Positions are in the units of the area's scroll bars
// (lines for a plain text edit, pixels for most others). Without a scroll area each does nothing or gives 0/false.

QAbstractScrollArea *enclosingScrollArea(QWidget *view);

// The view's window is the active window.
bool isInActiveWindow(const QWidget *view);
// ... and the view has the keyboard focus there.
bool isFirstResponderInActiveWindow(const QWidget *view);

// How far the visible part ends above the end of the content: 0 at the bottom, negative above it.
int visibleBottomOffset(QWidget *view);
bool isScrolledToBottom(QWidget *view);

// Scrolls to `offset` above the end and to the left edge, unless the end is already visible.
void scrollToBottom(QWidget *view, int offset = 0);
void scrollToTop(QWidget *view);
// One page up or down, stopping at the start or the end; the horizontal position stays.
void scrollPageUp(QWidget *view);
void scrollPageDown(QWidget *view);
// The furthest position at the left edge, unless the end is already visible.
void scrollToEnd(QWidget *view);

// Minimises the view's window, or shows it again.
void setWindowMiniaturized(QWidget *view, bool miniaturized);
// Resizes the view's window; its top edge stays where it is.
void resizeWindowKeepingTop(QWidget *view, const QSize &size);

} // namespace tarn
