/*
 * Takes colour and frame from the screen settings at each call, so values a host block supplied
 * show in boxes drawn later.
 */
#include "runtime/message_box.h"

#include "screen/paint.h"
#include "screen/settings.h"

namespace vm::runtime {

uint8_t message_attr() { return screen::display_attr(screen::screen_settings().message_attr); }

void draw_message_box(int row, int col, int height, int width) {
    const bool shadow = screen::screen_settings().box_style == kBoxStyleShadowed;
    screen::draw_box(row, col, height, width, message_attr(), shadow);
}

}  // namespace vm::runtime
