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

// Tab stops are offsets in the buffer (0, 8, 16 and so on), not screen columns, so scrolling
// doesn't move them.
constexpr int kTabStop = 8;

// Cursor shapes (start and end scan line) on colour and monochrome adapters.
struct Shape {
    uint8_t start, end;
};
constexpr Shape kOverwriteColour{6, 7}, kOverwriteMono{11, 13};
constexpr Shape kInsertColour{4, 7}, kInsertMono{5, 13};

// Runs on every repaint, so a switch of insert mode shows at the next pass of the key loop.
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
            // Inserting needs a blank at the end to give up, so no typed character is pushed out.
            // With four cells, X typed at 1 turns "AB  " into "AXB ", while "ABCD" is refused.
            if (!last_is_space()) return error_tone();
            insert_at(pos, static_cast<char>(ch));
        } else {
            buf[static_cast<size_t>(pos)] = static_cast<char>(ch);
        }
        ++pos;
        set_changed(true);
    }

    void left() {
        if (pos == 0) return error_tone();
        --pos;
    }

    void right() {
        if (pos >= len) return error_tone();
        ++pos;
    }

    // Home: to the first visible cell, and from there to the start.
    void home() { pos = pos != scroll ? scroll : 0; }

    int after_last_nonblank() const {
        const size_t p = buf.find_last_not_of(' ');
        return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
    }

    // Goes to the end of the text if that is in view, else first to the last visible cell and on a
    // second press to the text end. With width 10, length 30, scroll 0 and text ending at 20, End
    // from 3 goes to 9, then to 20; text ending at 5 is reached at once.
    void end_key() {
        const int last_visible = scroll + f.width - 1 < len ? scroll + f.width - 1 : len;
        const int text_end = after_last_nonblank();
        pos = (pos == last_visible || text_end < last_visible) ? text_end : last_visible;
    }

    void tab() {
        if (pos >= len) return error_tone();
        // From 8 the next stop is 16; with a length of 20, Tab from 16 would give 24 and is held
        // to 20.
        int next = (pos / kTabStop + 1) * kTabStop;
        if (next >= len) next = len;
        pos = next;
    }

    void shift_tab() {
        if (pos == 0) return error_tone();
        // Taking one off first makes a cursor already on a stop go back a whole one: 8 goes to 0,
        // 9 to 8.
        pos = ((pos - 1) / kTabStop) * kTabStop;
    }

    // Insert mode pulls the rest of the text left; overwrite mode only blanks the cell, so the
    // text after it keeps its place. At the start it does nothing, without a tone.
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

    // Opens a blank at the cursor in either mode and leaves the cursor where it is.
    void pad_star() {
        if (pos >= len || !last_is_space()) return error_tone();
        insert_at(pos, ' ');
        set_changed(true);
    }

    void pad_plus() { type('+'); }
    void pad_minus() { type('-'); }
    void switch_insert_mode() { set_insert_mode(!insert_mode()); }

    // Ctrl-Home blanks the whole field, Ctrl-End from the cursor on.
    void erase_all() {
        buf.assign(static_cast<size_t>(len), ' ');
        pos = 0;
        set_changed(true);
    }
    void erase_to_end() {
        for (int i = pos; i < len; ++i) buf[static_cast<size_t>(i)] = ' ';
        set_changed(true);
    }

    void toggle_case() {
        if (pos < len) {
            // The character functions are undefined for negative values, so characters above 127
            // have to go through unsigned char.
            const unsigned char c = static_cast<unsigned char>(buf[static_cast<size_t>(pos)]);
            if (std::isalpha(c)) {
                buf[static_cast<size_t>(pos)] = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
                set_changed(true);
            }
        }
        // Steps on over non-letters too, so repeated presses run along the text; past the end
        // right() sounds the tone.
        right();
    }

    // Keeps the cursor inside the visible window; it may stand on the cell
    // just after the field when it is one past the last character.
    void follow_cursor() {
        // With width 10 and length 30, moving to 15 from scroll 0 gives scroll 6, the cursor on
        // the last cell. At 30 the scroll becomes 20, which puts the cursor on the cell after the
        // field.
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
        // A field that reaches the right edge of the screen has no cell after it, so the cursor
        // stays on the last column.
        if (c.col > platform::kCols) c.col = platform::kCols;
        c.visible = true;
        set_cursor_shape();
    }
};

// The keys that edit the text or move the cursor, each by its step.
struct EditKey {
    uint16_t code;
    void (Editor::*step)();
};
constexpr EditKey kEditKeys[] = {
    {key::Left, &Editor::left},
    {key::Right, &Editor::right},
    {key::Home, &Editor::home},
    {key::End, &Editor::end_key},
    {key::Tab, &Editor::tab},
    {key::ShiftTab, &Editor::shift_tab},
    {key::Backspace, &Editor::backspace},
    {key::Del, &Editor::del},
    {key::PadPlus, &Editor::pad_plus},
    {key::PadMinus, &Editor::pad_minus},
    {key::PadStar, &Editor::pad_star},
    {key::Ins, &Editor::switch_insert_mode},
    {key::CtrlHome, &Editor::erase_all},
    {key::CtrlEnd, &Editor::erase_to_end},
    {key::CtrlBackslash, &Editor::toggle_case},
};

// Acts on a key. Returns true with *m set when the key leaves the field:
// Enter and Down forward, Up backward with the typing undone, Esc backward
// once there is no typing left to undo (else it undoes it). A character
// types itself; any other key sounds the error tone.
bool act(Editor& e, uint16_t k, Move* m) {
    switch (k) {
    case key::Enter:
    case key::Down:
        *m = Move::kForward;
        return true;
    case key::Esc:
        if (!changed()) {
            *m = Move::kBackward;
            return true;
        }
        e.buf = e.original;
        set_changed(false);
        e.pos = 0;
        return false;
    case key::Up:
        e.buf = e.original;
        *m = Move::kBackward;
        return true;
    default:
        break;
    }
    for (const EditKey& ek : kEditKeys) {
        if (ek.code == k) {
            (e.*ek.step)();
            return false;
        }
    }
    if (k >= 1 && k <= 255) {
        e.type(static_cast<uint8_t>(k));
    } else {
        error_tone();
    }
    return false;
}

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
        done = act(e, entry_key(kTextKeys), &result);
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
