/*
 * Resets the screen layer's parts one after another and the platform last. Settings are replaced
 * whole by a default-constructed value.
 */
#include "support/screen/screen_reset.h"

#include "screen/entry.h"
#include "screen/help_viewer.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "screen/settings.h"
#include "support/platform/platform_reset.h"

namespace vm::test {

void reset_screen_layers() {
    screen::reset_screen_layer();
    screen::reset_entry();
    screen::reset_keyboard();
    screen::settings() = screen::Settings{};
    screen::reset_help();
    reset_platform_state();
}

}  // namespace vm::test
