/*
 * Resets the runtime's state first, then the screen layers, then the data layers.
 */
#include "support/runtime/runtime_reset.h"

#include "runtime/state.h"
#include "support/data/data_reset.h"
#include "support/screen/screen_reset.h"

namespace vm::test {

void reset_runtime_layers() {
    runtime::reset_state();
    reset_screen_layers();
    reset_data_layers();
}

}  // namespace vm::test
