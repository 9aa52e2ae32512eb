// The screen layer's state: one reset leaves no screen open and no variable
// bound, and puts the keyboard, field entry, the help viewer and the
// settings back as at program start.
#include "screen/help_viewer.h"
#include "screen/settings.h"
#include "screen/state.h"
#include "support/screen/screen_fixture.h"
#include "test_screens.h"

namespace vm::test {
namespace {

class ScreenStateTest : public ScreenTest {};

uint16_t some_help(const std::string&, int, int, int) { return 0; }
void some_idle() {}

TEST_F(ScreenStateTest, ResetPutsBackTheStartOfTheRun) {
    blank_screen();
    screen::open_screen(kOuterWindow);
    screen::set_colour_override(1, 7);
    screen::set_last_key(screen::key::Enter);
    screen::add_ending_key(screen::key::F(2));
    screen::set_insert_mode(true);
    screen::set_help_hook(some_help);
    screen::set_idle_routine(some_idle);
    screen::set_help_file("OTHER");
    screen::screen_settings().sound = false;
    ASSERT_NE(screen::current_screen(), nullptr);

    screen::reset_state();

    EXPECT_EQ(screen::current_screen(), nullptr);
    EXPECT_EQ(screen::screen_depth(), 0u);
    EXPECT_FALSE(screen::colour_override_on());
    EXPECT_EQ(screen::current_help_topic(), "");
    EXPECT_EQ(screen::last_key(), 0);
    EXPECT_FALSE(screen::is_ending_key(screen::key::F(2)));
    EXPECT_FALSE(screen::insert_mode());
    EXPECT_EQ(screen::help_hook(), nullptr);
    EXPECT_EQ(screen::idle_routine(), nullptr);
    EXPECT_EQ(screen::help_file_name(), "");
    EXPECT_FALSE(screen::help_loaded());
    EXPECT_TRUE(screen::screen_settings().sound);
    EXPECT_EQ(screen::text_variable("TAP:BORROW", nullptr), nullptr);
    EXPECT_EQ(screen::row_variable("TABLE_ROW"), nullptr);
}

}  // namespace
}  // namespace vm::test
