// Presents video memory on the terminal: each frame sends the cells that
// differ from what the terminal shows (every cell as a character with its
// attributes, coloured blanks included; no erase shortcuts), then puts the
// cursor in place with its shape. The 80 x 25 screen sits at the top left of
// a larger terminal; a smaller one gets a one-line notice instead, and the
// screen is repainted fully once the terminal is large enough again.
//
// Output goes into a string, so the renderer needs no terminal (tests and
// the benchmark use it directly).
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/ansi_writer.h"
#include "platform/display_buffer.h"
#include "platform/terminal_caps.h"

namespace vm::platform {

// The notice shown while the terminal is smaller than the screen, one line
// a row from row 1 (each cut to the width, as many as there are rows): the
// size needed and the size there is, how to get it, and that keys are
// ignored meanwhile (the console reads them and throws them away; Ctrl-C
// still counts as the break).
std::vector<std::string> size_notice(int rows, int cols);

// The xterm window operation that asks the terminal to make its window
// rows x cols (CSI 8 ; rows ; cols t); many terminals honour it, the others
// ignore it. The renderer asks once, the first time the terminal is too
// small, for at least 80 x 25 and never for less than there is.
std::string resize_request(int rows, int cols);

class Renderer {
public:
    explicit Renderer(ColourMode mode) : writer_(mode) {}

    // The terminal's size in rows and columns. Any change repaints fully:
    // terminals keep or drop cells differently when resized.
    void set_size(int rows, int cols);
    bool too_small() const { return rows_ < kRows || cols_ < kCols; }

    // The terminal's contents are unknown (just entered, resumed, disturbed):
    // the next frame repaints fully.
    void invalidate();

    // Appends to out what brings the terminal to show `video` and `cursor`.
    // With the display off the screen is black and the cursor hidden.
    void render(const VideoMemory& video, const Cursor& cursor, bool display_on, std::string& out);

    // Cells sent by the last frame (for tests and the benchmark).
    int cells_sent() const { return cells_sent_; }

private:
    void render_notice(std::string& out);
    void place(int row, int col, const Cell* row_cells);

    AnsiWriter writer_;
    DisplayBuffer shown_;
    int rows_ = kRows;
    int cols_ = kCols;
    bool notice_shown_ = false;
    bool resize_asked_ = false;  // once a run
    int cells_sent_ = 0;
};

}  // namespace vm::platform
