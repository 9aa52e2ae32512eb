#include "platform/state.h"

namespace vm::platform {

State detail::g_state;

}  // namespace vm::platform
