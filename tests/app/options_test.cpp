// Command-line options seen in the whole program's behaviour.
#include <gtest/gtest.h>

#include "platform/bios_keys.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

class OptionsInUseTest : public ProgramTest {};

TEST_F(OptionsInUseTest, ScreenBlanksAfterTheDelayAndTheWakingKeyIsDiscarded) {
    bool blank_before = true, blank_after = true;
    con.advance(1092 - 10).then([&] { blank_before = !con.display_on(); });
    con.advance(20).then([&] { blank_after = !con.display_on(); });
    // "q" wakes the screen and is thrown away, so Enter chooses the table.
    con.type("q").key(platform::bios::kEnter);
    ASSERT_EQ(run_program("V=1"), kScriptEnded);
    EXPECT_FALSE(blank_before);
    EXPECT_TRUE(blank_after);
    EXPECT_TRUE(con.display_on());
    EXPECT_EQ(con.final_text(10, 26, 30), "     Record will be Added     ");
}

TEST_F(OptionsInUseTest, NoBlankingWithVZero) {
    bool blank = false;
    con.advance(20 * 1092).then([&] { blank = !con.display_on(); });
    ASSERT_EQ(run_program("V=0"), kScriptEnded);
    EXPECT_FALSE(blank);
}

TEST_F(OptionsInUseTest, SwitchBSilencesEveryBeep) {
    for (const char* tail : {"", "/B"}) {
        reset_all_layers();
        con.clear_script();
        con.clear_beeps();
        con.type("x");                                                // no menu item starts with x: the error tone
        con.key(platform::bios::kEnter).key(platform::bios::kEnter);  // the add form: a blank borrower is refused
        ASSERT_EQ(run_program(tail), kScriptEnded);
        EXPECT_EQ(audible_beeps(), std::string(tail).empty() ? 2 : 0) << tail;
    }
}

}  // namespace
}  // namespace vm::test
