// The data layer and the platform as at program start: every keyed file
// closed and forgotten, the record area blank, no lock hooks, and the
// platform's state (platform_reset.h).
#pragma once

namespace vm::test {

void reset_data_layers();

}  // namespace vm::test
