#pragma once

class QAbstractItemView;
class QColor;

namespace tarn {

// Whether a window colour is a dark one: its lightness is below 128.
bool isDarkBackground(const QColor &window);

// Whether the application shows dark colours: the application palette's window colour is dark. The answer is kept
// and read again whenever the application's palette changes (Qt 6.4 has no colour-scheme API). Main thread only.
bool isDarkAppearance();

// Selected rows keep their full highlight while the view's window is not active, as in a source list: the
// inactive Highlight and HighlightedText colours follow the active ones, also after the palette changes.
void setUnemphasizedSelection(QAbstractItemView *view);

} // namespace tarn
