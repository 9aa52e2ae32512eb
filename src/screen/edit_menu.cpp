// The menu editor: a highlight over one item at a time, moved by the arrow
// keys along the neighbours worked out at opening, by Tab and Shift-Tab in
// definition order, and by the first letter of an item.
#include <cctype>

#include "screen/editors.h"
#include "screen/entry.h"
#include "screen/keyboard.h"

namespace vm::screen {

namespace {

enum class Step { kUp, kDown, kLeft, kRight, kNext, kPrevious };

struct Menu {
    OpenField& f;
    int count;
    int hl = 1;

    MenuItemState& item(int n) { return f.items[static_cast<size_t>(n - 1)]; }

    // An item whose cells on the screen are all blank cannot be highlighted.
    bool blank(int n) {
        const MenuItemState& m = item(n);
        for (size_t i = 0; i < m.text.size(); ++i) {
            const int col = m.col + static_cast<int>(i);
            if (m.row < 1 || m.row > platform::kRows || col < 1 || col > platform::kCols) continue;
            const uint8_t ch = platform::console().video().at(m.row, col).ch;
            if (ch != ' ' && ch != 0) return false;
        }
        return true;
    }

    int neighbour(int n, Step s) {
        const MenuItemState& m = item(n);
        switch (s) {
        case Step::kUp:
            return m.up;
        case Step::kDown:
            return m.down;
        case Step::kLeft:
            return m.left;
        case Step::kRight:
            return m.right;
        case Step::kNext:
            return n < count ? n + 1 : 1;
        case Step::kPrevious:
            return n > 1 ? n - 1 : count;
        }
        return 0;
    }

    // Moves on from n past blank items the way s goes; n itself when every
    // item on the way is blank.
    int skip_blank(int n, Step s) {
        for (int tries = 0; tries < count && blank(n); ++tries) {
            const int next = neighbour(n, s);
            if (next == 0) break;
            n = next;
        }
        return n;
    }

    void paint(int n, bool selected) {
        MenuItemState& m = item(n);
        set_attr(m.row, m.col, static_cast<int>(m.text.size()), selected ? m.selected : m.normal);
    }

    void go(int n, Step s) { hl = skip_blank(n, s); }

    // The next item after the highlighted one, wrapping around, whose first
    // non-blank character is the letter typed (either case); 0 when none.
    int search(uint16_t k) {
        int want = k;
        if (want >= 'A' && want <= 'Z') want += 'a' - 'A';
        for (int i = 1; i <= count; ++i) {
            const int n = (hl - 1 + i) % count + 1;
            const std::string& t = item(n).text;
            const size_t p = t.find_first_not_of(' ');
            if (p == std::string::npos) continue;
            int c = static_cast<unsigned char>(t[p]);
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
            if (c == want) return n;
        }
        return 0;
    }
};

}  // namespace

Move edit_menu(OpenField& f) {
    set_chosen_item(0);
    if (f.items.empty()) return Move::kForward;
    Menu m{f, static_cast<int>(f.items.size()), 1};
    // The first entry starts on the first item; a later one where the
    // highlight was when the field was left, so completing the field without
    // a choice (an ending key) changes nothing the user sees.
    const int start = f.current_item >= 1 && f.current_item <= m.count ? f.current_item : 1;
    m.go(start, Step::kNext);
    for (;;) {
        m.paint(m.hl, true);
        const MenuItemState& it = m.item(m.hl);
        current_position() = Position{it.row, it.col, 1, static_cast<int>(it.text.size())};
        const uint16_t k = entry_key();
        m.paint(m.hl, false);
        f.current_item = m.hl;
        int target = 0;
        Step step = Step::kNext;
        switch (k) {
        case key::Enter:
            if (!last_key_was_ending()) set_chosen_item(m.hl);
            return Move::kForward;
        case key::Esc:
            return Move::kBackward;
        case key::Up:
            target = m.neighbour(m.hl, step = Step::kUp);
            if (target == 0) return Move::kBackward;
            break;
        case key::Down:
            target = m.neighbour(m.hl, step = Step::kDown);
            if (target == 0) {
                if (f.wrap) set_chosen_item(m.hl);
                return Move::kForward;
            }
            break;
        case key::Left:
        case key::Right:
            target = m.neighbour(m.hl, step = k == key::Left ? Step::kLeft : Step::kRight);
            if (target == 0) error_tone();
            break;
        case key::Tab:
            if (m.hl < m.count) {
                target = m.hl + 1;
            } else if (f.wrap) {
                target = 1;
            } else {
                return Move::kForward;
            }
            break;
        case key::ShiftTab:
            step = Step::kPrevious;
            if (m.hl > 1) {
                target = m.hl - 1;
            } else if (f.wrap) {
                target = m.count;
            } else {
                return Move::kBackward;
            }
            break;
        case key::Home:
            target = 1;
            break;
        case key::End:
            target = m.count;
            step = Step::kPrevious;
            break;
        default:
            target = m.search(k);
            if (target == 0) error_tone();
            break;
        }
        if (target != 0) m.go(target, step);
    }
}

}  // namespace vm::screen
