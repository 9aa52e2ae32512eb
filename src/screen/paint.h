// Direct painting on video memory, used by the screen layer, the prompts and
// the help viewer. Rows 1-25 and columns 1-80; everything is clipped to the
// screen.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace vm::screen {

// Writes text in one attribute starting at row, col; clipped at column 80.
void put_text(int row, int col, std::string_view text, uint8_t attr);
// Writes characters keeping the attributes already there.
void put_chars(int row, int col, std::string_view text);
void put_cell(int row, int col, uint8_t ch, uint8_t attr);
void set_attr(int row, int col, int width, uint8_t attr);
void fill(int row, int col, int height, int width, uint8_t ch, uint8_t attr);

// A saved rectangle of cells with the cursor, put back by restore().
struct SavedArea {
    int row = 1, col = 1, height = 0, width = 0;
    std::vector<platform::Cell> cells;
    platform::Cursor cursor;
};
SavedArea save_area(int row, int col, int height, int width);
void restore_area(const SavedArea& a);

// A double-line box (╔═╗║╚╝) filled with spaces in attr; with shadow, a
// column of 0xB0 in 0x07 to the right (rows row+1 .. row+height) and a row
// below (columns col+1 .. col+width-1).
void draw_box(int row, int col, int height, int width, uint8_t attr, bool shadow);

// Attribute helpers.
uint8_t reverse_attr(uint8_t a);  // swap bits 0-2 with 4-6, keep 3 and 7
uint8_t mono_map(uint8_t a);      // the monochrome mapping
uint8_t display_attr(uint8_t a);  // mono_map when the display is monochrome

}  // namespace vm::screen
