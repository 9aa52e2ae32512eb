// The screen layer: the screen stack, placing and painting windows, the
// colour override and the painting operations the procedures call.
//
// Invariants:
// - The stack holds the open screens oldest first; the last one is current.
// - Each open screen holds the cells and cursor its window covered when it
//   opened; closing puts exactly those back, so screens close newest first.
// - Every colour stored in an open screen is already reduced by the
//   override and the monochrome mapping: it is written to video memory as is.
// - Every variable an open screen's definition names is bound: open_screen
//   checks the names before anything is saved or painted.
// - The area each screen saved is its window, cell for cell.
// - A whole-screen screen is only ever the oldest: opening one closes all.
// - Screens belong to procedures no deeper than the one running, the older
//   to the shallower or the same: a procedure's screens close when it ends.
// check_stack() tests the last three after every change of the stack, in
// the builds that check invariants.
#include "screen/screen.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/check.h"
#include "platform/failure.h"
#include "screen/keyboard.h"
#include "screen/menu_nav.h"
#include "screen/state.h"

namespace vm::screen {

using platform::console;
using platform::kCols;
using platform::kRows;

namespace {

constexpr uint16_t kInsufficientMemory = 8;
constexpr uint8_t kBrightBit = 0x08;

Screens& screens() { return state().screens; }

void check_stack() {
    if constexpr (!platform::kCheckInvariants) return;
    const Screens& all = screens();
    int owner = 0;
    for (size_t i = 0; i < all.stack.size(); ++i) {
        const OpenScreen& s = *all.stack[i];
        VM_ASSERT(s.saved.row == s.top && s.saved.col == s.left && s.saved.height == s.height &&
                  s.saved.width == s.width);
        VM_ASSERT(s.saved.cells.size() == static_cast<size_t>(s.height) * static_cast<size_t>(s.width));
        VM_ASSERT(i == 0 || s.def->height != 0);
        VM_ASSERT(s.owner >= owner && s.owner <= all.procedure_depth);
        owner = s.owner;
    }
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Top-left corner of a window of `rows` by `cols` placed from an area: the
// area's row, its column and its width. Below the area when the window fits
// there, else centred when it would not fit above either, else ending just
// above the area; to the right of the area when it fits, else centred when
// it would not fit ending at the area's column, else ending at that column.
void place_window(int area_row, int area_col, int area_width, int rows, int cols, int* top, int* left) {
    if (kRows - area_row >= rows) {
        *top = area_row + 1;
    } else if (rows > area_row - 1) {
        *top = (kRows - rows) / 2 + 1;
    } else {
        *top = area_row - rows;
    }
    const int col = clamp(area_col, 1, kCols);
    if (kCols + 1 - col - area_width >= cols) {
        *left = col + area_width;
    } else if (cols > col) {
        *left = (kCols - cols) / 2 + 1;
    } else {
        *left = col - cols + 1;
    }
}

uint8_t colour_for(uint8_t c) {
    const Screens& all = screens();
    return display_attr(all.override_on ? all.override_attr : c);
}

uint8_t selected_for(uint8_t normal_unmapped, uint8_t own_selected, uint8_t normal_mapped) {
    const Screens& all = screens();
    uint8_t sel;
    if (all.override_on) {
        sel = reverse_attr(all.override_attr);
    } else if (own_selected != 0) {
        sel = own_selected;
    } else {
        sel = static_cast<uint8_t>(reverse_attr(normal_unmapped) & ~kBrightBit);
    }
    return visible_selected(normal_mapped, sel);
}

const Element* group_of(const ScreenDef& def, const Element& e) {
    if (e.group < 0 || static_cast<size_t>(e.group) >= def.elements.size()) return nullptr;
    const Element& g = def.elements[static_cast<size_t>(e.group)];
    return g.kind == ElementKind::kRepeatGroup ? &g : nullptr;
}

int repetitions(const ScreenDef& def, const Element& e) {
    const Element* g = group_of(def, e);
    return g != nullptr && g->rows > 0 ? g->rows : 1;
}

// The repetition a group's row-number variable selects; 0 when it is out of
// range or there is none.
int selected_repetition(const ScreenDef& def, const Element& e) {
    const Element* g = group_of(def, e);
    if (g == nullptr) return 1;
    const char* name = g->variable != nullptr ? g->variable : e.variable;
    const uint8_t* row = name != nullptr ? row_variable(name) : nullptr;
    if (row == nullptr || *row < 1 || *row > repetitions(def, e)) return 0;
    return *row;
}

void paint_line(int row, int col, std::string_view cells, uint8_t attr) {
    for (size_t i = 0; i < cells.size(); ++i) {
        const uint8_t ch = static_cast<uint8_t>(cells[i]);
        if (ch != 0) put_cell(row, col + static_cast<int>(i), ch, attr);
    }
}

std::string padded(std::string_view text, int width) {
    std::string s(text.substr(0, static_cast<size_t>(std::max(width, 0))));
    s.resize(static_cast<size_t>(std::max(width, 0)), ' ');
    return s;
}

// First pass: the field list, the menus and the paint areas.
void build_fields(OpenScreen& s) {
    const ScreenDef& def = *s.def;
    const auto& els = def.elements;
    s.display_slot.assign(els.size(), -1);
    for (size_t i = 0; i < els.size(); ++i) {
        const Element& e = els[i];
        const int row = s.top + e.row - 1;
        const int col = s.left + e.col - 1;
        if (e.kind == ElementKind::kPaintArea) {
            fill(row, col, e.height, e.width, ' ', colour_for(e.colour));
            continue;
        }
        if (e.kind == ElementKind::kDisplayText) {
            s.display_slot[i] = static_cast<int>(s.display_values.size());
            for (int k = 0; k < repetitions(def, e); ++k)
                s.display_values.emplace_back(static_cast<size_t>(e.width), ' ');
            continue;
        }
        if (e.kind != ElementKind::kField) continue;
        OpenField f;
        f.number = static_cast<int>(s.fields.size()) + 1;
        f.kind = e.field;
        f.def = &e;
        f.row = row;
        f.col = col;
        f.wrap = e.wrap;
        f.backward_to_previous = e.backward_to_previous;
        switch (e.field) {
        case FieldKind::kPlaceholder:
        case FieldKind::kMenu:
            break;
        case FieldKind::kEntry:
            // Bound: open_screen checked every name first.
            f.var = text_variable(e.variable, &f.var_len);
            f.height = 1;
            f.width = e.picture > 0 ? std::min(e.picture, f.var_len) : f.var_len;
            f.text = std::string(f.var, static_cast<size_t>(f.var_len));
            break;
        case FieldKind::kTable: {
            const Element* g = group_of(def, e);
            f.rows = g != nullptr ? g->rows : 1;
            f.row_step = g != nullptr ? g->row_step : 1;
            const char* name = e.variable != nullptr ? e.variable : (g != nullptr ? g->variable : nullptr);
            f.row_var = name != nullptr ? row_variable(name) : nullptr;
            f.height = e.height > 0 ? e.height : 1;
            f.width = e.width;
            break;
        }
        case FieldKind::kPause:
            f.text = std::string(e.text);
            f.height = e.text.empty() ? 0 : 1;
            f.width = static_cast<int>(e.text.size());
            break;
        }
        if (e.field == FieldKind::kMenu) {
            for (size_t j = i + 1, n = 0; j < els.size() && n < static_cast<size_t>(e.items); ++j) {
                const Element& it = els[j];
                if (it.kind != ElementKind::kMenuItem) continue;
                MenuItemState m;
                m.row = s.top + it.row - 1;
                m.col = s.left + it.col - 1;
                m.text = std::string(it.text);
                f.items.push_back(m);
                ++n;
            }
            compute_menu_neighbours(f.items, e.wrap);
        }
        s.fields.push_back(std::move(f));
    }
}

// Second pass: the normal colour of every element, the selected colours.
void work_out_colours(OpenScreen& s) {
    const auto& els = s.def->elements;
    s.element_colour.assign(els.size(), s.colour);
    for (size_t i = 0; i < els.size(); ++i) {
        const Element& e = els[i];
        uint8_t c;
        if (e.kind == ElementKind::kField && e.colour == 0) {
            // A field without a colour of its own takes what is under it.
            const int row = clamp(s.top + e.row - 1, 1, kRows);
            const int col = clamp(s.left + e.col - 1, 1, kCols);
            c = screens().override_on ? colour_for(0) : console().video().at(row, col).attr;
        } else {
            c = colour_for(e.colour);
        }
        s.element_colour[i] = c;
    }
    for (OpenField& f : s.fields) {
        const size_t idx = static_cast<size_t>(f.def - els.data());
        f.normal = s.element_colour[idx];
        f.selected = selected_for(f.def->colour, f.def->selected, f.normal);
        if (f.kind != FieldKind::kMenu) continue;
        // The items are the menu items following the field, in order.
        size_t j = idx + 1;
        for (MenuItemState& m : f.items) {
            while (j < els.size() && els[j].kind != ElementKind::kMenuItem) ++j;
            if (j >= els.size()) break;
            m.normal = s.element_colour[j];
            m.selected = selected_for(els[j].colour, els[j].selected, m.normal);
            ++j;
        }
    }
}

// Third pass: texts, box lines, menu items, display text and entry colours.
void paint_elements(OpenScreen& s) {
    const ScreenDef& def = *s.def;
    const auto& els = def.elements;
    for (size_t i = 0; i < els.size(); ++i) {
        const Element& e = els[i];
        const uint8_t c = s.element_colour[i];
        const int col = s.left + e.col - 1;
        for (int k = 1; k <= repetitions(def, e); ++k) {
            const int row = element_row(s, e, k);
            switch (e.kind) {
            case ElementKind::kText:
            case ElementKind::kMenuItem:
                put_text(row, col, e.text, c);
                break;
            case ElementKind::kBoxLine:
                paint_line(row, col, e.text, c);
                break;
            case ElementKind::kDisplayText:
                set_attr(row, col, e.width, c);
                break;
            case ElementKind::kField:
                if (e.field == FieldKind::kEntry) {
                    const OpenField* f = nullptr;
                    for (const OpenField& of : s.fields) {
                        if (of.def == &e) f = &of;
                    }
                    set_attr(row, col, f != nullptr ? f->width : e.width, c);
                }
                break;
            case ElementKind::kPaintArea:
            case ElementKind::kRepeatGroup:
                break;
            }
        }
    }
}

}  // namespace

uint8_t visible_selected(uint8_t normal, uint8_t selected) {
    const uint8_t sel = display_attr(selected);
    if (console().monochrome() && sel == normal) return reverse_attr(normal);
    return sel;
}

int element_row(const OpenScreen& s, const Element& e, int rep) {
    const Element* g = group_of(*s.def, e);
    const int step = g != nullptr ? g->row_step : 0;
    return s.top + e.row - 1 + (rep - 1) * step;
}

void open_screen(const ScreenDef& def) {
    check_bindings(def);
    Screens& all = screens();
    if (def.height == 0) {
        while (!all.stack.empty()) close_top_screen();
    }
    std::unique_ptr<OpenScreen> s(new (std::nothrow) OpenScreen);
    if (s == nullptr) platform::halt(kInsufficientMemory, def.name);
    s->def = &def;
    s->owner = all.procedure_depth;
    if (def.height == 0) {
        s->top = 1;
        s->left = 1;
        s->height = kRows;
        s->width = kCols;
    } else {
        s->height = std::min(def.height, kRows);
        s->width = std::min(def.width, kCols);
        if (def.row.has_value() && def.col.has_value()) {
            place_window(*def.row - 1, *def.col, 0, s->height, s->width, &s->top, &s->left);
        } else {
            const Position& p = all.position;
            place_window(p.row, p.col, p.width, s->height, s->width, &s->top, &s->left);
        }
    }
    s->colour = colour_for(def.colour);
    s->help = def.help != nullptr ? def.help : "";
    try {
        s->saved = save_area(s->top, s->left, s->height, s->width);
        fill(s->top, s->left, s->height, s->width, ' ', s->colour);
        all.help = s->help;
        build_fields(*s);
        work_out_colours(*s);
        paint_elements(*s);
        all.stack.push_back(std::move(s));
    } catch (const std::bad_alloc&) {
        platform::halt(kInsufficientMemory, def.name);
    }
    OpenScreen& top = *all.stack.back();
    top.next_field = 1;
    top.stopped_field = 0;
    set_last_key(0);
    check_stack();
}

void close_top_screen() {
    Screens& all = screens();
    if (all.stack.empty()) return;
    restore_area(all.stack.back()->saved);
    all.stack.pop_back();
    check_stack();
    // The screen beneath brings its help topic back; none is left without one.
    if (all.stack.empty()) {
        all.help.clear();
    } else {
        all.help = all.stack.back()->help;
    }
}

OpenScreen* current_screen() {
    const Screens& all = screens();
    return all.stack.empty() ? nullptr : all.stack.back().get();
}
size_t screen_depth() { return screens().stack.size(); }

ProcedureScreens::ProcedureScreens() : depth_(screens().stack.size()) { ++screens().procedure_depth; }

ProcedureScreens::~ProcedureScreens() {
    while (screens().stack.size() > depth_) close_top_screen();
    --screens().procedure_depth;
    check_stack();
}

void set_colour_override(Arg foreground, Arg background, Arg border) {
    if (border.has_value()) console().set_border(static_cast<uint8_t>(*border & 15));
    if (!foreground && !background) {
        if (!border) screens().override_on = false;
        return;
    }
    const int fg = foreground.value_or(7);
    const int bg = background.value_or(0);
    Screens& all = screens();
    all.override_attr = static_cast<uint8_t>((fg & 15) | ((fg & 16) ? 0x80 : 0) | ((bg & 7) << 4));
    all.override_on = true;
}

bool colour_override_on() { return screens().override_on; }
uint8_t colour_override_attr() { return screens().override_attr; }

namespace {

// An area as blanking and scrolling take it: omitted row or column is 1,
// omitted height or width reaches the edge, everything clamped to the screen.
Position area_of(Arg row, Arg col, Arg height, Arg width) {
    Position a;
    a.row = clamp(row.value_or(1), 1, kRows);
    a.col = clamp(col.value_or(1), 1, kCols);
    a.height = height ? clamp(*height, 0, kRows + 1 - a.row) : kRows + 1 - a.row;
    a.width = width ? clamp(*width, 0, kCols + 1 - a.col) : kCols + 1 - a.col;
    return a;
}

void blank_row(int row, int col, int width) {
    const Screens& all = screens();
    for (int c = col; c < col + width; ++c) {
        platform::Cell& cell = console().video().at(row, c);
        cell.ch = ' ';
        if (all.override_on) cell.attr = display_attr(all.override_attr);
    }
}

}  // namespace

void blank(Arg row, Arg col, Arg height, Arg width) {
    const Position a = area_of(row, col, height, width);
    for (int r = a.row; r < a.row + a.height; ++r) blank_row(r, a.col, a.width);
    screens().position = a;
}

void place_cursor(Arg row, Arg col) {
    platform::Cursor& cur = console().cursor();
    if (!row || !col) {
        cur.visible = false;
        return;
    }
    cur.row = clamp(*row, 1, kRows);
    cur.col = clamp(*col, 1, kCols);
    cur.visible = true;
}

void scroll(Arg row, Arg col, Arg height, Arg width, Arg count) {
    const Position a = area_of(row, col, height, width);
    int n = count.value_or(1);
    if (n == 0 || n > kRows || n < -kRows) n = 1;
    platform::VideoMemory& v = console().video();
    const int rows = std::min(n > 0 ? n : -n, a.height);
    if (n > 0) {
        for (int r = a.row; r < a.row + a.height - rows; ++r) {
            for (int c = a.col; c < a.col + a.width; ++c) v.at(r, c).ch = v.at(r + rows, c).ch;
        }
        for (int r = a.row + a.height - rows; r < a.row + a.height; ++r) blank_row(r, a.col, a.width);
    } else {
        for (int r = a.row + a.height - 1; r >= a.row + rows; --r) {
            for (int c = a.col; c < a.col + a.width; ++c) v.at(r, c).ch = v.at(r - rows, c).ch;
        }
        for (int r = a.row; r < a.row + rows; ++r) blank_row(r, a.col, a.width);
    }
    screens().position = a;
}

namespace {

void assign_on(OpenScreen& s, int element, std::string_view text) {
    const auto& els = s.def->elements;
    if (element < 0 || static_cast<size_t>(element) >= els.size()) return;
    const Element& e = els[static_cast<size_t>(element)];
    if (e.kind != ElementKind::kDisplayText || s.display_slot.size() != els.size()) return;
    // A repetition out of the group's range addresses no row: nothing is
    // stored or painted rather than a row outside the table.
    const int rep = selected_repetition(*s.def, e);
    if (rep == 0) return;
    std::string& value = s.display_values[static_cast<size_t>(s.display_slot[static_cast<size_t>(element)] + rep - 1)];
    value = padded(text, e.width);
    if (&s != current_screen()) return;
    paint_line(element_row(s, e, rep), s.left + e.col - 1, value, s.element_colour[static_cast<size_t>(element)]);
}

}  // namespace

void assign_display_text(int element, std::string_view text) {
    OpenScreen* s = current_screen();
    if (s != nullptr) assign_on(*s, element, text);
}

void assign_display_text(const ScreenDef& def, int element, std::string_view text) {
    const Screens& all = screens();
    for (auto it = all.stack.rbegin(); it != all.stack.rend(); ++it) {
        if ((*it)->def == &def) {
            assign_on(**it, element, text);
            return;
        }
    }
}

std::string display_text_value(const OpenScreen& s, int element, int rep) {
    if (element < 0 || static_cast<size_t>(element) >= s.display_slot.size()) return {};
    const int slot = s.display_slot[static_cast<size_t>(element)];
    if (slot < 0 || rep < 1 || rep > repetitions(*s.def, s.def->elements[static_cast<size_t>(element)])) return {};
    return s.display_values[static_cast<size_t>(slot + rep - 1)];
}

namespace {

// The field a geometry question is about, or nullptr.
const OpenField* geometry_field(int n) {
    const OpenScreen* s = current_screen();
    if (s == nullptr) return nullptr;
    if (n == 0) n = s->stopped_field;
    if (n < 1 || static_cast<size_t>(n) > s->fields.size()) return nullptr;
    return &s->fields[static_cast<size_t>(n - 1)];
}

int table_row_of(const OpenField& f) {
    int k = f.row_var != nullptr ? *f.row_var : 1;
    if (k < 1 || k > f.rows) k = 1;
    return f.row + (k - 1) * f.row_step;
}

}  // namespace

int field_row(int n) {
    if (current_screen() == nullptr) return screens().position.row;
    const OpenField* f = geometry_field(n);
    if (f == nullptr) return 0;
    return f->kind == FieldKind::kTable ? table_row_of(*f) : f->row;
}

int field_col(int n) {
    if (current_screen() == nullptr) return screens().position.col;
    const OpenField* f = geometry_field(n);
    return f != nullptr ? f->col : 0;
}

int field_height(int n) {
    if (current_screen() == nullptr) return screens().position.height;
    const OpenField* f = geometry_field(n);
    if (f == nullptr) return 0;
    return f->kind == FieldKind::kTable ? 1 : f->height;
}

int field_width(int n) {
    if (current_screen() == nullptr) return screens().position.width;
    const OpenField* f = geometry_field(n);
    return f != nullptr ? f->width : 0;
}

int number_of_fields() {
    const OpenScreen* s = current_screen();
    return s != nullptr ? static_cast<int>(s->fields.size()) : 0;
}

Position& current_position() { return screens().position; }

const std::string& current_help_topic() { return screens().help; }
void set_current_help_topic(std::string_view topic) { screens().help = std::string(topic); }

}  // namespace vm::screen
