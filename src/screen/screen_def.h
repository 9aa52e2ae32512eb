// Screen definitions as data: a window's size, colour, position and help
// topic, and its ordered list of elements (texts, box lines, paint areas,
// repeat groups, display texts, fields and menu items). Fields are numbered
// from 1 in the order they stand in the list; menu items and display texts
// are not fields. The queries below are constexpr, so a definition's user can
// check when the program is compiled that an element index or a field
// number means what it takes it for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vm::screen {

enum class ElementKind { kText, kBoxLine, kPaintArea, kRepeatGroup, kDisplayText, kField, kMenuItem };
enum class FieldKind { kPlaceholder, kEntry, kMenu, kTable, kPause };

// One element of a screen definition; rows and columns are relative to the
// window's top-left cell. Which members count depends on the kind.
struct Element {
    ElementKind kind;
    int row = 0;
    int col = 0;
    // Text, menu item text, pause prompt; for a box line its cells, where
    // character 0 marks a cell that is left untouched.
    std::string_view text{};
    uint8_t colour = 0;    // normal colour
    uint8_t selected = 0;  // selected colour; 0: the normal colour reversed, bright cleared
    int height = 0;        // paint area, table bar
    int width = 0;         // paint area, display text, table bar, entry variable width
    int group = -1;        // element index of the repeat group it is tied to
    int rows = 0;          // repeat group: repetitions and row step
    int row_step = 0;
    FieldKind field = FieldKind::kPlaceholder;
    const char* variable = nullptr;     // name of the bound variable ("TAP:BORROW", "TABLE_ROW")
    int picture = 0;                    // entry field: width of its text picture
    int items = 0;                      // menu field: number of menu items following it
    bool wrap = false;                  // menu and table fields: wrap-around
    bool backward_to_previous = false;  // backward movement goes to the field before it
};

struct ScreenDef {
    const char* name;
    int height;
    int width;
    uint8_t colour;
    std::optional<int> row;  // position when the definition gives one
    std::optional<int> col;
    const char* help;  // help topic
    std::span<const Element> elements;
};

// Whether element i of the list is of kind k.
constexpr bool element_is(std::span<const Element> elements, int i, ElementKind k) {
    return i >= 0 && static_cast<size_t>(i) < elements.size() && elements[static_cast<size_t>(i)].kind == k;
}

// The number of fields in the list.
constexpr int field_count(std::span<const Element> elements) {
    int n = 0;
    for (const Element& e : elements) {
        if (e.kind == ElementKind::kField) ++n;
    }
    return n;
}

// The number of the field element i is, or 0 when it is no field.
constexpr int field_number(std::span<const Element> elements, int i) {
    if (!element_is(elements, i, ElementKind::kField)) return 0;
    int n = 0;
    for (int k = 0; k <= i; ++k) {
        if (elements[static_cast<size_t>(k)].kind == ElementKind::kField) ++n;
    }
    return n;
}

// The element of field n (from 1), or nullptr when there is no field n.
constexpr const Element* field_element(std::span<const Element> elements, int n) {
    for (const Element& e : elements) {
        if (e.kind == ElementKind::kField && --n == 0) return &e;
    }
    return nullptr;
}

// Whether field n is of kind k.
constexpr bool field_is(std::span<const Element> elements, int n, FieldKind k) {
    const Element* e = field_element(elements, n);
    return e != nullptr && e->field == k;
}

// Whether field n is an entry field bound to the variable of this name.
constexpr bool field_edits(std::span<const Element> elements, int n, std::string_view variable) {
    const Element* e = field_element(elements, n);
    return e != nullptr && e->field == FieldKind::kEntry && e->variable != nullptr &&
           std::string_view(e->variable) == variable;
}

// The ties the engine follows by index hold: every element tied to a group
// names a repeat group, and every menu field is followed by as many menu
// items as it has.
constexpr bool ties_hold(std::span<const Element> elements) {
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        if (e.group != -1 && !element_is(elements, e.group, ElementKind::kRepeatGroup)) return false;
        if (e.kind != ElementKind::kField || e.field != FieldKind::kMenu) continue;
        int items = 0;
        for (size_t j = i + 1; j < elements.size(); ++j) {
            if (elements[j].kind == ElementKind::kMenuItem) ++items;
        }
        if (items < e.items) return false;
    }
    return true;
}

}  // namespace vm::screen
