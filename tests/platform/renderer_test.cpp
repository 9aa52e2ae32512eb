// The renderer: video memory to terminal output, checked through a model of
// the terminal.
#include "platform/renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/cp437.h"
#include "platform/sgr.h"
#include "vt_model.h"

namespace vm::platform {
namespace {

using testing::VtCell;
using testing::VtModel;

// DOS colour number to the SGR parameter the terminal must get.
constexpr int kFg[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
// Indexed by attribute bits 4 to 6. DOS counts blue as 1 and red as 4, SGR the other way round, so
// entry 1 is 44 and entry 4 is 41. Eight entries are enough because bit 7 of the attribute is
// blink, not a bright background.
constexpr int kBg[8] = {40, 44, 42, 46, 41, 45, 43, 47};

VideoMemory filled(uint8_t ch, uint8_t attr) {
    VideoMemory v;
    for (Cell& c : v.cells) c = Cell{ch, attr};
    return v;
}

// A typical screen: a blue desktop with a double-framed window of text.
VideoMemory typical_screen() {
    VideoMemory v = filled(0xB0, 0x17);
    for (int r = 5; r <= 20; ++r) {
        for (int c = 10; c <= 70; ++c) {
            uint8_t ch = ' ';
            if (r == 5 || r == 20) ch = 0xCD;
            // The order of these tests matters: a corner also matches the edge tests, so its own
            // test must come after them. At row 5, column 10, ch goes from 0xCD to 0xBA and ends
            // as 0xC9.
            if (c == 10 || c == 70) ch = 0xBA;
            if (r == 5 && c == 10) ch = 0xC9;
            if (r == 5 && c == 70) ch = 0xBB;
            if (r == 20 && c == 10) ch = 0xC8;
            if (r == 20 && c == 70) ch = 0xBC;
            v.at(r, c) = Cell{ch, 0x1E};
        }
        if (r > 5 && r < 20) {
            // The text replaces characters and leaves attribute 0x1E alone. The longest line,
            // "Borrower 19  Tape T-133", has 23 characters and fills columns 12 to 34, well inside
            // the right frame at column 70.
            const std::string text = "Borrower " + std::to_string(r) + "  Tape T-" + std::to_string(r * 7);
            for (size_t i = 0; i < text.size(); ++i)
                v.at(r, 12 + static_cast<int>(i)).ch = static_cast<uint8_t>(text[i]);
        }
    }
    return v;
}

// Returns the bytes of this one frame. The Renderer remembers what it sent before, so a second
// call on the same object gives a difference, and a VtModel has to be fed the frames in order to
// stay in step.
std::string render(Renderer& r, const VideoMemory& v, const Cursor& cur = Cursor{}, bool on = true) {
    std::string out;
    r.render(v, cur, on, out);
    return out;
}

// What a colour terminal must show for a cell.
void expect_colour_cell(const VtCell& got, const Cell& want, int row, int col) {
    SCOPED_TRACE("row " + std::to_string(row) + " col " + std::to_string(col));
    EXPECT_EQ(got.ch, cp437_to_unicode(want.ch));
    // The model keeps colours as text: the SGR number in 16-colour mode. Attribute 0xCF must give
    // "97" on "41" with blink, the background index being masked to 4 so that the blink bit stays
    // out of it.
    EXPECT_EQ(got.fg, std::to_string(kFg[want.attr & 0x0F]));
    EXPECT_EQ(got.bg, std::to_string(kBg[(want.attr >> 4) & 7]));
    EXPECT_EQ(got.blink, (want.attr & 0x80) != 0);
}

void expect_screen(const VtModel& vt, const VideoMemory& v) {
    for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
            expect_colour_cell(vt.at(r, c), v.at(r, c), r, c);
            // Stops at the first wrong cell instead of reporting up to 2000. HasFailure covers the
            // whole running test, so a failure recorded before the call also ends the comparison
            // after one cell.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(Sgr, DosColourOrderToAnsi) {
    for (int fg = 0; fg < 16; ++fg) {
        for (int bg = 0; bg < 8; ++bg) {
            std::string out;
            // With the pen unknown nothing can be left out: a reset comes first, then both
            // colours. For fg 1 and bg 4 the attribute is 0x41 and the sequence is ESC[0;34;41m.
            append_sgr_change(out, ColourMode::kAnsi16, kPenUnknown, static_cast<uint8_t>(bg << 4 | fg));
            EXPECT_EQ(out, "\x1b[0;" + std::to_string(kFg[fg]) + ";" + std::to_string(kBg[bg]) + "m");
        }
    }
}

TEST(Sgr, ChangesSendOnlyWhatDiffers) {
    struct Change {
        int from;
        uint8_t to;
        const char* sgr;
    };
    // Blink is turned off through a reset, which loses the colours as well. So 0xCF to 0x1F sends
    // 97 again although the foreground stays 15, while 0x4F to 0xCF needs nothing but the 5. Equal
    // attributes give an empty string.
    const Change changes[] = {
        {0x07, 0x0F, "\x1b[97m"}, {0x07, 0x17, "\x1b[44m"},      {0x07, 0x1E, "\x1b[93;44m"},
        {0x07, 0x87, "\x1b[5m"},  {0x87, 0x07, "\x1b[0;37;40m"}, {0x07, 0x07, ""},
        {0x4F, 0xCF, "\x1b[5m"},  {0xCF, 0x1F, "\x1b[0;97;44m"},
    };
    for (const Change& c : changes) {
        std::string out;
        append_sgr_change(out, ColourMode::kAnsi16, c.from, c.to);
        // The int conversion makes the attribute print as a hexadecimal number; a uint8_t would be
        // streamed as a character.
        EXPECT_EQ(out, c.sgr) << std::hex << c.from << " -> " << int{c.to};
    }
}

TEST(Sgr, TrueColourSendsTheCgaPalette) {
    std::string out;
    append_sgr_change(out, ColourMode::kTrueColour, kPenUnknown, 0x16);  // brown on blue
    EXPECT_EQ(out, "\x1b[0;38;2;170;85;0;48;2;0;0;170m");
    out.clear();
    // Background 1 is the same in 0x16 and 0x1E, so the 48;2 part is left out.
    append_sgr_change(out, ColourMode::kTrueColour, 0x16, 0x1E);  // yellow
    EXPECT_EQ(out, "\x1b[38;2;255;255;85m");
    // Red is in the high byte: 0xAA5500 is 170, 85, 0, the same brown as in the sequence above.
    EXPECT_EQ(cga_rgb(6), 0xAA5500u);
    EXPECT_EQ(cga_rgb(8), 0x555555u);
}

// Monochrome: normal, reverse, underline, bright, blink, and nothing else.
TEST(Sgr, MonochromeRenditions) {
    struct Mono {
        uint8_t attr;
        const char* sgr;
    };
    // Bit 3 gives bright and bit 7 blink. 0x1E has foreground 14, which has bit 3 set, so it comes
    // out bright and its blue background is dropped.
    const Mono
        cases[] =
            {
                {0x07, "\x1b[0m"},     {0x70, "\x1b[0;7m"}, {0x01, "\x1b[0;4m"},
                {0x0F, "\x1b[0;1m"},   {0x87, "\x1b[0;5m"}, {0x78, "\x1b[0;1;7m"},
                {0xF0, "\x1b[0;5;7m"}, {0x00, "\x1b[0m"},   {0x1E, "\x1b[0;1m"},  // unreduced colour: bright
            };
    for (const Mono& m : cases) {
        std::string out;
        append_sgr_change(out, ColourMode::kMonochrome, kPenUnknown, m.attr);
        EXPECT_EQ(out, m.sgr) << std::hex << int{m.attr};
    }
    // Attribute 0x00 gets the same plain reset as 0x07, so the rendition can't hide it. This
    // function is what tells the two apart, and the character has to be blanked instead.
    EXPECT_FALSE(mono_visible(0x00));
    EXPECT_TRUE(mono_visible(0x07));
    // Switching a rendition off takes a reset.
    std::string out;
    append_sgr_change(out, ColourMode::kMonochrome, 0x70, 0x07);
    EXPECT_EQ(out, "\x1b[0m");
    out.clear();
    // Adding a rendition to a plain pen needs no reset, so the 1 goes out alone.
    append_sgr_change(out, ColourMode::kMonochrome, 0x07, 0x0F);
    EXPECT_EQ(out, "\x1b[1m");
}

TEST(Renderer, MonochromeUsesOnlyItsFiveRenditions) {
    Renderer r(ColourMode::kMonochrome);
    VideoMemory v;
    // 2000 cells run through all 256 attributes several times. Cells are stored row by row, so (1,
    // 1) gets attribute 0x00 and (1, 8) gets 0x07, the two looked at below.
    for (int i = 0; i < kRows * kCols; ++i) v.cells[i] = Cell{'x', static_cast<uint8_t>(i % 256)};
    VtModel vt(25, 80);
    vt.apply(render(r, v));
    for (int p : vt.sgr_params()) EXPECT_TRUE(p == 0 || p == 1 || p == 4 || p == 5 || p == 7) << p;
    EXPECT_TRUE(vt.unexpected().empty());
    // Black on black shows nothing.
    EXPECT_EQ(vt.at(1, 1).ch, U' ');
    EXPECT_EQ(vt.at(1, 8).ch, U'x');
}

TEST(Renderer, FirstFrameShowsEveryCellWithItsColours) {
    Renderer r(ColourMode::kAnsi16);
    const VideoMemory v = typical_screen();
    VtModel vt(25, 80);
    vt.apply(render(r, v));
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(vt.unexpected().empty()) << vt.unexpected().front();
    EXPECT_EQ(r.cells_sent(), kRows * kCols);
    expect_screen(vt, v);
}

TEST(Renderer, BoxCharactersAndShadeGoOutAsUtf8) {
    Renderer r(ColourMode::kAnsi16);
    VideoMemory v = filled(' ', 0x07);
    v.at(1, 1).ch = 0xC9;
    v.at(1, 2).ch = 0xCD;
    v.at(1, 3).ch = 0xBB;
    v.at(1, 4).ch = 0xB0;
    v.at(1, 5).ch = 0x00;  // shows as a space
    v.at(1, 6).ch = 0x01;
    const std::string out = render(r, v);
    // The bytes are the six characters in UTF-8 with nothing between them. They share attribute
    // 0x07 and sit side by side, so no colour change or cursor move may split them.
    EXPECT_NE(out.find("\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\xe2\x96\x91 \xe2\x98\xba"), std::string::npos);
}

TEST(Renderer, UnchangedFrameSendsNothing) {
    Renderer r(ColourMode::kAnsi16);
    const VideoMemory v = typical_screen();
    render(r, v);
    // The cursor is the same default in both calls, so no cursor sequence is due either.
    EXPECT_EQ(render(r, v), "");
    EXPECT_EQ(r.cells_sent(), 0);
}

TEST(Renderer, OneChangedCellSendsOnlyThatCell) {
    Renderer r(ColourMode::kAnsi16);
    VideoMemory v = typical_screen();
    VtModel vt(25, 80);
    vt.apply(render(r, v));
    v.at(12, 40) = Cell{'Q', 0x4F};
    const std::string out = render(r, v);
    EXPECT_EQ(r.cells_sent(), 1);
    // A move such as ESC[12;40H takes 8 bytes, ESC[97;41m another 8 and the letter 1, which makes
    // 17. A bound of 24 leaves no room for repainting neighbours.
    EXPECT_LE(out.size(), 24u) << out;
    vt.apply(out);
    expect_screen(vt, v);
}

TEST(Renderer, HighlightBarMoveIsSmall) {
    Renderer r(ColourMode::kAnsi16);
    VideoMemory v = typical_screen();
    for (int c = 12; c <= 36; ++c) v.at(8, c).attr = 0x3E;
    VtModel vt(25, 80);
    // The model must take in the frame with the bar on row 8 first, because the next output holds
    // just the differences from it.
    vt.apply(render(r, v));
    for (int c = 12; c <= 36; ++c) {
        v.at(8, c).attr = 0x1E;
        v.at(9, c).attr = 0x3E;
    }
    const std::string out = render(r, v);
    // Columns 12 to 36 are 25 cells, changed on both the old and the new row.
    EXPECT_EQ(r.cells_sent(), 50);
    // The 50 characters are one byte each, which leaves 150 for moves and colours. Sending even a
    // 5-byte ESC[44m for each cell would take 250, so the colour must be set once for a run.
    EXPECT_LE(out.size(), 200u);
    vt.apply(out);
    expect_screen(vt, v);
}

// Random changes, frame after frame: the terminal always ends up showing
// exactly video memory.
TEST(Renderer, DiffFramesKeepTheTerminalInStep) {
    // A fixed seed and plain remainders give the same frames on every platform, since the standard
    // fixes the output of mt19937 but not that of the library distributions.
    std::mt19937 rng(1234);
    Renderer r(ColourMode::kAnsi16);
    VideoMemory v = typical_screen();
    VtModel vt(25, 80);
    vt.apply(render(r, v));
    for (int frame = 0; frame < 200; ++frame) {
        const int changes = static_cast<int>(rng() % 40);
        for (int i = 0; i < changes; ++i) {
            const int row = 1 + static_cast<int>(rng() % kRows);
            const int col = 1 + static_cast<int>(rng() % kCols);
            const int run = 1 + static_cast<int>(rng() % 6);
            const Cell cell{static_cast<uint8_t>(rng() % 256), static_cast<uint8_t>(rng() % 256)};
            // A run is cut at the right edge and does not wrap: from column 78 with length 6 it
            // fills 78 to 80.
            for (int c = col; c < col + run && c <= kCols; ++c) v.at(row, c) = cell;
        }
        vt.apply(render(r, v));
        ASSERT_TRUE(vt.unexpected().empty()) << vt.unexpected().front();
        expect_screen(vt, v);
        // A failed check in expect_screen ends that helper, not this loop. Stopping here names the
        // first bad frame.
        ASSERT_FALSE(HasFailure()) << "frame " << frame;
    }
    EXPECT_EQ(vt.erase_screens(), 1);  // only the first frame
}

TEST(Renderer, LargerTerminalKeepsTheScreenTopLeft) {
    Renderer r(ColourMode::kAnsi16);
    r.set_size(50, 132);
    VtModel vt(50, 132);
    const VideoMemory v = typical_screen();
    vt.apply(render(r, v));
    expect_screen(vt, v);
    EXPECT_EQ(vt.writes_outside(), 0);
    // The nearest cells below and to the right of the 25 x 80 area must still be blank defaults.
    EXPECT_EQ(vt.at(26, 1), VtCell{});
    EXPECT_EQ(vt.at(1, 81), VtCell{});
}

TEST(Renderer, SmallTerminalShowsTheNoticeThenRepaintsFully) {
    Renderer r(ColourMode::kAnsi16);
    const VideoMemory v = typical_screen();
    VtModel vt(25, 80);
    vt.apply(render(r, v));

    r.set_size(20, 60);
    std::string out = render(r, v);
    EXPECT_NE(out.find("VOLMARIS needs a window of 80 x 25"), std::string::npos);
    // The count is of video memory cells, so the text of the notice adds nothing to it.
    EXPECT_EQ(r.cells_sent(), 0);
    EXPECT_EQ(render(r, v), "");  // the notice is shown once

    r.set_size(25, 80);
    out = render(r, v);
    EXPECT_EQ(r.cells_sent(), kRows * kCols);
    // An empty model proves the repaint is complete: a cell left out because it was shown before
    // the notice would be missing here.
    VtModel fresh(25, 80);
    fresh.apply(out);
    expect_screen(fresh, v);
}

TEST(Renderer, NoticeIsCutToANarrowTerminal) {
    Renderer r(ColourMode::kAnsi16);
    r.set_size(10, 20);
    VtModel vt(10, 20);
    vt.apply(render(r, typical_screen()));
    EXPECT_EQ(vt.row_text(1), U"VOLMARIS needs a win");
    EXPECT_FALSE(vt.cursor_visible());
}

// The notice, one line a row: the size needed and the size there is, how to
// get it, and that keys are ignored until then. Every row is cut to the
// width, and a terminal of fewer rows shows the first ones.
TEST(Renderer, NoticeSaysWhatIsNeededHowAndThatKeysAreIgnored) {
    struct Size {
        int rows, cols;
        std::vector<std::u32string> lines;
    };
    // One row short is enough to bring up the notice, and at 80 columns no line is cut.
    const std::vector<std::u32string> at_80x24 = {
        U"VOLMARIS needs a window of 80 x 25;",   U"this one is 80 x 24.",
        U"Make it larger (drag its edge, or use", U"a smaller font) and VOLMARIS goes on.",
        U"Until then, keys other than Ctrl-C",    U"are ignored.",
    };
    const Size sizes[] = {
        {24, 80, at_80x24},
        {20,
         60,
         {U"VOLMARIS needs a window of 80 x 25;", U"this one is 60 x 20.", U"Make it larger (drag its edge, or use",
          U"a smaller font) and VOLMARIS goes on.", U"Until then, keys other than Ctrl-C", U"are ignored."}},
        {10,
         20,
         {U"VOLMARIS needs a win", U"this one is 20 x 10.", U"Make it larger (drag", U"a smaller font) and",
          U"Until then, keys oth", U"are ignored."}},
        {3,
         120,
         {U"VOLMARIS needs a window of 80 x 25;", U"this one is 120 x 3.", U"Make it larger (drag its edge, or use"}},
    };
    for (const Size& z : sizes) {
        Renderer r(ColourMode::kAnsi16);
        r.set_size(z.rows, z.cols);
        VtModel vt(z.rows, z.cols);
        vt.apply(render(r, typical_screen()));
        EXPECT_TRUE(vt.unexpected().empty());
        // row_text gives the row with its trailing blanks, which the expected lines don't have.
        auto trimmed = [](std::u32string t) {
            while (!t.empty() && t.back() == U' ') t.pop_back();
            return t;
        };
        // Goes through all rows of the terminal, so those after the notice must be blank: rows 7
        // to 24 at 80 x 24. With 3 rows the list holds just the first three lines.
        for (int row = 1; row <= z.rows; ++row) {
            const std::u32string want =
                row <= static_cast<int>(z.lines.size()) ? z.lines[static_cast<size_t>(row - 1)] : U"";
            EXPECT_EQ(trimmed(vt.row_text(row)), want) << z.rows << " x " << z.cols << ", row " << row;
        }
        EXPECT_EQ(vt.writes_outside(), 0);
    }
}

// The first time the terminal is too small the renderer asks it, once, for a
// window of 80 x 25 (more rows or columns where it has them already); the
// notice follows. Later notices in the same run, after a resize or a
// repaint, do not ask again.
TEST(Renderer, AsksOnceForAWindowOf80x25) {
    struct Case {
        int rows, cols;
        std::string asked;
    };
    // Each side asked for is the larger of what is there and what is needed, rows first: 20 x 120
    // asks for 25 x 120, and 40 x 60 for 40 x 80.
    for (const Case& k :
         {Case{24, 80, "25 x 80"}, Case{20, 70, "25 x 80"}, Case{20, 120, "25 x 120"}, Case{40, 60, "40 x 80"}}) {
        Renderer r(ColourMode::kAnsi16);
        const VideoMemory v = typical_screen();
        r.set_size(k.rows, k.cols);
        VtModel vt(k.rows, k.cols);
        const std::string first = render(r, v);
        vt.apply(first);
        ASSERT_EQ(vt.resize_requests().size(), 1u) << k.rows << " x " << k.cols;
        EXPECT_EQ(vt.resize_requests()[0], k.asked);
        // ESC[8; starts the xterm request to resize the window.
        EXPECT_LT(first.find("\x1b[8;"), first.find("VOLMARIS needs")) << "asked before the notice";
        r.invalidate();
        // One row fewer is still too small in all four cases; 39 x 60 has the rows but lacks the
        // columns. The notice is therefore due again.
        r.set_size(k.rows - 1, k.cols);
        // A new model starts with an empty request list, so a request found in it could come only
        // from this second frame.
        VtModel again(k.rows - 1, k.cols);
        again.apply(render(r, v));
        EXPECT_TRUE(again.resize_requests().empty());
        EXPECT_EQ(again.row_text(1).substr(0, 8), U"VOLMARIS");
    }
    // Large enough from the start: nothing is asked.
    Renderer r(ColourMode::kAnsi16);
    r.set_size(30, 100);
    VtModel vt(30, 100);
    vt.apply(render(r, typical_screen()));
    EXPECT_TRUE(vt.resize_requests().empty());
}

TEST(Renderer, DisplayOffIsBlackWithoutCursorAndOnAgainRepaints) {
    Renderer r(ColourMode::kAnsi16);
    const VideoMemory v = typical_screen();
    Cursor cur;
    cur.visible = true;
    VtModel vt(25, 80);
    vt.apply(render(r, v, cur));
    EXPECT_TRUE(vt.cursor_visible());
    vt.apply(render(r, v, cur, false));
    EXPECT_FALSE(vt.cursor_visible());
    // Attribute 0x00 on spaces means the screen was really overwritten with black; hiding the
    // cursor alone would not pass.
    expect_screen(vt, filled(' ', 0x00));
    r.invalidate();  // the console does this when the display goes on again
    vt.apply(render(r, v, cur, true));
    EXPECT_EQ(r.cells_sent(), kRows * kCols);
    expect_screen(vt, v);
    EXPECT_TRUE(vt.cursor_visible());
}

TEST(Renderer, CursorGoesToItsCellWithItsShape) {
    Renderer r(ColourMode::kAnsi16);
    const VideoMemory v = typical_screen();
    Cursor cur;
    cur.visible = true;
    cur.row = 7;
    cur.col = 33;
    VtModel vt(25, 80);
    vt.apply(render(r, v, cur));
    // The cursor must end at its own cell although painting the frame has moved it about.
    EXPECT_EQ(vt.cursor_row(), 7);
    EXPECT_EQ(vt.cursor_col(), 33);
    EXPECT_EQ(vt.cursor_shape(), 3);  // underline (6-7)
    cur.start = 4;
    // Video memory is unchanged here, so this also shows that a new cursor shape goes out without
    // any cell to send.
    vt.apply(render(r, v, cur));
    // The shape numbers are those of the DECSCUSR sequence: 1 is a blinking block, 3 a blinking
    // underline.
    EXPECT_EQ(vt.cursor_shape(), 1);  // block (4-7)
    cur.start = 8;                    // start below end: hidden
    vt.apply(render(r, v, cur));
    EXPECT_FALSE(vt.cursor_visible());
}

TEST(CursorStyle, ScanLinesToShapes) {
    struct Shape {
        uint8_t start, end;
        bool visible;
        CursorStyle style;
    };
    // The ends 7 and 13 belong to character cells of 8 and 14 scan lines. Cursors of one to three
    // lines are underlines here and those of four or more are blocks, as 4-7 is. Start 0x20 has
    // bit 5 set, the CGA way to switch the cursor off.
    const Shape shapes[] = {
        {6, 7, true, CursorStyle::kUnderline},   {11, 13, true, CursorStyle::kUnderline},
        {12, 13, true, CursorStyle::kUnderline}, {7, 7, true, CursorStyle::kUnderline},
        {4, 7, true, CursorStyle::kBlock},       {5, 13, true, CursorStyle::kBlock},
        {0, 7, true, CursorStyle::kBlock},       {0, 13, true, CursorStyle::kBlock},
        {8, 7, true, CursorStyle::kHidden},      {0x20, 7, true, CursorStyle::kHidden},
        {6, 7, false, CursorStyle::kHidden},
    };
    for (const Shape& s : shapes) {
        Cursor c;
        c.start = s.start;
        c.end = s.end;
        c.visible = s.visible;
        EXPECT_EQ(cursor_style(c), s.style) << int{s.start} << "-" << int{s.end};
    }
}

TEST(Renderer, TrueColourFrameShowsBrownAsAA5500) {
    Renderer r(ColourMode::kTrueColour);
    VtModel vt(25, 80);
    vt.apply(render(r, filled('#', 0x06)));
    // In true colour the model gives a colour as six hexadecimal digits, not as an SGR number,
    // which is why expect_screen can't be used on this frame.
    EXPECT_EQ(vt.at(3, 3).fg, "AA5500");
    EXPECT_EQ(vt.at(3, 3).bg, "000000");
}

}  // namespace
}  // namespace vm::platform
