/*
 * Tells whether a whole row, counted from 1, already shows as wanted.
 */
#include "platform/tty/display_buffer.h"

namespace vm::platform::tty {

bool DisplayBuffer::row_matches(int row, const Cell* want) const {
    return valid_ && std::memcmp(&shown_[(row - 1) * kCols], want, kCols * sizeof(Cell)) == 0;
}

}  // namespace vm::platform::tty
