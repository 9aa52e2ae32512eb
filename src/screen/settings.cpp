/*
 * Hands out the settings kept in the state object, so reset_state() restores them too.
 */
#include "screen/settings.h"

#include "screen/state.h"

namespace vm::screen {

ScreenSettings& screen_settings() { return state().screen_settings; }

}  // namespace vm::screen
