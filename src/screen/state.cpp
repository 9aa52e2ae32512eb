#include "screen/state.h"

namespace vm::screen {

// Constant-initialised, so that it is whole before any code of the program
// runs, whatever the order in which the program's files are initialised.
constinit State detail::g_state;

}  // namespace vm::screen
