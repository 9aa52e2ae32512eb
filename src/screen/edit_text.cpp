// The text entry editor. The buffer is the field's text (as long as its
// variable); the field shows `width` cells of it from `scroll`. The cursor
// position runs from 0 to the buffer length, the length meaning one past
// the last character.
#include <cctype>
#include <cstring>

#include "screen/editors.h"
#include "screen/entry.h"
#include "screen/keyboard.h"

namespace vm::screen {

namespace {

constexpr int kTabStop = 8;

// Cursor shapes (start and end scan line) on colour and monochrome adapters.
struct Shape {
    uint8_t start, end;
};
constexpr Shape kOverwriteColour{6, 7}, kOverwriteMono{11, 13};
constexpr Shape kInsertColour{4, 7}, kInsertMono{5, 13};

void set_cursor_shape() {
    const bool mono = platform::console().monochrome();
    const Shape s = insert_mode() ? (mono ? kInsertMono : kInsertColour) : (mono ? kOverwriteMono : kOverwriteColour);
    platform::console().cursor().start = s.start;
    platform::console().cursor().end = s.end;
}

struct Editor {
    OpenField& f;
    std::string buf;
    std::string original;
    int len = 0;
    int pos = 0;
    int scroll = 0;

    bool last_is_space() const { return len > 0 && buf[static_cast<size_t>(len - 1)] == ' '; }

    // Removes the character at i; a space fills the end.
    void remove_at(int i) {
        buf.erase(static_cast<size_t>(i), 1);
        buf.push_back(' ');
    }
    // Inserts ch at i; the last character (a space) drops off the end.
    void insert_at(int i, char ch) {
        buf.insert(static_cast<size_t>(i), 1, ch);
        buf.pop_back();
    }

    void type(uint8_t ch) {
        if (pos >= len) return error_tone();
        if (insert_mode()) {
            if (!last_is_space()) return error_tone();
            insert_at(pos, static_cast<char>(ch));
        } else {
            buf[static_cast<size_t>(pos)] = static_cast<char>(ch);
        }
        ++pos;
        set_changed(true);
    }

    void right() {
        if (pos >= len) return error_tone();
        ++pos;
    }

    int after_last_nonblank() const {
        const size_t p = buf.find_last_not_of(' ');
        return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
    }

    void end_key() {
        const int last_visible = scroll + f.width - 1 < len ? scroll + f.width - 1 : len;
        const int text_end = after_last_nonblank();
        pos = (pos == last_visible || text_end < last_visible) ? text_end : last_visible;
    }

    void tab() {
        if (pos >= len) return error_tone();
        int next = (pos / kTabStop + 1) * kTabStop;
        if (next >= len) next = len;
        pos = next;
    }

    void shift_tab() {
        if (pos == 0) return error_tone();
        pos = ((pos - 1) / kTabStop) * kTabStop;
    }

    void backspace() {
        if (pos == 0) return;
        if (insert_mode()) {
            remove_at(pos - 1);
        } else {
            buf[static_cast<size_t>(pos - 1)] = ' ';
        }
        --pos;
        set_changed(true);
    }

    void del() {
        if (pos >= len) return error_tone();
        remove_at(pos);
        set_changed(true);
    }

    void pad_star() {
        if (pos >= len || !last_is_space()) return error_tone();
        insert_at(pos, ' ');
        set_changed(true);
    }

    void toggle_case() {
        if (pos < len) {
            const unsigned char c = static_cast<unsigned char>(buf[static_cast<size_t>(pos)]);
            if (std::isalpha(c)) {
                buf[static_cast<size_t>(pos)] = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
                set_changed(true);
            }
        }
        right();
    }

    // Keeps the cursor inside the visible window; it may stand on the cell
    // just after the field when it is one past the last character.
    void follow_cursor() {
        if (pos < scroll) scroll = pos;
        if (pos >= len) {
            if (len - f.width > scroll) scroll = len - f.width;
        } else if (pos > scroll + f.width - 1) {
            scroll = pos - f.width + 1;
        }
        if (scroll < 0) scroll = 0;
    }

    void show() {
        f.text = buf;
        paint_entry_text(f, scroll, f.selected);
        platform::Cursor& c = platform::console().cursor();
        c.row = f.row;
        c.col = f.col + pos - scroll;
        if (c.col > platform::kCols) c.col = platform::kCols;
        c.visible = true;
        set_cursor_shape();
    }
};

}  // namespace

Move edit_text(OpenField& f) {
    Editor e{f, {}, {}, 0, 0, 0};
    e.buf = f.var != nullptr ? std::string(f.var, static_cast<size_t>(f.var_len)) : f.text;
    e.buf.resize(static_cast<size_t>(f.var_len), ' ');
    e.original = e.buf;
    e.len = static_cast<int>(e.buf.size());
    set_changed(false);
    Move result = Move::kForward;
    for (bool done = false; !done;) {
        e.follow_cursor();
        e.show();
        const uint16_t k = entry_key(kTextKeys);
        switch (k) {
        case key::Enter:
        case key::Down:
            result = Move::kForward;
            done = true;
            break;
        case key::Esc:
            if (changed()) {
                e.buf = e.original;
                set_changed(false);
                e.pos = 0;
            } else {
                result = Move::kBackward;
                done = true;
            }
            break;
        case key::Up:
            e.buf = e.original;
            result = Move::kBackward;
            done = true;
            break;
        case key::Left:
            if (e.pos == 0) {
                error_tone();
            } else {
                --e.pos;
            }
            break;
        case key::Right:
            e.right();
            break;
        case key::Home:
            e.pos = e.pos != e.scroll ? e.scroll : 0;
            break;
        case key::End:
            e.end_key();
            break;
        case key::Tab:
            e.tab();
            break;
        case key::ShiftTab:
            e.shift_tab();
            break;
        case key::Backspace:
            e.backspace();
            break;
        case key::Del:
            e.del();
            break;
        case key::PadPlus:
            e.type('+');
            break;
        case key::PadMinus:
            e.type('-');
            break;
        case key::PadStar:
            e.pad_star();
            break;
        case key::Ins:
            set_insert_mode(!insert_mode());
            break;
        case key::CtrlHome:
            e.buf.assign(static_cast<size_t>(e.len), ' ');
            e.pos = 0;
            set_changed(true);
            break;
        case key::CtrlEnd:
            for (int i = e.pos; i < e.len; ++i) e.buf[static_cast<size_t>(i)] = ' ';
            set_changed(true);
            break;
        case key::CtrlBackslash:
            e.toggle_case();
            break;
        default:
            if (k >= 1 && k <= 255) {
                e.type(static_cast<uint8_t>(k));
            } else {
                error_tone();
            }
            break;
        }
    }
    f.text = e.buf;
    // An ending key completes the field without storing it: the procedure
    // stores all fields when it wants the typed text.
    if (result == Move::kForward && !last_key_was_ending() && f.var != nullptr) {
        std::memcpy(f.var, e.buf.data(), static_cast<size_t>(f.var_len));
    }
    platform::console().cursor().visible = false;
    paint_entry_text(f, 0, f.normal);
    return result;
}

}  // namespace vm::screen
