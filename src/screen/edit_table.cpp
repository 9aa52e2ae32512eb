// The table editor: a highlight bar over the rows of a repeat group, never
// resting on a blank row. The colours under the bar are saved while it is
// drawn and put back before every move, so no bar is left once entry
// returns.
#include <vector>

#include "screen/editors.h"
#include "screen/entry.h"
#include "screen/keyboard.h"

namespace vm::screen {

namespace {

// What a move past the end row does: complete the field there, or leave it
// backward.
enum class AtEnd { kCompleteAtLast, kCompleteAtFirst, kBackAtFirst };

struct Table {
    OpenField& f;
    int rows;
    int row = 1;
    std::vector<uint8_t> under;

    int screen_row(int k) const { return f.row + (k - 1) * f.row_step; }

    bool blank(int k) const {
        const int r = screen_row(k);
        if (r < 1 || r > platform::kRows) return true;
        for (int c = f.col; c < f.col + f.width && c <= platform::kCols; ++c) {
            const uint8_t ch = platform::console().video().at(r, c).ch;
            if (ch != ' ' && ch != 0) return false;
        }
        return true;
    }

    // The row the bar starts on: the row variable's, or the first that is not
    // blank when that one is. False when every row is blank.
    bool start_row() {
        row = f.row_var != nullptr ? *f.row_var : 1;
        if (row < 1 || row > rows) row = 1;
        if (!blank(row)) return true;
        int k = 1;
        while (k <= rows && blank(k)) ++k;
        if (k > rows) return false;
        row = k;
        return true;
    }

    void draw() {
        const int r = screen_row(row);
        under.clear();
        for (int c = f.col; c < f.col + f.width && c <= platform::kCols; ++c) {
            under.push_back(platform::console().video().at(r, c).attr);
        }
        set_attr(r, f.col, static_cast<int>(under.size()), f.selected);
        current_position() = Position{r, f.col, 1, f.width};
    }

    void remove() {
        const int r = screen_row(row);
        for (size_t i = 0; i < under.size(); ++i) {
            platform::console().video().at(r, f.col + static_cast<int>(i)).attr = under[i];
        }
        under.clear();
    }

    void store_row(int k) {
        if (f.row_var != nullptr) *f.row_var = static_cast<uint8_t>(k);
    }

    // Moves one row at a time the way dir goes, over blank rows; at the end
    // row the field completes or is left as `end` says. Returns true with *m
    // set when entry leaves the field.
    bool step(int dir, AtEnd end, Move* m) {
        for (;;) {
            const bool at_end = dir > 0 ? row >= rows : row <= 1;
            if (at_end) {
                if (end == AtEnd::kBackAtFirst) {
                    *m = Move::kBackward;
                } else {
                    store_row(row);
                    *m = Move::kForward;
                }
                return true;
            }
            row += dir;
            if (!blank(row)) return false;
        }
    }

    // Completes the field on the bar's row; the row is the chosen item unless
    // an ending key completed it.
    bool complete(Move* m, bool chosen) {
        store_row(row);
        if (chosen) set_chosen_item(row);
        *m = Move::kForward;
        return true;
    }

    // Acts on a key. Returns true with *m set when entry leaves the field.
    bool act(uint16_t k, Move* m) {
        switch (k) {
        case key::Enter:
        case key::Backspace:
        case key::PgUp:
        case key::PgDn:
        case key::Ins:
        case key::Del:
        case key::CtrlPgUp:
        case key::CtrlPgDn:
            return complete(m, !last_key_was_ending());
        case key::Esc:
            *m = Move::kBackward;
            return true;
        case key::Down:
        case key::Tab:
        case key::Right:
            return step(+1, AtEnd::kCompleteAtLast, m);
        case key::Up:
            return step(-1, AtEnd::kCompleteAtFirst, m);
        case key::ShiftTab:
        case key::Left:
            return step(-1, AtEnd::kBackAtFirst, m);
        case key::Home:
            row = 1;
            return blank(row) && step(+1, AtEnd::kCompleteAtLast, m);
        case key::End:
            row = rows;
            return blank(row) && step(-1, AtEnd::kBackAtFirst, m);
        default:
            if (k >= 32 && k <= 255) return complete(m, true);
            error_tone();
            return false;
        }
    }
};

}  // namespace

Move edit_table(OpenField& f, bool* unentered) {
    set_chosen_item(0);
    Table t{f, f.rows > 0 ? f.rows : 1, 1, {}};
    if (!t.start_row()) {
        *unentered = true;
        return Move::kForward;
    }
    for (;;) {
        t.draw();
        const uint16_t k = entry_key();
        t.remove();
        Move m = Move::kForward;
        if (t.act(k, &m)) return m;
    }
}

}  // namespace vm::screen
