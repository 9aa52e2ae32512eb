// Painting on video memory and the attribute helpers.
#include "screen/paint.h"

#include "support/screen/screen_fixture.h"

namespace vm::test {
namespace {

using screen::mono_map;
using screen::reverse_attr;

class PaintTest : public ScreenTest {};

// Bits 0 to 2 and bits 4 to 6 change places, while bit 3 (bright) and bit 7 (blink) stay put. 0x9C
// is blink, background 1, bright, foreground 4, so it becomes blink, background 4, bright,
// foreground 1: 0xC9.
TEST_F(PaintTest, ReverseSwapsColoursAndKeepsBrightAndBlink) {
    EXPECT_EQ(reverse_attr(0x1E), 0x69);
    EXPECT_EQ(reverse_attr(0x31), 0x13);
    EXPECT_EQ(reverse_attr(0x5F), 0x7D);
    EXPECT_EQ(reverse_attr(0x9C), 0xC9);
    EXPECT_EQ(reverse_attr(0x07), 0x70);
}

// The cases overlap, so precedence matters: 0x77 has background 7, but equal colours win and give
// 0x00, not 0x70. Blink is carried over, so 0x9C gives 0x8F where 0x1E gives 0x0F.
TEST_F(PaintTest, MonochromeMapping) {
    struct Case {
        uint8_t in, out;
    } cases[] = {
        {0x01, 0x01}, {0x09, 0x09}, {0x81, 0x81},  // blue on black: underline stays
        {0x1E, 0x0F}, {0x3E, 0x0F}, {0x1A, 0x0F},  // bright, background not 7
        {0x7E, 0x78}, {0xF9, 0xF8},                // bright on light grey: reverse
        {0x33, 0x00}, {0x77, 0x00},                // equal colours: invisible
        {0x71, 0x70}, {0x70, 0x70}, {0x40, 0x70},  // background 7 or foreground 0
        {0x31, 0x07}, {0x13, 0x07}, {0x4E, 0x0F}, {0x9C, 0x8F}, {0x9F, 0x8F}, {0x07, 0x07}, {0x75, 0x70},
    };
    for (const Case& c : cases) EXPECT_EQ(mono_map(c.in), c.out) << std::hex << int(c.in);
}

TEST_F(PaintTest, DisplayAttrMapsOnlyOnMonochrome) {
    EXPECT_EQ(screen::display_attr(0x3E), 0x3E);
    con.set_monochrome(true);
    EXPECT_EQ(screen::display_attr(0x3E), 0x0F);
}

TEST_F(PaintTest, TextIsClippedAtTheRightEdge) {
    screen::put_text(3, 78, "ABCDE", 0x1E);
    EXPECT_EQ(con.text(3, 78, 3), "ABC");
    EXPECT_EQ(con.attr(3, 80), 0x1E);
    EXPECT_EQ(con.text(4, 1, 2), "  ");  // nothing wrapped
    // put_chars takes no attribute, so the cells keep the 0x1E that put_text left there.
    screen::put_chars(3, 78, "xy");
    EXPECT_EQ(con.text(3, 78, 2), "xy");
    EXPECT_EQ(con.attr(3, 78), 0x1E);
    screen::fill(24, 79, 5, 5, '#', 0x70);  // reaches past both edges
    EXPECT_EQ(con.text(25, 79, 2), "##");
    EXPECT_EQ(con.attr(24, 80), 0x70);
}

TEST_F(PaintTest, SaveAndRestoreGiveBackCellsAndCursor) {
    screen::put_text(5, 10, "HELLO", 0x1E);
    con.cursor() = platform::Cursor{5, 12, 4, 7, true};
    // The saved area holds the cursor as well as the cells. Row 6 is blank at this point, so
    // restoring must turn its X's back into blanks.
    const screen::SavedArea a = screen::save_area(5, 10, 2, 5);
    screen::fill(5, 10, 2, 5, 'X', 0x4F);
    con.cursor().visible = false;
    screen::restore_area(a);
    EXPECT_EQ(con.text(5, 10, 5), "HELLO");
    EXPECT_EQ(con.attr(5, 14), 0x1E);
    EXPECT_EQ(con.text(6, 10, 5), "     ");
    EXPECT_TRUE(con.cursor().visible);
    EXPECT_EQ(con.cursor().col, 12);
    EXPECT_EQ(con.cursor().start, 4);
}

TEST_F(PaintTest, SaveAreaOffTheScreenRestoresOnlyTheVisiblePart) {
    screen::put_text(25, 79, "AB", 0x1E);
    // Of this area only rows 24 and 25, columns 78 to 80, exist. The fill starts higher, at row
    // 20, so the X's left in row 23 show that restoring touches nothing above the area.
    const screen::SavedArea a = screen::save_area(24, 78, 5, 10);
    screen::fill(20, 70, 6, 11, 'X', 0x07);
    screen::restore_area(a);
    EXPECT_EQ(con.text(25, 79, 2), "AB");
    EXPECT_EQ(con.text(23, 78, 3), "XXX");
}

TEST_F(PaintTest, BoxWithShadow) {
    screen::draw_box(3, 5, 4, 6, 0x4F, true);
    EXPECT_EQ(con.text(3, 5, 6), "\xC9\xCD\xCD\xCD\xCD\xBB");
    EXPECT_EQ(con.text(4, 5, 6), "\xBA    \xBA");
    EXPECT_EQ(con.text(6, 5, 6), "\xC8\xCD\xCD\xCD\xCD\xBC");
    EXPECT_EQ(con.attr(4, 7), 0x4F);
    // The box covers rows 3 to 6 and columns 5 to 10. Its shadow is the same shape moved one row
    // down and one column right, so the cells at (7, 5) and (3, 11) stay clear.
    for (int r = 4; r <= 7; ++r) {
        EXPECT_EQ(con.video().at(r, 11).ch, 0xB0) << r;
        EXPECT_EQ(con.attr(r, 11), 0x07) << r;
    }
    for (int c = 6; c <= 10; ++c) EXPECT_EQ(con.video().at(7, c).ch, 0xB0) << c;
    EXPECT_EQ(con.video().at(7, 5).ch, ' ');
    EXPECT_EQ(con.video().at(3, 11).ch, ' ');
}

}  // namespace
}  // namespace vm::test
