#include "screen/state.h"

namespace vm::screen {

State detail::g_state;

}  // namespace vm::screen
