#pragma once

class QAbstractItemView;

namespace tarn {

// Whether the application shows dark colours: the lightness of the palette's window colour is below 128. The
// answer is kept and read again whenever the application's palette changes (Qt 6.4 has no colour-scheme API).
// Main thread only.
bool isDarkAppearance();

// Selected rows keep their full highlight while the view's window is not active, as in a source list: the
// inactive Highlight and HighlightedText colours follow the active ones, also after the palette changes.
void setUnemphasizedSelection(QAbstractItemView *view);

} // namespace tarn
