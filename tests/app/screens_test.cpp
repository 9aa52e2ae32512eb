// The program's three screens on the screen layer: each cell of the main
// menu, the layouts of the loan table and the loan form, where the windows
// appear from the position they open at, their colours on colour and
// monochrome displays, their display texts and field geometry.
#include <array>
#include <initializer_list>
#include <string_view>

#include "app/screens.h"
#include "support/screen/screen_fixture.h"

namespace vm::test {
namespace {

using screen::current_screen;
using screen::omitted;

class ProgramScreensTest : public ScreenTest {};

// An 80 x 25 picture of characters and attributes to compare video memory
// against, cell by cell.
struct Picture {
    std::array<platform::Cell, platform::kRows * platform::kCols> cells;
    Picture() { cells.fill(platform::Cell{' ', 0x07}); }
    platform::Cell& at(int r, int c) { return cells[(r - 1) * platform::kCols + (c - 1)]; }
    void text(int r, int c, const std::string& s, uint8_t a) {
        for (size_t i = 0; i < s.size(); ++i) at(r, c + static_cast<int>(i)) = {static_cast<uint8_t>(s[i]), a};
    }
    void fill(int r, int c, int h, int w, uint8_t a) {
        for (int i = 0; i < h; ++i) text(r + i, c, std::string(static_cast<size_t>(w), ' '), a);
    }
};

void expect_screen(const platform::VideoMemory& v, Picture& p) {
    int bad = 0;
    for (int r = 1; r <= platform::kRows; ++r) {
        for (int c = 1; c <= platform::kCols; ++c) {
            const platform::Cell got = v.at(r, c), want = p.at(r, c);
            if (got.ch != want.ch || got.attr != want.attr) {
                if (++bad <= 10) {
                    ADD_FAILURE() << "cell " << r << "," << c << ": got '" << got.ch << "'/" << std::hex
                                  << int(got.attr) << ", want '" << want.ch << "'/" << int(want.attr);
                }
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

// Text joined from parts, and a run of n double horizontal lines.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s.append(p);
    return s;
}
std::string H(int n) { return std::string(static_cast<size_t>(n), '\xCD'); }

// The main menu as it must look over the blanked screen: rows 2 to 16,
// columns 16 to 65, written out in screen coordinates.
Picture main_menu(uint8_t item1_attr) {
    Picture p;
    p.fill(2, 16, 15, 50, 0x1E);
    p.text(2, 16, cat({"\xC9", H(48), "\xBB"}), 0x1E);
    for (int r = 3; r <= 15; ++r) {
        p.text(r, 16, "\xBA", 0x1E);
        p.text(r, 65, "\xBA", 0x1E);
    }
    p.text(3, 26, "VOLMARIS", 0x1B);
    p.text(3, 35, "V1.0", 0x1E);
    p.text(5, 21, "View Or Edit Loaned Tapes", item1_attr);
    p.text(7, 21, "Quit To DOS", 0x1A);
    p.text(14, 29, cat({"\xC9", H(23), "\xBB"}), 0x1E);
    p.text(15, 29, "\xBA", 0x1E);
    p.text(15, 53, "\xBA", 0x1E);
    p.text(15, 31, "> PRESS ", 0x1F);
    p.text(15, 39, "F1", 0x9C);
    p.text(15, 41, " ", 0x9F);
    p.text(15, 42, "FOR HELP <", 0x1F);
    p.text(16, 16, cat({"\xC8", H(12), "\xCA", H(23), "\xCA", H(11), "\xBC"}), 0x1E);
    return p;
}

TEST_F(ProgramScreensTest, MainMenuCellByCell) {
    // Leftovers of an earlier screen, in other colours: blanking clears them.
    screen::fill(1, 1, 25, 80, '#', 0x4F);
    blank_screen();
    screen::open_screen(app::kMenuScreen);
    screen::hide_cursor();
    Picture p = main_menu(0x1A);
    expect_screen(con.video(), p);
    EXPECT_EQ(screen::current_help_topic(), "HELP1");
    EXPECT_EQ(screen::number_of_fields(), 2);
    EXPECT_EQ(screen::last_key(), 0);
}

TEST_F(ProgramScreensTest, MainMenuHighlightsItemOneWhileTheMenuWaits) {
    blank_screen();
    screen::open_screen(app::kMenuScreen);
    ASSERT_TRUE(entry());  // field 1 completes at once
    EXPECT_EQ(screen::field_stopped(), 1);
    EXPECT_FALSE(entry());  // the menu waits
    Picture p = main_menu(0x3E);
    expect_screen(con.final_video(), p);
    // The current position is the highlighted item: VIEW opens from there.
    const screen::Position pos = screen::current_position();
    EXPECT_EQ(pos.row, 5);
    EXPECT_EQ(pos.col, 21);
    EXPECT_EQ(pos.width, 25);
}

struct Placement {
    const screen::ScreenDef* def;
    screen::Position from;
    int top, left;
};

TEST_F(ProgramScreensTest, WhereTheWindowsAppear) {
    std::vector<Placement> cases = {
        {&app::kMenuScreen, {1, 1, 25, 80}, 2, 16},
        {&app::kViewScreen, {5, 21, 1, 25}, 3, 15},
    };
    for (int k = 1; k <= 16; ++k) {
        cases.push_back({&app::kTapeUpdateScreen, {6 + k, 18, 1, 45}, k <= 11 ? 7 + k : k - 2, 4});
    }
    for (const Placement& c : cases) {
        restart_layer();
        screen::current_position() = c.from;
        screen::open_screen(*c.def);
        const screen::OpenScreen* s = current_screen();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->top, c.top) << c.def->name << " from row " << c.from.row;
        EXPECT_EQ(s->left, c.left) << c.def->name << " from row " << c.from.row;
        EXPECT_EQ(s->top + s->height - 1, c.top + c.def->height - 1);
        // The corner character lands where the window starts.
        EXPECT_EQ(con.video().at(c.top, c.left).ch, 0xC9);
    }
}

TEST_F(ProgramScreensTest, FormFromTableRowsElevenAndTwelve) {
    for (int k : {11, 12}) {
        restart_layer();
        screen::current_position() = screen::Position{6 + k, 18, 1, 45};
        screen::open_screen(app::kTapeUpdateScreen);
        EXPECT_EQ(current_screen()->top, k == 11 ? 18 : 10);
        EXPECT_EQ(current_screen()->top + 7, k == 11 ? 25 : 17);
    }
}

TEST_F(ProgramScreensTest, TheTableBarPositionOpensTheFormBelowIt) {
    blank_screen();
    screen::open_screen(app::kMenuScreen);
    entry();
    entry();  // the menu field sets the position to item 1
    screen::open_screen(app::kViewScreen);
    EXPECT_EQ(current_screen()->top, 3);
    EXPECT_EQ(current_screen()->left, 15);
    for (int k = 1; k <= 16; ++k) {
        table_row = static_cast<uint8_t>(k);
        EXPECT_EQ(screen::field_row(2), 6 + k);
        EXPECT_EQ(screen::field_col(2), 18);
        EXPECT_EQ(screen::field_width(2), 45);
        EXPECT_EQ(screen::field_height(2), 1);
    }
}

TEST_F(ProgramScreensTest, ViewScreenLayout) {
    blank_screen();
    screen::current_position() = screen::Position{5, 21, 1, 25};
    screen::open_screen(app::kViewScreen);
    // Window rows 3 to 23, columns 15 to 65.
    EXPECT_EQ(con.text(3, 15, 51), cat({"\xC9", H(10), "\xCB", H(27), "\xCB", H(10), "\xBB"}));
    EXPECT_EQ(con.text(4, 15, 51), "\xBA          \xBAVOLMARIS - View Edit Screen\xBA          \xBA");
    EXPECT_EQ(con.attr(4, 35), 0x4E);  // column 21 of the title row is blank
    EXPECT_EQ(con.attr(4, 27), 0x4D);
    EXPECT_EQ(con.text(5, 15, 51), cat({"\xBA          \xC8", H(27), "\xBC          \xBA"}));
    for (int r = 6; r <= 22; ++r) {
        EXPECT_EQ(con.video().at(r, 15).ch, 0xBA) << r;
        EXPECT_EQ(con.attr(r, 15), 0x4E) << r;
        EXPECT_EQ(con.attr(r, 65), 0x4E) << r;
        EXPECT_EQ(con.attr(r, 17), 0x4E) << r;  // window colour left of the table
        for (int c = 18; c <= 62; ++c) EXPECT_EQ(con.attr(r, c), 0x31) << r << "," << c;
        EXPECT_EQ(con.attr(r, 63), 0x4E) << r;
    }
    EXPECT_EQ(con.text(23, 15, 51), cat({"\xC8", H(49), "\xBC"}));
    EXPECT_EQ(screen::current_help_topic(), "HELP2");
}

TEST_F(ProgramScreensTest, FormScreenLayout) {
    blank_screen();
    screen::current_position() = screen::Position{7, 18, 1, 45};
    screen::open_screen(app::kTapeUpdateScreen);
    const int top = 8, left = 4;
    EXPECT_EQ(con.text(top, left, 74), cat({"\xC9", H(72), "\xBB"}));
    EXPECT_EQ(con.text(top + 1, left + 26, 22), "VOLMARIS - Edit Screen");
    EXPECT_EQ(con.attr(top + 1, left + 26), 0x5B);
    EXPECT_EQ(con.text(top + 3, left + 3, 8), "BORROW :");
    EXPECT_EQ(con.text(top + 4, left + 3, 8), "TAPE   :");
    EXPECT_EQ(con.text(top + 5, left + 3, 8), "COMMENT:");
    // Entry fields in their normal colour over their widths: 30, 10 and 30.
    const int widths[] = {30, 10, 30};
    for (int i = 0; i < 3; ++i) {
        const int r = top + 3 + i;
        for (int c = left + 11; c < left + 11 + widths[i]; ++c) EXPECT_EQ(con.attr(r, c), 0x5F) << r << "," << c;
        EXPECT_EQ(con.attr(r, left + 11 + widths[i]), 0x5E) << r;
    }
    EXPECT_EQ(screen::number_of_fields(), 6);
    EXPECT_EQ(screen::field_width(4), 30);  // picture of 60 over a variable of 30
    EXPECT_EQ(screen::field_width(1), 0);
    EXPECT_EQ(screen::field_height(1), 0);
    EXPECT_EQ(screen::field_height(5), 0);
    EXPECT_EQ(screen::field_row(2), top + 3);
    EXPECT_EQ(screen::field_col(2), left + 11);
}

TEST_F(ProgramScreensTest, OverridePaintsTheWholeScreenInOneColour) {
    blank_screen();
    screen::set_colour_override(7, 0);
    screen::open_screen(app::kMenuScreen);
    for (int r = 2; r <= 16; ++r) {
        for (int c = 16; c <= 65; ++c) EXPECT_EQ(con.attr(r, c), 0x07) << r << "," << c;
    }
    entry();
    entry();
    EXPECT_EQ(con.final_attr(5, 21), 0x70);  // the highlight is the override reversed
}

TEST_F(ProgramScreensTest, MonochromeMapsEveryColour) {
    con.set_monochrome(true);
    blank_screen();
    screen::open_screen(app::kMenuScreen);
    EXPECT_EQ(con.attr(2, 16), 0x0F);   // 0x1E
    EXPECT_EQ(con.attr(15, 39), 0x8F);  // 0x9C, blink kept
    EXPECT_EQ(con.attr(15, 41), 0x8F);  // 0x9F
    EXPECT_EQ(con.attr(7, 21), 0x0F);   // 0x1A
}

// The mend: where the monochrome mapping makes a selected colour equal to its
// normal colour, the highlight is the normal colour reversed.
TEST_F(ProgramScreensTest, MonochromeHighlightNeverVanishes) {
    con.set_monochrome(true);
    blank_screen();
    screen::open_screen(app::kMenuScreen);
    entry();
    entry();
    EXPECT_EQ(con.final_attr(5, 21), 0x78);  // not 0x0F, which item 2 has
    EXPECT_EQ(con.final_attr(7, 21), 0x0F);
    EXPECT_NE(con.final_attr(5, 21), con.final_attr(7, 21));

    restart_layer();
    screen::current_position() = screen::Position{5, 21, 1, 25};
    screen::open_screen(app::kViewScreen);
    const screen::OpenField& table = current_screen()->fields[1];
    EXPECT_EQ(table.normal, 0x07);
    EXPECT_EQ(table.selected, 0x70);

    // Where the mapping keeps them apart nothing changes: the form's fields.
    screen::current_position() = screen::Position{8, 18, 1, 45};
    screen::open_screen(app::kTapeUpdateScreen);
    const screen::OpenField& borrow_field = current_screen()->fields[1];
    EXPECT_EQ(borrow_field.normal, 0x0F);
    EXPECT_EQ(borrow_field.selected, 0x70);
}

TEST_F(ProgramScreensTest, SelectedColoursOnColour) {
    blank_screen();
    screen::current_position() = screen::Position{5, 21, 1, 25};
    screen::open_screen(app::kViewScreen);
    EXPECT_EQ(current_screen()->fields[1].selected, 0x13);
    screen::current_position() = screen::Position{8, 18, 1, 45};
    screen::open_screen(app::kTapeUpdateScreen);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(current_screen()->fields[static_cast<size_t>(i)].selected, 0x75);
}

TEST_F(ProgramScreensTest, DisplayTextsOfTheRepeatedRow) {
    blank_screen();
    screen::current_position() = screen::Position{5, 21, 1, 25};
    screen::open_screen(app::kViewScreen);
    table_row = 3;
    screen::assign_display_text(app::view_screen::kBorrowColumn, "SMITH");
    screen::assign_display_text(app::view_screen::kTapeColumn, "T-0123456789");  // cut to 10
    EXPECT_EQ(con.text(9, 19, 30), padded("SMITH", 30));
    EXPECT_EQ(con.text(9, 52, 10), "T-01234567");
    EXPECT_EQ(con.attr(9, 19), 0x31);
    EXPECT_EQ(con.text(9, 62, 1), " ");
    // Character 0 leaves its cell as it is.
    screen::assign_display_text(app::view_screen::kBorrowColumn, std::string("J\0NES", 5));
    EXPECT_EQ(con.text(9, 19, 5), "JMNES");
    // Out of range: nothing changes anywhere.
    table_row = 17;
    const platform::VideoMemory before = con.video();
    screen::assign_display_text(app::view_screen::kBorrowColumn, "NOBODY");
    EXPECT_EQ(con.video().cells, before.cells);
}

TEST_F(ProgramScreensTest, DisplayTextOfAScreenBelowChangesOnlyItsValue) {
    blank_screen();
    screen::current_position() = screen::Position{5, 21, 1, 25};
    screen::open_screen(app::kViewScreen);
    const screen::OpenScreen* view = current_screen();
    screen::current_position() = screen::Position{7, 18, 1, 45};
    screen::open_screen(app::kTapeUpdateScreen);
    table_row = 16;  // row 16 of the table is screen row 22, not covered by the form
    const platform::VideoMemory before = con.video();
    screen::assign_display_text(app::kViewScreen, app::view_screen::kBorrowColumn, "HIDDEN");
    EXPECT_EQ(con.video().cells, before.cells);
    EXPECT_EQ(screen::display_text_value(*view, app::view_screen::kBorrowColumn, 16), padded("HIDDEN", 30));
    screen::assign_display_text(app::kTapeUpdateScreen, app::tapeupdate_screen::kMessageLine, "Record will be Added");
    EXPECT_EQ(con.text(10, 26, 20), "Record will be Added");
    EXPECT_EQ(con.attr(10, 26), 0x5E);
}

TEST_F(ProgramScreensTest, FieldGeometry) {
    // No screen: the current position.
    screen::current_position() = screen::Position{4, 9, 2, 12};
    EXPECT_EQ(screen::number_of_fields(), 0);
    EXPECT_EQ(screen::field_row(1), 4);
    EXPECT_EQ(screen::field_col(1), 9);
    EXPECT_EQ(screen::field_height(1), 2);
    EXPECT_EQ(screen::field_width(0), 12);
    EXPECT_EQ(screen::field_stopped(), 0);

    screen::current_position() = screen::Position{5, 21, 1, 25};
    screen::open_screen(app::kViewScreen);
    EXPECT_EQ(screen::number_of_fields(), 2);
    for (int out_of_range : {0, 17, 200}) {
        table_row = static_cast<uint8_t>(out_of_range);
        EXPECT_EQ(screen::field_row(2), 7) << out_of_range;  // row 1 of the table
    }
    EXPECT_EQ(screen::field_row(1), 4);
    EXPECT_EQ(screen::field_col(1), 54);
    EXPECT_EQ(screen::field_height(1), 0);
    EXPECT_EQ(screen::field_width(1), 0);
    // Field 0 is the field where entry last stopped.
    entry();
    EXPECT_EQ(screen::field_stopped(), 1);
    EXPECT_EQ(screen::field_row(0), 4);
    EXPECT_EQ(screen::field_col(0), 54);
}

}  // namespace
}  // namespace vm::test
