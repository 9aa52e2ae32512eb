// The screen stack and the painting operations of the screen layer, on
// windows of the tests' own (the program's three screens, their placement
// and colours: tests/app/screens_test.cpp).
#include "support/screen/screen_fixture.h"
#include "test_screens.h"

namespace vm::test {
namespace {

using screen::current_screen;
using screen::omitted;

class ScreenLayerTest : public ScreenTest {};

TEST_F(ScreenLayerTest, BlankingSetsTheCurrentPositionToTheWholeScreen) {
    blank_screen();
    const screen::Position p = screen::current_position();
    EXPECT_EQ(p.row, 1);
    EXPECT_EQ(p.col, 1);
    EXPECT_EQ(p.height, 25);
    EXPECT_EQ(p.width, 80);
}

TEST_F(ScreenLayerTest, ClosingPutsBackExactlyWhatWasCovered) {
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            // Neighbouring cells differ in character and attribute, so a picture put back one row
            // or column off would fail the comparison: cell (1, 1) holds 'I' with 2, cell (2, 1)
            // holds 'P' with 3.
            screen::put_cell(r, c, static_cast<uint8_t>('A' + (r * 7 + c) % 26), static_cast<uint8_t>(r + c));
        }
    }
    con.cursor() = platform::Cursor{9, 9, 4, 7, true};
    const platform::VideoMemory before = con.video();
    {
        // A ProcedureScreens closes, at the end of its block, the screens opened since it was
        // made. The blocks are nested, so the windows go in reverse order of opening and the depth
        // falls from 3 to 0.
        screen::ProcedureScreens menu_proc;
        screen::current_position() = screen::Position{1, 1, 25, 80};
        screen::open_screen(kOuterWindow);
        screen::hide_cursor();
        {
            screen::ProcedureScreens view_proc;
            screen::current_position() = screen::Position{5, 21, 1, 25};
            screen::open_screen(kMiddleWindow);
            // This is a copy, taken before the inner window opens, so the check after the inner
            // block compares with the middle window still showing.
            const platform::VideoMemory with_view = con.video();
            {
                screen::ProcedureScreens form_proc;
                screen::current_position() = screen::Position{8, 18, 1, 45};
                screen::open_screen(kInnerWindow);
                EXPECT_EQ(screen::screen_depth(), 3u);
                EXPECT_EQ(screen::current_help_topic(), "T-INNER");
            }
            EXPECT_EQ(screen::screen_depth(), 2u);
            EXPECT_EQ(con.video().cells, with_view.cells);
            EXPECT_EQ(screen::current_help_topic(), "T-MIDDLE");
        }
        EXPECT_EQ(screen::current_help_topic(), "T-OUTER");
    }
    EXPECT_EQ(screen::screen_depth(), 0u);
    EXPECT_EQ(con.video().cells, before.cells);
    // The cursor was hidden after the outer window opened, so finding it visible at row 9 shows
    // that closing also brings back the cursor as it was at the opening.
    EXPECT_TRUE(con.cursor().visible);
    EXPECT_EQ(con.cursor().row, 9);
    EXPECT_EQ(con.cursor().start, 4);
}

TEST_F(ScreenLayerTest, OneProcedureClosesAllItsScreensNewestFirst) {
    blank_screen();
    const platform::VideoMemory before = con.video();
    {
        screen::ProcedureScreens proc;
        screen::open_screen(kOuterWindow);
        screen::current_position() = screen::Position{5, 21, 1, 25};
        // With 15 + 21 rows on a screen of 25 and 50 + 51 columns on one of 80, two windows that
        // lie wholly on the screen must overlap. Were the outer one closed first, the middle one
        // would then put back the piece of outer window it had covered.
        screen::open_screen(kMiddleWindow);
    }
    EXPECT_EQ(screen::screen_depth(), 0u);
    EXPECT_EQ(con.video().cells, before.cells);
}

TEST_F(ScreenLayerTest, ColourOverrideAttribute) {
    // The attribute is the background times 16 plus the foreground, and 16 added to the foreground
    // asks for blink: 16 + 12 on 1 gives 0x80 + 0x10 + 0x0C = 0x9C. An omitted foreground counts
    // as 7, an omitted background as 0, as long as the other one is given.
    struct Case {
        screen::Arg fg, bg;
        bool on;
        uint8_t attr;
    } cases[] = {
        {7, 0, true, 0x07},       {14, 1, true, 0x1E},      {16 + 12, 1, true, 0x9C},
        {omitted, 4, true, 0x47}, {2, omitted, true, 0x02}, {31, 15, true, 0xFF},
    };
    for (const Case& c : cases) {
        screen::set_colour_override(c.fg, c.bg);
        EXPECT_EQ(screen::colour_override_on(), c.on);
        EXPECT_EQ(screen::colour_override_attr(), c.attr);
    }
    // This relies on the last case above having left the override on.
    screen::set_colour_override(omitted, omitted, 9);  // only the border: override stays
    EXPECT_TRUE(screen::colour_override_on());
    EXPECT_EQ(con.border(), 9);
    // Only the low four bits reach the border, so 0x1C sets 0x0C.
    screen::set_colour_override(omitted, omitted, 0x1C);
    EXPECT_EQ(con.border(), 0x0C);
    // With all three arguments omitted the call switches the override off.
    screen::set_colour_override(omitted, omitted);
    EXPECT_FALSE(screen::colour_override_on());
}

TEST_F(ScreenLayerTest, BlankAnArea) {
    screen::fill(1, 1, 25, 80, 'x', 0x1E);
    screen::blank(3, 5, 2, 4);
    EXPECT_EQ(con.text(3, 4, 6), "x    x");
    EXPECT_EQ(con.text(5, 5, 4), "xxxx");
    EXPECT_EQ(con.attr(3, 5), 0x1E);  // attributes stay without the override
    screen::set_colour_override(0, 7);
    screen::blank(24, 78);  // omitted height and width reach the edges
    EXPECT_EQ(con.text(25, 78, 3), "   ");
    EXPECT_EQ(con.attr(25, 80), 0x70);
    EXPECT_EQ(con.text(23, 78, 3), "xxx");
    // The omitted sizes are worked out from the start: 25 - 24 + 1 = 2 rows and 80 - 78 + 1 = 3
    // columns.
    EXPECT_EQ(screen::current_position().height, 2);
    EXPECT_EQ(screen::current_position().width, 3);
    // The size is cut to what is left from the clamped start: column 200 becomes 80, which leaves
    // a width of 1, and row -5 becomes 1, which leaves 25 rows.
    screen::blank(-5, 200, 99, 99);  // clamped
    EXPECT_EQ(screen::current_position().row, 1);
    EXPECT_EQ(screen::current_position().col, 80);
    EXPECT_EQ(screen::current_position().height, 25);
    EXPECT_EQ(screen::current_position().width, 1);
}

TEST_F(ScreenLayerTest, ScrollMovesOnlyCharacters) {
    for (int r = 1; r <= 5; ++r)
        screen::put_text(r, 1, std::string(3, static_cast<char>('0' + r)), static_cast<uint8_t>(r));
    // A positive count moves the text up: rows 3 to 5 land on 1 to 3, and the two freed rows at
    // the bottom are blanked. Each row's attribute equals its number, so a moved attribute would
    // show.
    screen::scroll(1, 1, 5, 3, 2);
    EXPECT_EQ(con.text(1, 1, 3), "333");
    EXPECT_EQ(con.text(3, 1, 3), "555");
    EXPECT_EQ(con.text(4, 1, 3), "   ");
    EXPECT_EQ(con.text(5, 1, 3), "   ");
    for (int r = 1; r <= 5; ++r) EXPECT_EQ(con.attr(r, 2), r) << r;
    // A negative count moves the text down, so the freed row is now the top one.
    screen::scroll(1, 1, 5, 3, -1);
    EXPECT_EQ(con.text(1, 1, 3), "   ");
    EXPECT_EQ(con.text(2, 1, 3), "333");
    EXPECT_EQ(con.text(4, 1, 3), "555");
    // Any other count is 1.
    for (int bad : {0, 26, -26}) {
        // Both rows are written afresh on each pass, because the scroll before it moved BBB up and
        // blanked row 2.
        screen::put_text(1, 1, "AAA", 0x07);
        screen::put_text(2, 1, "BBB", 0x07);
        screen::scroll(1, 1, 2, 3, bad);
        EXPECT_EQ(con.text(1, 1, 3), "BBB") << bad;
    }
    screen::put_text(1, 1, "AAA", 0x07);
    screen::put_text(2, 1, "BBB", 0x07);
    screen::scroll(1, 1, 2, 3, omitted);
    EXPECT_EQ(con.text(1, 1, 3), "BBB");
    EXPECT_EQ(screen::current_position().height, 2);
}

TEST_F(ScreenLayerTest, ScrollFreedRowsTakeTheOverrideColour) {
    screen::fill(1, 1, 3, 3, 'z', 0x1E);
    screen::set_colour_override(7, 0);
    // The override, 0x07 here, colours just the row that is freed; rows that receive moved text
    // keep their 0x1E.
    screen::scroll(1, 1, 3, 3, 1);
    EXPECT_EQ(con.attr(1, 1), 0x1E);
    EXPECT_EQ(con.attr(3, 1), 0x07);
    EXPECT_EQ(con.text(3, 1, 3), "   ");
}

TEST_F(ScreenLayerTest, PlaceAndHideCursor) {
    // Positions off the screen are clamped to the nearest edge, while an omitted column, as in the
    // next call, hides the cursor instead.
    screen::place_cursor(30, 0);
    EXPECT_TRUE(con.cursor().visible);
    EXPECT_EQ(con.cursor().row, 25);
    EXPECT_EQ(con.cursor().col, 1);
    screen::place_cursor(5, omitted);
    EXPECT_FALSE(con.cursor().visible);
    // The cursor is shown again first, so that hide_cursor has something to hide.
    screen::place_cursor(4, 7);
    screen::hide_cursor();
    EXPECT_FALSE(con.cursor().visible);
}

TEST_F(ScreenLayerTest, OpeningResetsTheLastKeyAndEntryStart) {
    screen::set_last_key(screen::key::Esc);
    screen::open_screen(kOuterWindow);
    EXPECT_EQ(screen::last_key(), 0);
    EXPECT_EQ(current_screen()->next_field, 1);
}

}  // namespace
}  // namespace vm::test
