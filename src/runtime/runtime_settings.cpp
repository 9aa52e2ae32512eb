/*
 * Returns the settings inside State, so reset_state() resets them too.
 */
#include "runtime/runtime_settings.h"

#include "runtime/state.h"

namespace vm::runtime {

RuntimeSettings& runtime_settings() { return state().runtime_settings; }

}  // namespace vm::runtime
