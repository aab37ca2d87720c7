// Where the Dictionary page's cells stand and which of them it makes for the part of the list on
// screen: a line cut by either edge of the view is made, a line wholly outside is not (but for the
// extra lines asked for), and the end of the list bounds it.
#include <gtest/gtest.h>

#include "app/mainwindow/on_screen_cells.h"

namespace orvel::mainwindow {
namespace {

// The words' chips: 16 around, 36 tall, at least 190 wide, 12 apart, lines 14 apart (a pitch of 50).
constexpr CellGrid kChips{16, 36, 190, 12, 14};

TEST(OnScreenCellsTest, ColumnsFollowTheWidthAndCellsTileIt) {
    struct Case {
        int width;
        int columns;
        OnScreenCells::Place fifth;  // index 4
    };
    for (const Case& c : {Case{690, 3, {16 + 1 * (211 + 12), 16 + 50, 211, 36}},
                          Case{100, 1, {16, 16 + 4 * 50, 68, 36}}, Case{1000, 4, {16, 16 + 50, 233, 36}}}) {
        const OnScreenCells cells(kChips, c.width, 10);
        EXPECT_EQ(cells.columns(), c.columns) << c.width;
        EXPECT_EQ(cells.place(4), c.fifth) << c.width;
    }
    // One column of rows with a divider each: the whole width.
    const OnScreenCells rows(CellGrid{0, 57, 0, 0, 0}, 690, 3);
    EXPECT_EQ(rows.columns(), 1);
    EXPECT_EQ(rows.place(2), (OnScreenCells::Place{0, 114, 690, 57}));
    EXPECT_EQ(rows.height(), 171);
}

TEST(OnScreenCellsTest, TheViewMakesTheLinesItMeetsAndTheExtraOnes) {
    const OnScreenCells cells(kChips, 690, 100);  // 34 lines of 3, the last one cell
    EXPECT_EQ(cells.height(), 2 * 16 + 34 * 36 + 33 * 14);
    struct Case {
        int top, viewHeight, extraLines;
        OnScreenCells::Range range;
        const char* why;
    };
    for (const Case& c : {
             Case{0, 100, 0, {0, 6}, "lines 0 and 1 (its top at 66, under 100)"},
             Case{0, 66, 0, {0, 3}, "the view ends where line 1 starts"},
             Case{0, 67, 0, {0, 6}, "a pixel of line 1"},
             Case{51, 100, 0, {0, 9}, "line 0's last pixel at 51: lines 0 to 2"},
             Case{52, 14, 0, {}, "between two lines: none"},
             Case{53, 14, 0, {3, 6}, "the gap, then line 1's first pixel at 66"},
             Case{500, 100, 1, {24, 39}, "lines 9 to 11, and 8 and 12 beyond"},
             Case{0, 100, 1, {0, 9}, "no line above the first"},
             Case{1600, 200, 1, {90, 100}, "the end of the list"},
             Case{5000, 100, 1, {}, "past the end"},
             Case{0, 0, 1, {}, "no view"},
         })
        EXPECT_EQ(cells.within(c.top, c.viewHeight, c.extraLines), c.range) << c.why;
    EXPECT_EQ(OnScreenCells(kChips, 690, 0).within(0, 500, 1), OnScreenCells::Range{});
    EXPECT_EQ(OnScreenCells(kChips, 690, 0).height(), 32) << "the margins of an empty list";
}

}  // namespace
}  // namespace orvel::mainwindow
