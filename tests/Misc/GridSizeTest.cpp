/*
 * Checks the winsize helpers used as terminal grid sizes: the named sizes, makeGridSize taking
 * columns before rows, the row and column accessors and setters, comparisons that look only at
 * rows and columns, and clamping of counts to the 16-bit range. PrintTo lets gtest show a winsize
 * as rows by columns in failure messages and in SCOPED_TRACE.
 */
#include "Misc/GridSize.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace tarn;

// Declared in the global namespace like winsize, so gtest finds it through argument-dependent
// lookup.
void PrintTo(const winsize &size, std::ostream *out)
{
    *out << size.ws_row << "x" << size.ws_col << " (" << size.ws_xpixel << "x" << size.ws_ypixel << " px)";
}

TEST(GridSize, NamedSizesAreRowsByColumnsWithoutPixels)
{
    struct Case
    {
        winsize size;
        unsigned short rows;
        unsigned short columns;
    };
    // Expected rows come before columns here, so defaultGridSize is 20 rows by 80 columns.
    const Case cases[] = {
        {defaultGridSize, 20, 80},
        {zeroGridSize, 0, 0},
        {minimumGridSize, 1, 2},
        {smallGridSize, 5, 20},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.size.ws_row, c.rows);
        EXPECT_EQ(c.size.ws_col, c.columns);
        EXPECT_EQ(c.size.ws_xpixel, 0);
        EXPECT_EQ(c.size.ws_ypixel, 0);
    }
    // Columns come first when a size is made.
    const winsize made = makeGridSize(80, 20);
    EXPECT_EQ(gridRows(made), 20);
    EXPECT_EQ(gridColumns(made), 80);
    EXPECT_EQ(made, defaultGridSize);
}

TEST(GridSize, ComparisonLooksAtRowsAndColumnsAndIsNoTotalOrder)
{
    struct Case
    {
        winsize a;
        winsize b;
        bool equal, less, lessOrEqual, greater, greaterOrEqual;
    };
    // The flags are equal, less, lessOrEqual, greater, greaterOrEqual; the table expects less when
    // either count is smaller and lessOrEqual only when neither is larger.
    const Case cases[] = {
        {makeGridSize(80, 20), makeGridSize(81, 20), false, true, true, false, false},
        {makeGridSize(80, 20), makeGridSize(80, 20), true, false, true, false, true},
        {makeGridSize(80, 21), makeGridSize(80, 20), false, false, false, true, true},
        // Pixel sizes do not count.
        {defaultGridSize, winsize{20, 80, 100, 200}, true, false, true, false, true},
        // Fewer rows but more columns: less and greater at once.
        {makeGridSize(80, 20), makeGridSize(70, 30), false, true, false, true, false},
        {smallGridSize, minimumGridSize, false, false, false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b));
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(gridLess(c.a, c.b), c.less);
        EXPECT_EQ(gridLessOrEqual(c.a, c.b), c.lessOrEqual);
        EXPECT_EQ(gridGreater(c.a, c.b), c.greater);
        EXPECT_EQ(gridGreaterOrEqual(c.a, c.b), c.greaterOrEqual);
    }
}

TEST(GridSize, CountsOutsideTheSixteenBitRangeAreClamped)
{
    winsize size = defaultGridSize;
    // -1 is clamped up to 0 rows and 70000 down to 65535 columns.
    setGridRows(size, -1);
    setGridColumns(size, 70000);
    EXPECT_EQ(gridRows(size), 0);
    EXPECT_EQ(gridColumns(size), 65535);
    setGridRows(size, 65535);
    EXPECT_EQ(gridRows(size), 65535);
    // Columns -5 become 0 and rows 65536 become 65535; winsize lists rows first, so this is
    // {65535, 0, 0, 0}.
    EXPECT_EQ(makeGridSize(-5, 65536), (winsize{65535, 0, 0, 0}));
}
