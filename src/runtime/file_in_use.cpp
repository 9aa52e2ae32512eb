#include "runtime/file_in_use.h"

#include <algorithm>
#include <optional>

#include "platform/console.h"
#include "platform/path_parts.h"
#include "runtime/closing_note.h"
#include "runtime/exit_codes.h"
#include "runtime/message_box.h"
#include "runtime/runtime.h"
#include "runtime/state.h"
#include "screen/paint.h"

namespace vm::runtime {

using namespace lock_box;

void in_use_handler(std::string_view path, long holder_pid) {
    add_closing_note(in_use_note(path, holder_pid));
    end_run(kExitHalt);
}

void lock_wait_notice(const std::string& path, bool waiting) {
    std::optional<screen::SavedArea>& under = state().under_lock_notice;
    if (!waiting) {
        if (under) screen::restore_area(*under);
        under.reset();
        return;
    }
    if (under) return;
    const std::string lines[] = {platform::name_part(path) + kLockedSuffix, kLockWaitHint};
    int longest = 0;
    for (const std::string& l : lines) longest = std::max(longest, static_cast<int>(l.size()));
    const int width = std::min(platform::kCols - 2, longest + 2 * kMargin + 2);
    const int col = (platform::kCols - width) / 2 + 1;
    // The box and its shadow, one row and one column more.
    under = screen::save_area(kRow, col, kHeight + 1, width + 1);
    draw_message_box(kRow, col, kHeight, width);
    const uint8_t attr = message_attr();
    int row = kFirstTextRow;
    for (const std::string& l : lines) {
        const std::string shown = l.substr(0, static_cast<size_t>(width - 2));
        screen::put_text(row++, col + (width - static_cast<int>(shown.size())) / 2, shown, attr);
    }
    // OPEN waits without reading keys: the box is shown now.
    platform::console().present();
}

bool lock_wait_notice_up() { return state().under_lock_notice.has_value(); }

}  // namespace vm::runtime
