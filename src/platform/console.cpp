/*
 * Keeps the pointer to the run's console, which is borrowed and not freed here, along with two of
 * the console's plainer helpers.
 */
#include "platform/console.h"

#include <cstdio>

namespace vm::platform {

namespace {
Console* g_console = nullptr;
}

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

// Needs set_console first; has_console tells whether a console is set.
Console& console() { return *g_console; }
void set_console(Console* c) { g_console = c; }
bool has_console() { return g_console != nullptr; }

}  // namespace vm::platform
