/*
 * Resets the screen layer's state first, then the platform's below it.
 */
#include "support/screen/screen_reset.h"

#include "screen/state.h"
#include "support/platform/platform_reset.h"

namespace vm::test {

void reset_screen_layers() {
    screen::reset_state();
    reset_platform_state();
}

}  // namespace vm::test
