// The platform's state as at program start, for the tests of every layer:
// no error code or DOS error, the POSIX file service, and no halt,
// critical-error, in-use or terminate handler installed. Each layer's
// support adds its own state on top (data_reset.h, screen_reset.h,
// runtime_reset.h, and reset_all_layers in program_harness.h).
#pragma once

namespace vm::test {

void reset_platform_state();

}  // namespace vm::test
