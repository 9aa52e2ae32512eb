// Every layer up to the runtime as at program start: the runtime's state,
// the screen layer's (screen_reset.h) and the data layer's (data_reset.h).
#pragma once

namespace vm::test {

void reset_runtime_layers();

}  // namespace vm::test
