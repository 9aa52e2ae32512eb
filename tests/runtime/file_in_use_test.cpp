// The lock-wait message box on its own: put up over any screen, taken away
// leaving that screen exactly as it was.
#include <gtest/gtest.h>

#include "runtime/file_in_use.h"
#include "runtime_fixture.h"
#include "screen/settings.h"

namespace vm::test {
namespace {

class LockNoticeTest : public RuntimeTest {};

TEST_F(LockNoticeTest, BoxComesAndGoesLeavingTheScreenAsItWas) {
    screen::screen_settings().message_attr = 0x1E;
    fill_pattern();
    const int presents = con.presents();
    runtime::lock_wait_notice("/srv/loans/LENDO.DAT", true);
    EXPECT_TRUE(runtime::lock_wait_notice_up());
    EXPECT_EQ(con.presents(), presents + 1);
    EXPECT_EQ(row(12, 22, 38), "LENDO.DAT is locked by another station");
    EXPECT_EQ(row(13, 22, 37), "Waiting for it; Ctrl-C stops the wait");
    EXPECT_EQ(row(11, 19, 44), std::string(44, ' '));
    EXPECT_EQ(con.attr(12, 22), 0x1E);
    EXPECT_EQ(con.video().at(16, 64).ch, 0xB0);  // the shadow
    // A second start of the same wait changes nothing.
    runtime::lock_wait_notice("/srv/loans/LENDO.DAT", true);
    runtime::lock_wait_notice("/srv/loans/LENDO.DAT", false);
    EXPECT_FALSE(runtime::lock_wait_notice_up());
    EXPECT_TRUE(pattern_intact());
    // The end of a wait that never showed a box leaves the screen alone.
    runtime::lock_wait_notice("/srv/loans/LENDO.DAT", false);
    EXPECT_TRUE(pattern_intact());
}

}  // namespace
}  // namespace vm::test
