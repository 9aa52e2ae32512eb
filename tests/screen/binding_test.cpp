// Variables bound by name: a screen whose definition names a variable the
// program never bound does not open; the run stops at once with an internal
// error naming the screen, the field or element and the name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen/screen_fixture.h"

namespace vm::test {
namespace {

using screen::Element;
using screen::ElementKind;
using screen::FieldKind;

// Opens small screens made from a list of elements. The list and the definition are members, so
// they are still there after open() returns, while a test looks at the current screen.
class BindingTest : public ScreenTest {
protected:
    // A 5 x 20 window at row 3, column 3 holding the elements.
    void open(const std::vector<Element>& elements) {
        elements_ = elements;
        // The name BAD is what the expected messages quote.
        def_ = screen::ScreenDef{"BAD", 5, 20, 0x1E, 3, 3, "", elements_};
        screen::open_screen(def_);
    }

    std::vector<Element> elements_;
    screen::ScreenDef def_{};
};

// The picture is 5 wide while the variable bound as TAP:TAPE has 10 characters, so the two lengths
// can be told apart.
Element entry_field(const char* variable) {
    return Element{.kind = ElementKind::kField,
                   .row = 2,
                   .col = 2,
                   .colour = 0x1F,
                   .width = 5,
                   .field = FieldKind::kEntry,
                   .variable = variable,
                   .picture = 5};
}
// Takes up element 0 and field 1, so that whatever follows has different numbers from the first of
// each.
Element placeholder() { return Element{.kind = ElementKind::kField, .row = 1, .col = 1}; }
// A group is an element but not a field: a table placed after it is element 1 and still field 1.
Element group(const char* variable) {
    return Element{
        .kind = ElementKind::kRepeatGroup, .row = 2, .col = 1, .rows = 3, .row_step = 1, .variable = variable};
}
// group_index is the position of the group in the element list, counted from 0. Without a variable
// of its own the table uses the group's.
Element table(int group_index, const char* variable) {
    return Element{.kind = ElementKind::kField,
                   .row = 2,
                   .col = 1,
                   .height = 1,
                   .width = 10,
                   .group = group_index,
                   .field = FieldKind::kTable,
                   .variable = variable};
}

TEST_F(BindingTest, AnUnboundNameStopsTheRunWithAnInternalError) {
    struct Case {
        const char* what;
        std::vector<Element> elements;
        const char* message;  // a regular expression
    };
    // In the messages fields count from 1 and elements from 0. Where the name belongs to a group,
    // only the element is given, even when a table uses that group. The parentheses are escaped
    // because the text is a regular expression.
    const Case cases[] = {
        {"misspelt entry variable",
         {placeholder(), entry_field("TAP:BOROW")},
         "VOLMARIS internal error: screen BAD, field 2 \\(element 1\\): the text variable \"TAP:BOROW\", "
         "which the program never bound"},
        {"entry field without a variable",
         {entry_field(nullptr)},
         "screen BAD, field 1 \\(element 0\\): an entry field without a variable"},
        {"a row variable is no text variable", {entry_field("TABLE_ROW")}, "the text variable \"TABLE_ROW\""},
        {"misspelt table variable",
         {group(nullptr), table(0, "TABLE_ROWS")},
         "screen BAD, field 1 \\(element 1\\): the row variable \"TABLE_ROWS\", which the program never bound"},
        {"misspelt variable of a table's group",
         {group("TABLEROW"), table(0, nullptr)},
         "screen BAD, element 0: the row variable \"TABLEROW\""},
        {"table field without a row variable",
         {group(nullptr), table(0, nullptr)},
         "field 1 \\(element 1\\): a table field without a row variable"},
        {"misspelt group variable",
         {placeholder(), group("TABLEROW")},
         "screen BAD, element 1: the row variable \"TABLEROW\""},
        {"a text variable is no row variable", {group("TAP:TAPE")}, "element 0: the row variable \"TAP:TAPE\""},
    };
    for (const Case& c : cases) {
        // The death test opens the screen in a child process, so the run that stops there does not
        // end the test program, and no case sees what another left behind.
        EXPECT_DEATH(open(c.elements), c.message) << c.what;
    }
}

TEST_F(BindingTest, BoundNamesOpenTheScreen) {
    open({placeholder(), entry_field("TAP:TAPE"), group("TABLE_ROW"), table(2, nullptr)});
    // Four elements give three fields, since the group is not counted; the entry field is
    // therefore fields[1] and the table fields[2].
    ASSERT_EQ(screen::number_of_fields(), 3);
    const screen::OpenField& f = screen::current_screen()->fields[1];
    EXPECT_EQ(f.var, tape);
    EXPECT_EQ(f.var_len, 10);
    EXPECT_EQ(f.width, 5);  // the picture is narrower than the variable
    // The table names no variable, so this address can only have come through its group, element
    // 2.
    EXPECT_EQ(screen::current_screen()->fields[2].row_var, &table_row);
}

}  // namespace
}  // namespace vm::test
