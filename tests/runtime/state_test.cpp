// The runtime frame's state: one reset puts back everything the frame holds
// for the run (the halt window's text, the host block, the options and
// settings, the start drive, the lock-wait box, the closing note) as its
// own interfaces report it.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/closing_note.h"
#include "runtime/command_line.h"
#include "runtime/file_in_use.h"
#include "runtime/halt_window.h"
#include "runtime/host_block.h"
#include "runtime/options.h"
#include "runtime/prompts.h"
#include "runtime/runtime_settings.h"
#include "runtime/state.h"
#include "runtime_fixture.h"

namespace vm::test {
namespace {

class RuntimeStateTest : public RuntimeTest {};

TEST_F(RuntimeStateTest, ResetPutsBackTheStartOfTheRun) {
    std::vector<uint8_t> block(runtime::host::kMinSize, 0);
    runtime::use_host_block(block);
    runtime::apply_options(runtime::assign_options({"/S", "C=Y"}));
    runtime::set_start_drive('D');
    runtime::add_closing_note("volmaris: a note\n");
    runtime::show_halt_report("A REPORT");
    runtime::lock_wait_notice("LENDO.DAT", true);
    ASSERT_TRUE(runtime::halt_pending());
    ASSERT_TRUE(runtime::lock_wait_notice_up());
    ASSERT_FALSE(runtime::runtime_settings().pause);

    runtime::reset_state();

    EXPECT_FALSE(runtime::host_block_present());
    EXPECT_EQ(runtime::option_values().count, 0);
    EXPECT_TRUE(runtime::runtime_settings().pause);
    EXPECT_FALSE(runtime::runtime_settings().no_stop_prompt);
    EXPECT_EQ(runtime::start_drive(), 'C');
    EXPECT_EQ(runtime::closing_note(), "");
    EXPECT_FALSE(runtime::halt_pending());
    EXPECT_EQ(runtime::halt_area_row(0), std::string(runtime::halt_box::kAreaCols, ' '));
    EXPECT_FALSE(runtime::lock_wait_notice_up());
    EXPECT_FALSE(runtime::stop_prompt_up());
}

}  // namespace
}  // namespace vm::test
