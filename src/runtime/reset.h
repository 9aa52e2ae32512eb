// Puts the runtime's own state back as at program start (tests).
#pragma once

namespace vm::runtime {

void reset_runtime();

}  // namespace vm::runtime
