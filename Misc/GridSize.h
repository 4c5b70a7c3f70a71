#pragma once

#include <sys/ioctl.h>

#include <algorithm>

// A terminal's grid size is the C library's `winsize`: rows, columns, then the width and height in pixels, each an
// unsigned 16-bit count.

namespace tarn {

// Counts outside 0...65535 are clamped to that range.
constexpr unsigned short gridCount(int count)
{
    return static_cast<unsigned short>(std::clamp(count, 0, 65535));
}

constexpr int gridRows(const winsize &size) { return size.ws_row; }
constexpr int gridColumns(const winsize &size) { return size.ws_col; }
constexpr void setGridRows(winsize &size, int rows) { size.ws_row = gridCount(rows); }
constexpr void setGridColumns(winsize &size, int columns) { size.ws_col = gridCount(columns); }

// A grid of `columns` by `rows` (columns first) with no pixel size.
constexpr winsize makeGridSize(int columns, int rows)
{
    return winsize{gridCount(rows), gridCount(columns), 0, 0};
}

// Every ssh run starts with the default grid: 20 rows by 80 columns.
inline constexpr winsize defaultGridSize = makeGridSize(80, 20);
inline constexpr winsize zeroGridSize = makeGridSize(0, 0);
inline constexpr winsize minimumGridSize = makeGridSize(2, 1);
inline constexpr winsize smallGridSize = makeGridSize(20, 5);

// A grid is less than another when it has fewer rows or fewer columns. This is no total order (20x80 is both less
// and greater than 30x70), which is why it has names and no operator<: keep it out of sorting and ordered maps.
constexpr bool gridLess(const winsize &a, const winsize &b)
{
    return a.ws_row < b.ws_row || a.ws_col < b.ws_col;
}
constexpr bool gridGreater(const winsize &a, const winsize &b) { return gridLess(b, a); }
constexpr bool gridLessOrEqual(const winsize &a, const winsize &b) { return !gridLess(b, a); }
constexpr bool gridGreaterOrEqual(const winsize &a, const winsize &b) { return !gridLess(a, b); }

} // namespace tarn

// Two grid sizes are equal when their rows and columns are; the pixel sizes do not count.
constexpr bool operator==(const winsize &a, const winsize &b)
{
    return a.ws_row == b.ws_row && a.ws_col == b.ws_col;
}
