#include "runtime/state.h"

namespace vm::runtime {

State detail::g_state;

}  // namespace vm::runtime
