#include "runtime/halt_window.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/console.h"
#include "runtime/message_box.h"
#include "runtime/runtime_settings.h"
#include "runtime/state.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/paint.h"

namespace vm::runtime {

using namespace halt_box;

namespace {

HaltArea& area() { return state().halt_area; }

platform::Cell& cell(int r, int c) { return area().cells[r * kAreaCols + c]; }

void prepare_area() {
    HaltArea& a = area();
    if (a.ready) return;
    for (platform::Cell& c : a.cells) c = platform::Cell{' ', message_attr()};
    a.ready = true;
}

void paint_area() {
    for (int r = 0; r < kAreaRows; ++r)
        for (int c = 0; c < kAreaCols; ++c)
            screen::put_cell(kAreaTop + r, kAreaLeft + c, cell(r, c).ch, cell(r, c).attr);
}

void paint_window() {
    draw_message_box(kRow, kCol, kHeight, kWidth);
    screen::put_text(kTitleRow, kTitleCol, kHaltTitle, message_attr());
    paint_area();
}

// Writes text on the bottom row of the area from screen column `col`.
void write_bottom(int col, const std::string& text) {
    const uint8_t attr = message_attr();
    for (size_t i = 0; i < text.size(); ++i) {
        const int c = col - kAreaLeft + static_cast<int>(i);
        if (c >= 0 && c < kAreaCols) cell(kAreaRows - 1, c) = platform::Cell{static_cast<uint8_t>(text[i]), attr};
    }
}

void scroll_area() {
    HaltArea& a = area();
    std::copy(a.cells.begin() + kAreaCols, a.cells.end(), a.cells.begin());
    for (int c = 0; c < kAreaCols; ++c) cell(kAreaRows - 1, c) = platform::Cell{' ', message_attr()};
}

// "Press any key to continue" below the area; the cells it covers come back.
void pause_prompt(bool wait) {
    const screen::SavedArea under =
        screen::save_area(kPromptRow, kPromptCol, 1, static_cast<int>(std::strlen(kPressAnyKey)));
    screen::put_text(kPromptRow, kPromptCol, kPressAnyKey, message_attr());
    if (wait) {
        area().pending = false;
        screen::entry_key(screen::kEveryKey);
    }
    screen::restore_area(under);
}

}  // namespace

void show_halt_report(std::string_view report) {
    prepare_area();
    const screen::SavedArea under = screen::save_area(kSaveRow, kSaveCol, kSaveHeight, kSaveWidth);
    paint_window();

    std::string line;           // the line being gathered
    int start = area().column;  // its screen column
    int lines = 0;
    auto end_line = [&]() {
        write_bottom(start, line);
        scroll_area();
        line.clear();
        start = kAreaLeft;
        area().column = kAreaLeft;
        paint_area();
        if (++lines % kLinesPerPause == 0) pause_prompt(runtime_settings().pause);
    };
    for (char ch : report) {
        if (ch == '\r') continue;
        if (ch == '\n') {
            end_line();
            continue;
        }
        // A character that would stand beyond the area's last column ends the
        // line and starts the next one.
        if (start + static_cast<int>(line.size()) > kAreaRight) end_line();
        line.push_back(ch);
    }
    if (!line.empty()) {
        write_bottom(start, line);
        area().column = start + static_cast<int>(line.size());
        paint_area();
    }
    area().pending = true;
    screen::restore_area(under);
}

bool halt_pending() { return area().pending; }

void confirm_pending_halt() {
    if (!area().pending) return;
    const screen::SavedArea under = screen::save_area(kSaveRow, kSaveCol, kSaveHeight, kSaveWidth);
    paint_window();
    screen::put_text(kPromptRow, kPromptCol, kPressAnyKey, message_attr());
    screen::read_key(screen::kEveryKey);
    area().pending = false;
    screen::restore_area(under);
}

std::string halt_area_row(int row) {
    std::string s;
    if (row < 0 || row >= kAreaRows) return s;
    prepare_area();
    for (int c = 0; c < kAreaCols; ++c) s.push_back(static_cast<char>(cell(row, c).ch));
    return s;
}

}  // namespace vm::runtime
