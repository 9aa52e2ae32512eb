// The screen layer and the platform as at program start: the screen
// layer's state (screen/state.h: no screen open, no variable bound, the
// keyboard, field entry, settings and help as they start) and the
// platform's (platform_reset.h).
#pragma once

namespace vm::test {

void reset_screen_layers();

}  // namespace vm::test
