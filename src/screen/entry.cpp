// Field entry: the ending keys, the key source, and the loop that moves from
// field to field of the current screen.
//
// Entered marks: a field is marked when entry reaches it; a placeholder, and
// a field left backward (unless tied to a repeat group), loses its mark;
// fields jumped over by start_next_entry_at lose theirs. Backward movement
// goes to the nearest earlier marked field, so it retraces the way entry
// came.
#include "screen/entry.h"

#include <optional>

#include "platform/failure.h"
#include "screen/editors.h"
#include "screen/keyboard.h"
#include "screen/settings.h"
#include "screen/state.h"

namespace vm::screen {

namespace {

constexpr uint16_t kNoOpenScreen = 58;
Entry& entry_state() { return state().entry; }

bool topic_blank(const std::string& t) { return t.find_first_not_of(' ') == std::string::npos; }

Move run_editor(OpenField& f) {
    switch (f.kind) {
    case FieldKind::kPlaceholder:
        f.entered = false;
        return Move::kForward;
    case FieldKind::kEntry:
        return edit_text(f);
    case FieldKind::kMenu:
        return edit_menu(f);
    case FieldKind::kTable: {
        bool unentered = false;
        const Move m = edit_table(f, &unentered);
        if (unentered) f.entered = false;
        return m;
    }
    case FieldKind::kPause:
        return edit_pause(f);
    }
    return Move::kForward;
}

}  // namespace

void clear_ending_keys() {
    for (KeyRange& k : entry_state().ending) k = KeyRange{};
}

void add_ending_key(uint16_t code) { add_ending_key(code, code); }

void add_ending_key(uint16_t a, uint16_t b) {
    const uint16_t low = a < b ? a : b;
    const uint16_t high = a < b ? b : a;
    if (low == 0) return;  // code 0 is no key; it would also mark the slot free
    for (KeyRange& k : entry_state().ending) {
        if (k.low == 0) {
            k.low = low;
            k.high = high;
            return;
        }
    }
}

bool is_ending_key(uint16_t code) {
    for (const KeyRange& k : entry_state().ending) {
        if (k.low != 0 && code >= k.low && code <= k.high) return true;
    }
    return false;
}

uint16_t entry_key(KeyUse use) {
    if (is_ending_key(kRepaintKey)) use.every_key = true;
    for (;;) {
        uint16_t k = read_key(use);
        Entry& e = entry_state();
        if ((k == key::F1 || k == key::ShiftF1) && !topic_blank(current_help_topic()) && e.help != nullptr) {
            const Position p = current_position();
            k = e.help(current_help_topic(), p.row, p.col, p.width);
            if (k == 0) continue;
            set_last_key(k);
        }
        e.ended = is_ending_key(k);
        return e.ended ? key::Enter : k;
    }
}

bool last_key_was_ending() { return entry_state().ended; }

void set_help_hook(HelpHook h) { entry_state().help = h; }
HelpHook help_hook() { return entry_state().help; }

void run_field_entry() {
    OpenScreen* s = current_screen();
    if (s == nullptr) platform::halt(kNoOpenScreen, "FIELD ENTRY");
    const int n = static_cast<int>(s->fields.size());
    if (n == 0) {
        s->stopped_field = 0;
        return;
    }
    int cur = s->next_field;
    if (cur < 1 || cur > n) cur = n;
    for (;;) {
        OpenField& f = s->fields[static_cast<size_t>(cur - 1)];
        f.entered = true;
        set_current_help_topic(s->help);
        current_position() = Position{f.row, f.col, f.height, f.width};
        if (run_editor(f) == Move::kForward) {
            s->stopped_field = cur;
            s->next_field = cur < n ? cur + 1 : 0;
            return;
        }
        if (f.def == nullptr || f.def->group < 0) f.entered = false;
        int target = 0;
        if (f.backward_to_previous) {
            target = cur - 1;
        } else {
            for (int j = cur - 1; j >= 1 && target == 0; --j) {
                if (s->fields[static_cast<size_t>(j - 1)].entered) target = j;
            }
        }
        if (target < 1) {
            if (cur == 1) error_tone();
            target = 1;
        }
        cur = target;
    }
}

int field_stopped() {
    const OpenScreen* s = current_screen();
    return s != nullptr ? s->stopped_field : 0;
}

int chosen_item() { return entry_state().chosen; }
void set_chosen_item(int n) { entry_state().chosen = n; }
void set_changed(bool on) { entry_state().changed = on; }
bool changed() { return entry_state().changed; }

void start_next_entry_at(int n) {
    OpenScreen* s = current_screen();
    if (s == nullptr || s->fields.empty()) return;
    const int count = static_cast<int>(s->fields.size());
    if (n == 0) n = s->stopped_field;
    if (n > count) n = count;
    if (n < 1) n = 1;
    // Fields jumped over lose their entered mark.
    const int natural = s->next_field == 0 ? count + 1 : s->next_field;
    for (int k = natural; k < n; ++k) s->fields[static_cast<size_t>(k - 1)].entered = false;
    s->next_field = n;
}

bool insert_mode() { return entry_state().insert.value_or(screen_settings().insert_mode_start); }
void set_insert_mode(bool on) { entry_state().insert = on; }

}  // namespace vm::screen
