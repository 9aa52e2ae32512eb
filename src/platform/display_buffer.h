// What the terminal shows now: a copy of the cells last sent, so that a
// frame sends only the cells that differ from video memory. Until the first
// frame (and after anything that may have disturbed the terminal: resize,
// resume, a notice) the copy is invalid and the next frame repaints fully.
#pragma once

#include <array>
#include <cstring>

#include "platform/console.h"

namespace vm::platform {

class DisplayBuffer {
public:
    bool valid() const { return valid_; }
    void invalidate() { valid_ = false; }
    void mark_valid() { valid_ = true; }

    // Whether the cell at index i (row-major, 0-based) must be sent.
    bool damaged(int i, const Cell& want) const { return !valid_ || shown_[i] != want; }
    const Cell& shown(int i) const { return shown_[i]; }
    void set(int i, const Cell& c) { shown_[i] = c; }

    // Whether a row (1-based) of cells shows as it is already.
    bool row_matches(int row, const Cell* want) const;

private:
    static_assert(sizeof(Cell) == 2, "cells compare as bytes");
    std::array<Cell, kRows * kCols> shown_{};
    bool valid_ = false;
};

}  // namespace vm::platform
