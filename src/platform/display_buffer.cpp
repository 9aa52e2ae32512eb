/*
 * Compares a row of wanted cells with the copy last sent, in one memcmp.
 */
#include "platform/display_buffer.h"

namespace vm::platform {

bool DisplayBuffer::row_matches(int row, const Cell* want) const {
    return valid_ && std::memcmp(&shown_[(row - 1) * kCols], want, kCols * sizeof(Cell)) == 0;
}

}  // namespace vm::platform
