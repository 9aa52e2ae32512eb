/*
 * Resets the data layer before the platform state, with both lock hooks set to null in between.
 */
#include "support/data/data_reset.h"

#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "support/platform/platform_reset.h"

namespace vm::test {

void reset_data_layers() {
    data::reset_data_layer();
    data::set_lock_break_hook(nullptr);
    data::set_lock_wait_notice(nullptr);
    reset_platform_state();
}

}  // namespace vm::test
