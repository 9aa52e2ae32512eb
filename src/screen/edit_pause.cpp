// The pause field: shows its prompt, waits for one key, puts back what the
// prompt covered.
#include "screen/editors.h"
#include "screen/entry.h"
#include "screen/keyboard.h"

namespace vm::screen {

Move edit_pause(OpenField& f) {
    const int width = static_cast<int>(f.text.size());
    platform::console().cursor().visible = false;
    const SavedArea under = save_area(f.row, f.col, width > 0 ? 1 : 0, width);
    put_text(f.row, f.col, f.text, f.normal);
    const uint16_t k = entry_key(kEveryKey);  // any key completes it, Ctrl-L too
    restore_area(under);
    return k == key::Esc || k == key::Up ? Move::kBackward : Move::kForward;
}

}  // namespace vm::screen
