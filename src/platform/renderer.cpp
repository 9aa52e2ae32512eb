#include "platform/renderer.h"

#include <algorithm>

#include "platform/cursor_style.h"

namespace vm::platform {

namespace {

// What the screen shows while the display is switched off.
constexpr Cell kBlackCell{' ', 0x00};

// Unchanged cells between two changed ones on a row are sent again instead
// of moving over them when that is cheaper; at most this many.
constexpr int kMaxResend = 4;

}  // namespace

std::vector<std::string> size_notice(int rows, int cols) {
    return {
        "VOLMARIS needs a window of 80 x 25;",
        "this one is " + std::to_string(cols) + " x " + std::to_string(rows) + ".",
        "Make it larger (drag its edge, or use",
        "a smaller font) and VOLMARIS goes on.",
        "Until then, keys other than Ctrl-C",
        "are ignored.",
    };
}

std::string resize_request(int rows, int cols) {
    return "\x1b[8;" + std::to_string(std::max(rows, kRows)) + ";" + std::to_string(std::max(cols, kCols)) + "t";
}

void Renderer::set_size(int rows, int cols) {
    if (rows == rows_ && cols == cols_) return;
    rows_ = rows;
    cols_ = cols;
    notice_shown_ = false;
    invalidate();
}

void Renderer::invalidate() {
    shown_.invalidate();
    writer_.forget();
    notice_shown_ = false;
}

void Renderer::render_notice(std::string& out) {
    cells_sent_ = 0;
    if (notice_shown_) return;
    if (!resize_asked_) {
        out += resize_request(rows_, cols_);
        resize_asked_ = true;
    }
    writer_.reset_and_clear();
    const std::vector<std::string> lines = size_notice(rows_, cols_);
    for (int row = 1; row <= static_cast<int>(lines.size()) && row <= rows_; ++row) {
        std::string text = lines[static_cast<size_t>(row - 1)];
        if (cols_ > 0 && text.size() > static_cast<size_t>(cols_)) text.resize(static_cast<size_t>(cols_));
        writer_.move(row, 1);
        writer_.text(text);
    }
    writer_.cursor_visible(false);
    writer_.take(out);
    notice_shown_ = true;
    shown_.invalidate();  // the screen must be repainted fully afterwards
}

// Brings the writer to (row, col) for the next changed cell: sends the
// unchanged cells in between again when that costs less than a move.
void Renderer::place(int row, int col, const Cell* row_cells) {
    const int at = writer_.col();
    if (writer_.row() == row && at != 0 && at < col) {
        const int gap = col - at;
        if (gap <= kMaxResend) {
            size_t cost = 0;
            bool same_pen = true;
            for (int c = at; c < col; ++c) {
                const Cell& cell = row_cells[c - 1];
                if (cell.attr != writer_.pen()) same_pen = false;
                cost += writer_.cell_cost(cell);
            }
            if (same_pen && cost <= AnsiWriter::forward_cost(gap)) {
                for (int c = at; c < col; ++c) writer_.cell(row_cells[c - 1]);
                return;
            }
        }
        if (AnsiWriter::forward_cost(gap) < AnsiWriter::move_cost(row, col)) {
            writer_.forward(gap);
            return;
        }
    }
    writer_.move(row, col);
}

void Renderer::render(const VideoMemory& video, const Cursor& cursor, bool display_on, std::string& out) {
    if (too_small()) {
        render_notice(out);
        return;
    }
    cells_sent_ = 0;
    const bool full = !shown_.valid();
    if (full) writer_.reset_and_clear();  // the area beyond 80 x 25 stays blank

    for (int row = 1; row <= kRows; ++row) {
        const int base = (row - 1) * kCols;
        if (display_on && shown_.row_matches(row, &video.cells[base])) continue;
        // The row as it must look; a cell left unchanged is already shown.
        Cell want_row[kCols];
        for (int c = 0; c < kCols; ++c) want_row[c] = display_on ? video.cells[base + c] : kBlackCell;
        for (int col = 1; col <= kCols; ++col) {
            const Cell& want = want_row[col - 1];
            if (!full && !shown_.damaged(base + col - 1, want)) continue;
            place(row, col, want_row);
            writer_.cell(want);
            shown_.set(base + col - 1, want);
            ++cells_sent_;
        }
        // Cells re-sent by place() were unchanged; they stay as shown.
    }
    shown_.mark_valid();

    const CursorStyle style = display_on ? cursor_style(cursor) : CursorStyle::kHidden;
    if (style == CursorStyle::kHidden) {
        writer_.cursor_visible(false);
    } else {
        writer_.move(std::clamp(cursor.row, 1, kRows), std::clamp(cursor.col, 1, kCols));
        writer_.cursor_style(style);
        writer_.cursor_visible(true);
    }
    writer_.take(out);
}

}  // namespace vm::platform
