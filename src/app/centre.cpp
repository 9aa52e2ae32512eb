/*
 * Cuts or pads first, so that only non-spaces within the width count, then rebuilds the line
 * around them.
 */
#include "app/centre.h"

namespace vm::app {

std::string centred(std::string_view text, int w) {
    std::string s(text.substr(0, static_cast<size_t>(w)));
    s.resize(static_cast<size_t>(w), ' ');
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return s;
    const size_t last = s.find_last_not_of(' ');
    const int l = static_cast<int>(last - first + 1);
    // An odd spare space goes in front: w 10 and l 3 give 4 before, 3 after.
    const int before = (w - l + 1) / 2;
    std::string out(static_cast<size_t>(before), ' ');
    out.append(s, first, static_cast<size_t>(l));
    out.resize(static_cast<size_t>(w), ' ');
    return out;
}

}  // namespace vm::app
