// The screen stack as the procedures use it: a full-screen definition opened
// over a window closes the windows first. (The procedures themselves, MENU
// running VIEW and coming back, are tested with the program, tests/app.)
#include "support/screen/screen_fixture.h"
#include "test_screens.h"

namespace vm::test {
namespace {

class ProcedureLoopTest : public ScreenTest {};

TEST_F(ProcedureLoopTest, FullScreenDefinitionClosesTheWindowsFirst) {
    static const screen::Element none[] = {
        {.kind = screen::ElementKind::kText, .row = 1, .col = 1, .text = "FULL", .colour = 0x70},
    };
    static const screen::ScreenDef full{"FULL", 0, 0, 0x17, std::nullopt, std::nullopt, "", none};
    blank_screen();
    const platform::VideoMemory blanked = con.video();
    screen::open_screen(kOuterWindow);
    screen::open_screen(full);
    EXPECT_EQ(screen::screen_depth(), 1u);
    EXPECT_EQ(con.text(1, 1, 4), "FULL");
    EXPECT_EQ(con.attr(25, 80), 0x17);
    screen::close_top_screen();
    EXPECT_EQ(con.video().cells, blanked.cells);
}

}  // namespace
}  // namespace vm::test
