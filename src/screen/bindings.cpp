/*
 * Keeps two lists in the shared screen state, one of text buffers and one of row-number bytes,
 * each searched by name from the front. The program fills them through the bind functions, and the
 * lookups hand back the stored pointers, so the variables stay the program's own. The check walks
 * a definition's elements in order, resolves each name through those same lookups and reports the
 * first that fails.
 */
#include "screen/bindings.h"

#include <string>
#include <vector>

#include "platform/failure.h"
#include "screen/state.h"

namespace vm::screen {

namespace {

std::vector<TextBinding>& text_bindings() { return state().bindings.text; }
std::vector<RowBinding>& row_bindings() { return state().bindings.row; }

// The row-number variable a table field follows: its own, else its group's.
const char* table_variable(const ScreenDef& def, const Element& e) {
    if (e.variable != nullptr) return e.variable;
    // A group is an index into the definition's elements; a negative or too large one counts as no
    // group.
    if (e.group < 0 || static_cast<size_t>(e.group) >= def.elements.size()) return nullptr;
    const Element& g = def.elements[static_cast<size_t>(e.group)];
    return g.kind == ElementKind::kRepeatGroup ? g.variable : nullptr;
}

// Builds a text such as: screen MAIN, field 2 (element 5): the row variable "N", which the program
// never bound. The field part is left out when field_number gives no positive number, and with a
// null name the text ends after `what`.
[[noreturn]] void unbound(const ScreenDef& def, size_t index, const char* what, const char* name) {
    std::string where = std::string("screen ") + def.name + ", ";
    const int field = field_number(def.elements, static_cast<int>(index));
    if (field > 0) where += "field " + std::to_string(field) + " (";
    where += "element " + std::to_string(index);
    if (field > 0) where += ")";
    std::string text = where + ": " + what;
    if (name != nullptr) text += std::string(" \"") + name + "\", which the program never bound";
    platform::internal_error(text);
}

}  // namespace

void bind_text_variable(const char* name, char* data, int length) {
    for (TextBinding& b : text_bindings()) {
        // Rebinding overwrites the entry in place, so a name occurs once and lookups can stop at
        // the first match.
        if (b.name == name) {
            b.data = data;
            b.length = length;
            return;
        }
    }
    text_bindings().push_back(TextBinding{name, data, length});
}

void bind_row_variable(const char* name, uint8_t* row) {
    for (RowBinding& b : row_bindings()) {
        if (b.name == name) {
            b.row = row;
            return;
        }
    }
    row_bindings().push_back(RowBinding{name, row});
}

char* text_variable(const char* name, int* length) {
    for (const TextBinding& b : text_bindings()) {
        if (b.name == name) {
            if (length != nullptr) *length = b.length;
            return b.data;
        }
    }
    if (length != nullptr) *length = 0;
    return nullptr;
}

uint8_t* row_variable(const char* name) {
    for (const RowBinding& b : row_bindings()) {
        if (b.name == name) return b.row;
    }
    return nullptr;
}

void check_bindings(const ScreenDef& def) {
    for (size_t i = 0; i < def.elements.size(); ++i) {
        const Element& e = def.elements[i];
        const bool field = e.kind == ElementKind::kField;
        if (field && e.field == FieldKind::kEntry) {
            if (e.variable == nullptr) unbound(def, i, "an entry field without a variable", nullptr);
            // The lookup returns the data pointer itself, so a name bound to a null pointer also
            // counts as unbound.
            if (text_variable(e.variable, nullptr) == nullptr) unbound(def, i, "the text variable", e.variable);
        } else if (field && e.field == FieldKind::kTable) {
            const char* name = table_variable(def, e);
            if (name == nullptr) unbound(def, i, "a table field without a row variable", nullptr);
            if (row_variable(name) == nullptr) unbound(def, i, "the row variable", name);
        } else if (e.variable != nullptr && row_variable(e.variable) == nullptr) {
            unbound(def, i, "the row variable", e.variable);
        }
    }
}

}  // namespace vm::screen
