/*
 * Compares the cells last sent with the wanted ones, by row or over the whole screen; an invalid
 * copy matches no row and counts as all damaged.
 */
#include "platform/tty/display_buffer.h"

namespace vm::platform::tty {

bool DisplayBuffer::row_matches(int row, const Cell* want) const {
    return valid_ && std::memcmp(&shown_[(row - 1) * kCols], want, kCols * sizeof(Cell)) == 0;
}

int DisplayBuffer::count_damage(const VideoMemory& want) const {
    if (!valid_) return kRows * kCols;
    int n = 0;
    for (int i = 0; i < kRows * kCols; ++i) {
        if (shown_[i] != want.cells[i]) ++n;
    }
    return n;
}

}  // namespace vm::platform::tty
