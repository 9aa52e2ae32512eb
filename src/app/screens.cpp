// The program's three screens as data: the main menu, the loan table and the
// loan form. Rows and columns are relative to the window's top-left cell;
// element indices (0-based) are what the procedures pass to address a
// display text. After each table, static_asserts hold the names of
// screens.h to the table.
#include "app/screens.h"

#include <array>
#include <initializer_list>

#include "app/request.h"
#include "data/loan.h"

namespace vm::app {

using screen::Element;
using screen::ElementKind;
using screen::FieldKind;
using screen::ScreenDef;

namespace {

// Code page 437 box-drawing characters.
constexpr char kTL = '\xC9';   // ╔
// Where char is signed these codes are negative, so code that widens one must go through uint8_t
// first.
constexpr char kH = '\xCD';    // ═
constexpr char kTR = '\xBB';   // ╗
constexpr char kV = '\xBA';    // ║
constexpr char kBL = '\xC8';   // ╚
constexpr char kBR = '\xBC';   // ╝
// The tees join an inner box to the window frame: this one in a top line, the next in a bottom
// line.
constexpr char kTDn = '\xCB';  // ╦
constexpr char kTUp = '\xCA';  // ╩

// One run of equal characters in a box line, columns from..to (1-based).
struct Run {
    // Both ends are inclusive, so {1, 1, kTL} is one cell and {2, 49, kH} is 48.
    int from, to;
    char ch;
};

// A box line of N cells; cells no run covers stay 0, which marks them as
// untouched when the line is painted.
template <size_t N>
constexpr std::array<char, N> box_row(std::initializer_list<Run> runs) {
    std::array<char, N> a{};
    for (const Run& r : runs) {
        // Column c lands at index c - 1. The rows below are constexpr variables, so a run outside
        // columns 1 to N fails to compile. Where runs overlap, the later one wins.
        for (int c = r.from; c <= r.to; ++c) a[static_cast<size_t>(c - 1)] = r.ch;
    }
    return a;
}

// The explicit length keeps the 0 cells in the view; built from the pointer alone, the view of
// kMenuSide would end after one character. The view does not own its characters, so the array must
// outlive it, as the namespace-scope rows here do.
template <size_t N>
constexpr std::string_view cells(const std::array<char, N>& a) {
    return std::string_view(a.data(), N);
}

// This helper and those below set only the members their kind needs; the rest keep Element's
// defaults. Designated initialisers must follow the order in which Element declares its members.
constexpr Element text(int row, int col, std::string_view s, uint8_t colour) {
    return Element{.kind = ElementKind::kText, .row = row, .col = col, .text = s, .colour = colour};
}
// group is the index, in the same table, of the repeat_group that repeats this line; -1 ties it to
// none. In kMenuElements, element 2 has group 1 and so belongs to element 1.
constexpr Element box(int row, int col, std::string_view s, uint8_t colour, int group = -1) {
    return Element{.kind = ElementKind::kBoxLine, .row = row, .col = col, .text = s, .colour = colour, .group = group};
}
constexpr Element paint_area(int row, int col, int height, int width, uint8_t colour) {
    return Element{
        .kind = ElementKind::kPaintArea, .row = row, .col = col, .colour = colour, .height = height, .width = width};
}
// The rows run from row in steps of step: row 2 with 11 rows and step 1 covers rows 2 to 12, and
// the next box line follows in row 13.
constexpr Element repeat_group(int row, int col, int rows, int step, const char* row_variable = nullptr) {
    return Element{.kind = ElementKind::kRepeatGroup,
                   .row = row,
                   .col = col,
                   .rows = rows,
                   .row_step = step,
                   .variable = row_variable};
}
// No text is set here because the procedures supply it at run time by element index. Moving a
// display text in its table therefore changes the number they must pass.
constexpr Element display_text(int row, int col, int width, uint8_t colour, int group = -1) {
    return Element{
        .kind = ElementKind::kDisplayText, .row = row, .col = col, .colour = colour, .width = width, .group = group};
}
// A placeholder is of kind kField, so it takes a field number of its own; MENU handles one as
// kEntryStop.
constexpr Element placeholder(int row, int col) {
    return Element{.kind = ElementKind::kField, .row = row, .col = col, .field = FieldKind::kPlaceholder};
}
constexpr Element menu_item(int row, int col, std::string_view s, uint8_t colour, uint8_t selected) {
    return Element{
        .kind = ElementKind::kMenuItem, .row = row, .col = col, .text = s, .colour = colour, .selected = selected};
}
constexpr Element entry_field(int row, int col, int var_width, int picture, const char* variable, uint8_t colour) {
    return Element{.kind = ElementKind::kField,
                   .row = row,
                   .col = col,
                   .colour = colour,
                   .width = var_width,
                   .field = FieldKind::kEntry,
                   .variable = variable,
                   .picture = picture};
}

// ---- MENU: 15 x 50, yellow on blue, HELP1 ----------------------------------

constexpr auto kMenuTop = box_row<50>({{1, 1, kTL}, {2, 49, kH}, {50, 50, kTR}});
// Only columns 1 and 50 are set, so painting this line leaves columns 2 to 49 as they were.
constexpr auto kMenuSide = box_row<50>({{1, 1, kV}, {50, 50, kV}});
// Opens a small box inside the frame, with corners in columns 14 and 38.
constexpr auto kMenuRow13 = box_row<50>({{1, 1, kV}, {14, 14, kTL}, {15, 37, kH}, {38, 38, kTR}, {50, 50, kV}});
// Columns 15 to 37 stay untouched for the help prompt, whose four texts fill columns 16 to 36.
constexpr auto kMenuRow14 = box_row<50>({{1, 1, kV}, {14, 14, kV}, {38, 38, kV}, {50, 50, kV}});
// The tees must stay in columns 14 and 38, under the small box's sides, because the frame's bottom
// line also closes that box.
constexpr auto kMenuBottom =
    box_row<50>({{1, 1, kBL}, {2, 13, kH}, {14, 14, kTUp}, {15, 37, kH}, {38, 38, kTUp}, {39, 49, kH}, {50, 50, kBR}});

// clang-format off
constexpr Element kMenuElements[] = {
    /* 0 */ box(1, 1, cells(kMenuTop), 0x1E),
    /* 1 */ repeat_group(2, 1, 11, 1),
    /* 2 */ box(2, 1, cells(kMenuSide), 0x1E, 1),
    /* 3 */ box(13, 1, cells(kMenuRow13), 0x1E),
    /* 4 */ box(14, 1, cells(kMenuRow14), 0x1E),
    /* 5 */ box(15, 1, cells(kMenuBottom), 0x1E),
    /* 6 */ text(2, 11, "VOLMARIS", 0x1B),
    /* 7 */ text(2, 20, "V1.0", 0x1E),
    /* 8 */ text(14, 16, "> PRESS ", 0x1F),
    /* 9 */ text(14, 24, "F1", 0x9C),
    /* 10 */ text(14, 26, " ", 0x9F),
    /* 11 */ text(14, 27, "FOR HELP <", 0x1F),
    /* 12 */ placeholder(14, 37),
    /* 13 */ Element{.kind = ElementKind::kField, .row = 14, .col = 37, .field = FieldKind::kMenu, .items = 2,
                     .wrap = true},
    /* 14 */ menu_item(4, 6, "View Or Edit Loaned Tapes", 0x1A, 0x3E),
    /* 15 */ menu_item(6, 6, "Quit To DOS", 0x1A, 0x3E),
};
// clang-format on

namespace menu = menu_screen;
// Group numbers are bare indices, so inserting an element shifts those after it; the groups must
// be renumbered in the same change.
static_assert(screen::ties_hold(kMenuElements));
// The table has two kField elements, 12 and 13, and kMenuField names the last, so a field added
// without a matching name stops the build.
static_assert(screen::field_count(kMenuElements) == menu::kMenuField);
// The count alone would not notice the two fields swapped; checking the kind behind each name
// does.
static_assert(screen::field_is(kMenuElements, menu::kEntryStop, FieldKind::kPlaceholder));
static_assert(screen::field_is(kMenuElements, menu::kMenuField, FieldKind::kMenu));
// The items are elements 14 and 15, so kQuitItem must be 2, the last choice. MENU compares
// chosen_item() with these names.
static_assert(screen::field_element(kMenuElements, menu::kMenuField)->items == menu::kQuitItem);

// ---- VIEW: 21 x 51, yellow on red, HELP2 -----------------------------------

constexpr auto kViewTop =
    box_row<51>({{1, 1, kTL}, {2, 11, kH}, {12, 12, kTDn}, {13, 39, kH}, {40, 40, kTDn}, {41, 50, kH}, {51, 51, kTR}});
// The dividers leave columns 13 to 39 for the title: VOLMARIS takes 13 to 20 and the rest 22 to
// 39.
constexpr auto kViewRow2 = box_row<51>({{1, 1, kV}, {12, 12, kV}, {40, 40, kV}, {51, 51, kV}});
// Closes the title box that hangs from the tees in row 1, so its corners share columns 12 and 40
// with them.
constexpr auto kViewRow3 = box_row<51>({{1, 1, kV}, {12, 12, kBL}, {13, 39, kH}, {40, 40, kBR}, {51, 51, kV}});
constexpr auto kViewSide = box_row<51>({{1, 1, kV}, {51, 51, kV}});
constexpr auto kViewBottom = box_row<51>({{1, 1, kBL}, {2, 50, kH}, {51, 51, kBR}});

// The index of the table's repeat_group in kViewElements, which elements 11 to 13 give as their
// group; it must follow that element if it moves. The group has 16 rows from row 5, so the last
// table row is 20, still inside the frame.
constexpr int kViewTableGroup = 10;
// clang-format off
constexpr Element kViewElements[] = {
    /* 0 */ paint_area(4, 4, 17, 45, 0x31),
    /* 1 */ box(1, 1, cells(kViewTop), 0x4E),
    /* 2 */ box(2, 1, cells(kViewRow2), 0x4E),
    /* 3 */ box(3, 1, cells(kViewRow3), 0x4E),
    /* 4 */ repeat_group(4, 1, 17, 1),
    /* 5 */ box(4, 1, cells(kViewSide), 0x4E, 4),
    /* 6 */ box(21, 1, cells(kViewBottom), 0x4E),
    /* 7 */ text(2, 13, "VOLMARIS", 0x4D),
    /* 8 */ text(2, 22, "- View Edit Screen", 0x4E),
    /* 9 */ placeholder(2, 40),
    /* 10 */ repeat_group(5, 4, 16, 1, kTableRowVariable),
    /* 11 */ Element{.kind = ElementKind::kField, .row = 5, .col = 4, .colour = 0x31, .height = 1, .width = 45,
                     .group = kViewTableGroup, .field = FieldKind::kTable, .variable = kTableRowVariable,
                     .wrap = false, .backward_to_previous = true},
    /* 12 */ display_text(5, 5, 30, 0x31, kViewTableGroup),
    /* 13 */ display_text(5, 38, 10, 0x31, kViewTableGroup),
};
// clang-format on

namespace view = view_screen;
static_assert(screen::ties_hold(kViewElements));
static_assert(screen::field_count(kViewElements) == view::kTableField);
static_assert(screen::field_is(kViewElements, view::kEntryStop, FieldKind::kPlaceholder));
static_assert(screen::field_is(kViewElements, view::kTableField, FieldKind::kTable));
// The columns show the record's borrower and tape whole.
static_assert(screen::element_is(kViewElements, view::kBorrowColumn, ElementKind::kDisplayText));
static_assert(screen::element_is(kViewElements, view::kTapeColumn, ElementKind::kDisplayText));
// A change to the length of borrow stops the build until the column follows. The column covers 5
// to 34 and the tape column starts at 38, so only three more characters fit between them.
static_assert(kViewElements[view::kBorrowColumn].width == sizeof data::LoanRecord::borrow);
static_assert(kViewElements[view::kTapeColumn].width == sizeof data::LoanRecord::tape);

// ---- TAPEUPDATE: 8 x 74, yellow on magenta, HELP3 --------------------------

constexpr auto kFormTop = box_row<74>({{1, 1, kTL}, {2, 73, kH}, {74, 74, kTR}});
// Repeated six times from row 2, this reaches row 7, and the bottom line takes row 8.
constexpr auto kFormSide = box_row<74>({{1, 1, kV}, {74, 74, kV}});
constexpr auto kFormBottom = box_row<74>({{1, 1, kBL}, {2, 73, kH}, {74, 74, kBR}});

// clang-format off
constexpr Element kFormElements[] = {
    /* 0 */ paint_area(4, 12, 3, 1, 0x5F),
    /* 1 */ box(1, 1, cells(kFormTop), 0x5E),
    /* 2 */ repeat_group(2, 1, 6, 1),
    /* 3 */ box(2, 1, cells(kFormSide), 0x5E, 2),
    /* 4 */ box(8, 1, cells(kFormBottom), 0x5E),
    /* 5 */ text(2, 27, "VOLMARIS", 0x5B),
    /* 6 */ text(2, 36, "- Edit Screen", 0x5E),
    /* 7 */ text(4, 4, "BORROW :", 0x5E),
    /* 8 */ text(5, 4, "TAPE   :", 0x5E),
    /* 9 */ text(6, 4, "COMMENT:", 0x5E),
    /* 10 */ display_text(3, 23, 30, 0x5E),
    /* 11 */ placeholder(3, 53),
    /* 12 */ entry_field(4, 12, 30, 30, kBorrowVariable, 0x5F),
    /* 13 */ entry_field(5, 12, 10, 10, kTapeVariable, 0x5F),
    /* 14 */ entry_field(6, 12, 30, 60, kCommentVariable, 0x5F),
    /* 15 */ placeholder(6, 72),
    /* 16 */ Element{.kind = ElementKind::kField, .row = 6, .col = 72, .text = "", .field = FieldKind::kPause},
};
// clang-format on

namespace form = tapeupdate_screen;
static_assert(screen::ties_hold(kFormElements));
// The form has six kField elements, 11 to 16, and kConfirm names the last.
static_assert(screen::field_count(kFormElements) == form::kConfirm);
static_assert(screen::field_is(kFormElements, form::kEntryStop, FieldKind::kPlaceholder));
// Swapping the borrower and tape elements would keep both the count and the kinds, so these three
// checks compare the variable as well.
static_assert(screen::field_edits(kFormElements, form::kBorrowField, kBorrowVariable));
static_assert(screen::field_edits(kFormElements, form::kTapeField, kTapeVariable));
static_assert(screen::field_edits(kFormElements, form::kCommentField, kCommentVariable));
static_assert(screen::field_is(kFormElements, form::kCompletion, FieldKind::kPlaceholder));
static_assert(screen::field_is(kFormElements, form::kConfirm, FieldKind::kPause));
// kMessageLine is an element index, 10, not a field number: a display text is not a field.
static_assert(screen::element_is(kFormElements, form::kMessageLine, ElementKind::kDisplayText));
static_assert(kFormElements[form::kMessageLine].width == kMessageWidth);

}  // namespace

// constinit rejects an initialiser that needs run-time code, so the three screens are ready before
// any dynamic initialisation. Height and width must agree with the table: here the box lines have
// 50 cells and the bottom one is in row 15.
constinit const ScreenDef kMenuScreen{"MENU", 15, 50, 0x1E, std::nullopt, std::nullopt, "HELP1", kMenuElements};
constinit const ScreenDef kViewScreen{"VIEW", 21, 51, 0x4E, std::nullopt, std::nullopt, "HELP2", kViewElements};
constinit const ScreenDef kTapeUpdateScreen{"TAPEUPDATE", 8,       74,           0x5E, std::nullopt,
                                            std::nullopt, "HELP3", kFormElements};

}  // namespace vm::app
