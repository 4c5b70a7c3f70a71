#pragma once

class QAbstractScrollArea;
class QWidget;

namespace tarn {

// Helpers on a view and the scroll area that encloses it: the view itself when it is a scroll area (a text or item
// view), else the nearest scroll area whose viewport holds it. Positions are in the units of the area's scroll bars
// (lines for a plain text edit, pixels for most others). Without a scroll area each does nothing or gives 0/false.

QAbstractScrollArea *enclosingScrollArea(QWidget *view);

// How far the visible part ends above the end of the content: 0 at the bottom, negative above it.
int visibleBottomOffset(QWidget *view);
bool isScrolledToBottom(QWidget *view);

// Scrolls to `offset` above the end and to the left edge, unless the end is already visible.
void scrollToBottom(QWidget *view, int offset = 0);
void scrollToTop(QWidget *view);

} // namespace tarn
