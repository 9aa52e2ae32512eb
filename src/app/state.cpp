#include "app/state.h"

namespace vm::app {

State detail::g_state;

}  // namespace vm::app
