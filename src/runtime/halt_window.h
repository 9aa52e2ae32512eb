// The "Program Halt" window and its text area. The area (8 rows by 59
// columns) lives for the whole run and holds everything halts have shown; the
// pending flag says whether it holds text the user has not yet confirmed
// with a key.
#pragma once

#include <string>
#include <string_view>

namespace vm::runtime {

namespace halt_box {
constexpr int kSaveRow = 8, kSaveCol = 10, kSaveHeight = 13, kSaveWidth = 64;  // box and shadow
constexpr int kRow = 8, kCol = 10, kHeight = 12, kWidth = 63;
constexpr int kTitleRow = 9, kTitleCol = 36;
constexpr int kAreaTop = 10, kAreaLeft = 12, kAreaRows = 8, kAreaCols = 59;
constexpr int kAreaBottom = kAreaTop + kAreaRows - 1;  // 17
constexpr int kAreaRight = kAreaLeft + kAreaCols - 1;  // 70
constexpr int kPromptRow = 18, kPromptCol = 29;
constexpr int kLinesPerPause = 8;
}  // namespace halt_box

constexpr const char* kHaltTitle = "Program Halt";
constexpr const char* kPressAnyKey = "Press any key to continue";

// Shows a report in the halt window: CR skipped, LF or overflow past column
// 70 ends a line, every 8 lines "Press any key to continue" (waiting for a
// key through the entry key source when the pause option is on). The screen
// under the window is put back at the end; the pending flag is left set.
void show_halt_report(std::string_view report);

bool halt_pending();
// End of run: with text pending, the window again with the area and "Press
// any key to continue", one key (whatever the pause option), window removed.
void confirm_pending_halt();

// One row (0-7) of the area's characters, for tests.
std::string halt_area_row(int row);

}  // namespace vm::runtime
