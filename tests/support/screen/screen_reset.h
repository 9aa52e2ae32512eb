// The screen layer, the help viewer and the platform as at program start:
// no screen open, the keyboard, field entry, settings and help as they
// start, and the platform's state (platform_reset.h).
#pragma once

namespace vm::test {

void reset_screen_layers();

}  // namespace vm::test
