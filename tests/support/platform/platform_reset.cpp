/*
 * Resets the platform's state around the current console, whose pointer is read before the reset
 * and set again after.
 */
#include "support/platform/platform_reset.h"

#include "platform/console.h"
#include "platform/state.h"

namespace vm::test {

void reset_platform_state() {
    platform::Console* const con = platform::state().console;
    platform::reset_state();
    platform::set_console(con);
    if (con != nullptr) con->set_terminate_handler(nullptr);
}

}  // namespace vm::test
