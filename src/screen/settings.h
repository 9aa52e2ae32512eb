// Settings of the screen, keyboard and entry layer that start-up fills from
// the host settings block and the command line.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace vm::screen {

struct ScreenSettings {
    bool sound = true;                                            // option B
    uint32_t blank_delay_ticks = 10 * platform::kTicksPerMinute;  // option V; 0: never
    bool enhanced_keyboard = false;                               // option E
    // Option L. No effect: only an entry field with the Num Lock option acts
    // on it, and no screen of this program has one.
    bool numlock_control = true;
    // Option F. No effect on this platform: painting writes video memory,
    // which a terminal shows without any retrace to wait for.
    bool fast_writes = false;
    bool insert_mode_start = false;  // host block byte 342
    uint8_t message_attr = 0x4F;     // colour of every runtime message box
    uint8_t box_style = 0;           // 0: double frame with shadow
};

ScreenSettings& screen_settings();

}  // namespace vm::screen
