// Moving values between fields and their variables: show, store, erase.
#include <cstring>

#include "screen/editors.h"
#include "screen/entry.h"

namespace vm::screen {

namespace {

// The range of fields an operation covers: both omitted, all fields; only
// the first given, that field alone; only the last given, 1 to last.
// Numbers are clamped to the screen's fields; false when nothing is covered.
bool field_range(const OpenScreen& s, Arg first, Arg last, int* lo, int* hi) {
    const int count = static_cast<int>(s.fields.size());
    if (count == 0) return false;
    if (!first && !last) {
        *lo = 1;
        *hi = count;
    } else if (first && !last) {
        *lo = *hi = *first;
    } else {
        *lo = first.value_or(1);
        *hi = *last;
    }
    if (*lo < 1) *lo = 1;
    if (*hi > count) *hi = count;
    return *lo <= *hi;
}

}  // namespace

void paint_entry_text(const OpenField& f, int scroll, uint8_t attr) {
    for (int i = 0; i < f.width; ++i) {
        const size_t at = static_cast<size_t>(scroll + i);
        const uint8_t ch = at < f.text.size() ? static_cast<uint8_t>(f.text[at]) : ' ';
        put_cell(f.row, f.col + i, ch, attr);
    }
}

void show_fields(Arg first, Arg last) {
    OpenScreen* s = current_screen();
    int lo = 0, hi = 0;
    if (s == nullptr || !field_range(*s, first, last, &lo, &hi)) return;
    for (int n = lo; n <= hi; ++n) {
        OpenField& f = s->fields[static_cast<size_t>(n - 1)];
        if (f.kind != FieldKind::kEntry || f.var == nullptr) continue;
        // A text picture shows the variable as it is, cut or padded to the
        // field's text length.
        f.text.assign(f.var, static_cast<size_t>(f.var_len));
        paint_entry_text(f, 0, f.normal);
    }
}

void store_fields(Arg first, Arg last) {
    OpenScreen* s = current_screen();
    int lo = 0, hi = 0;
    if (s == nullptr || !field_range(*s, first, last, &lo, &hi)) return;
    for (int n = lo; n <= hi; ++n) {
        OpenField& f = s->fields[static_cast<size_t>(n - 1)];
        if (f.kind != FieldKind::kEntry || f.var == nullptr) continue;
        std::string t = f.text;
        t.resize(static_cast<size_t>(f.var_len), ' ');
        std::memcpy(f.var, t.data(), t.size());
    }
}

void erase_fields(Arg first, Arg last) {
    OpenScreen* s = current_screen();
    int lo = 0, hi = 0;
    if (s == nullptr || !field_range(*s, first, last, &lo, &hi)) return;
    for (int n = lo; n <= hi; ++n) {
        OpenField& f = s->fields[static_cast<size_t>(n - 1)];
        if (f.kind != FieldKind::kEntry) continue;  // only entry fields hold screen text here
        f.text.assign(static_cast<size_t>(f.var_len), ' ');
        paint_entry_text(f, 0, f.normal);
        if (f.var != nullptr) std::memset(f.var, ' ', static_cast<size_t>(f.var_len));
    }
}

}  // namespace vm::screen
