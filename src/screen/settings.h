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
    bool numlock_control = true;                                  // option L
    bool fast_writes = false;                                     // option F
    bool insert_mode_start = false;                               // host block byte 342
    uint8_t message_attr = 0x4F;                                  // colour of every runtime message box
    uint8_t box_style = 0;                                        // 0: double frame with shadow
};

ScreenSettings& screen_settings();

}  // namespace vm::screen
