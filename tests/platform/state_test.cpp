// The platform's state: one reset puts back everything the layer holds for
// the run, as its own interfaces report it.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "platform/state.h"
#include "support/platform/scripted_console.h"

namespace vm::test {
namespace {

void some_halt(uint16_t, std::string_view) {}
void some_in_use(std::string_view, long) {}
platform::CriticalAnswer some_critical(const platform::CriticalError&) { return platform::CriticalAnswer::kAbort; }

TEST(PlatformStateTest, ResetPutsBackTheStartOfTheRun) {
    platform::ScriptedConsole con;
    platform::PosixFileService other;
    platform::set_console(&con);
    platform::set_error_999("OUT OF PAPER");
    platform::set_dos_error(5);
    platform::set_halt_handler(some_halt);
    platform::set_in_use_handler(some_in_use);
    platform::set_critical_handler(some_critical);
    platform::set_files(&other);

    platform::reset_state();

    EXPECT_FALSE(platform::has_console());
    EXPECT_EQ(platform::error_code(), 0);
    EXPECT_EQ(platform::error_999_text(), "");
    EXPECT_EQ(platform::dos_error(), 0);
    EXPECT_EQ(platform::in_use_handler(), nullptr);
    EXPECT_EQ(platform::critical_handler(), nullptr);
    EXPECT_NE(&platform::files(), &other);  // the POSIX service again
    EXPECT_EQ(&platform::files(), &platform::state().posix);
}

}  // namespace
}  // namespace vm::test
