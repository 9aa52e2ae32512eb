/*
 * Holds the shared console pointer in state() and supplies the default text helpers.
 */
#include "platform/console.h"

#include <cstdio>

#include "platform/state.h"

namespace vm::platform {

std::string VideoMemory::row_text(int row) const {
    std::string s;
    s.reserve(kCols);
    for (int c = 1; c <= kCols; ++c) s.push_back(static_cast<char>(at(row, c).ch));
    return s;
}

void Console::print_error(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Needs set_console first; has_console tells whether a pointer is set, without dereferencing it.
Console& console() { return *state().console; }
void set_console(Console* c) { state().console = c; }
bool has_console() { return state().console != nullptr; }

}  // namespace vm::platform
