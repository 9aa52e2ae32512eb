// The platform's state as at program start (platform::reset_state), for the
// tests of every layer, on the console the test has set: the console stays,
// with no terminate handler on it. Each layer's support adds its own state
// on top (data_reset.h, screen_reset.h, runtime_reset.h, and
// reset_all_layers in program_harness.h).
#pragma once

namespace vm::test {

void reset_platform_state();

}  // namespace vm::test
