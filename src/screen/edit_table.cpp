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
};

enum class AtEnd { kCompleteAtLast, kCompleteAtFirst, kBackAtFirst };

}  // namespace

Move edit_table(OpenField& f, bool* unentered) {
    set_chosen_item(0);
    Table t{f, f.rows > 0 ? f.rows : 1, 1, {}};
    t.row = f.row_var != nullptr ? *f.row_var : 1;
    if (t.row < 1 || t.row > t.rows) t.row = 1;
    if (t.blank(t.row)) {
        int k = 1;
        while (k <= t.rows && t.blank(k)) ++k;
        if (k > t.rows) {
            *unentered = true;
            return Move::kForward;
        }
        t.row = k;
    }
    for (;;) {
        t.draw();
        const uint16_t k = entry_key();
        t.remove();
        // Moves one row at a time the way dir goes, over blank rows; at the
        // end row the field completes or is left as `end` says. Returns true
        // with *m set when entry leaves the field.
        auto step = [&t](int dir, AtEnd end, Move* m) {
            for (;;) {
                const bool at_end = dir > 0 ? t.row >= t.rows : t.row <= 1;
                if (at_end) {
                    if (end == AtEnd::kBackAtFirst) {
                        *m = Move::kBackward;
                    } else {
                        t.store_row(t.row);
                        *m = Move::kForward;
                    }
                    return true;
                }
                t.row += dir;
                if (!t.blank(t.row)) return false;
            }
        };
        Move m = Move::kForward;
        switch (k) {
        case key::Enter:
        case key::Backspace:
        case key::PgUp:
        case key::PgDn:
        case key::Ins:
        case key::Del:
        case key::CtrlPgUp:
        case key::CtrlPgDn:
            t.store_row(t.row);
            if (!last_key_was_ending()) set_chosen_item(t.row);
            return Move::kForward;
        case key::Esc:
            return Move::kBackward;
        case key::Down:
        case key::Tab:
        case key::Right:
            if (step(+1, AtEnd::kCompleteAtLast, &m)) return m;
            break;
        case key::Up:
            if (step(-1, AtEnd::kCompleteAtFirst, &m)) return m;
            break;
        case key::ShiftTab:
        case key::Left:
            if (step(-1, AtEnd::kBackAtFirst, &m)) return m;
            break;
        case key::Home:
            t.row = 1;
            if (t.blank(t.row) && step(+1, AtEnd::kCompleteAtLast, &m)) return m;
            break;
        case key::End:
            t.row = t.rows;
            if (t.blank(t.row) && step(-1, AtEnd::kBackAtFirst, &m)) return m;
            break;
        default:
            if (k >= 32 && k <= 255) {
                t.store_row(t.row);
                set_chosen_item(t.row);
                return Move::kForward;
            }
            error_tone();
            break;
        }
    }
}

}  // namespace vm::screen
