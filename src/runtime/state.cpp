#include "runtime/state.h"

namespace vm::runtime {

// Constant-initialised, so that it is whole before any code of the program
// runs, whatever the order in which the program's files are initialised.
constinit State detail::g_state;

}  // namespace vm::runtime
