// Writes terminal output into a buffer: cursor moves, SGR colours, cells as
// UTF-8, cursor shape and visibility. It keeps what it knows of the
// terminal's state (pen, position, cursor) so that nothing already in force
// is sent again; forget() drops that knowledge when the terminal may have
// been disturbed.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/cursor_style.h"
#include "platform/sgr.h"
#include "platform/terminal_caps.h"

namespace vm::platform {

class AnsiWriter {
public:
    explicit AnsiWriter(ColourMode mode) : mode_(mode) {}

    std::string& buffer() { return out_; }
    // Appends the buffered output to dst and empties the buffer.
    void take(std::string& dst);

    void forget();

    // Position of the next character, 1-based; 0 when not known.
    int row() const { return row_; }
    int col() const { return col_; }
    int pen() const { return pen_; }

    // Cursor position (CUP), unless it is there already.
    void move(int row, int col);
    // Moves right n cells on the same row (CUF).
    void forward(int n);
    // One cell: its attribute (SGR when it differs from the pen) and its
    // character as UTF-8 (code 0 as a space; in monochrome, a cell that does
    // not show is sent as a space).
    void cell(const Cell& c);
    // The bytes one cell costs at the current pen, without sending it.
    size_t cell_cost(const Cell& c) const;
    // The bytes a CUP to (row, col) costs.
    static size_t move_cost(int row, int col);
    static size_t forward_cost(int n);

    // SGR 0, erase the whole screen with the terminal's own colours and go
    // home. Only used where nothing of the program's screen is shown.
    void reset_and_clear();
    // Plain ASCII text at the current position (the size notice).
    void text(std::string_view s);

    void cursor_visible(bool on);
    void cursor_style(CursorStyle style);

private:
    ColourMode mode_;
    std::string out_;
    int row_ = 0;
    int col_ = 0;
    int pen_ = kPenUnknown;
    int cursor_on_ = -1;  // -1 unknown
    int cursor_style_ = -1;
};

}  // namespace vm::platform
