// Centring a text in a width, as the loan form centres its message line.
#pragma once

#include <string>
#include <string_view>

namespace vm::app {

// The text padded or cut to width w (1 to 255), then, unless it is all spaces,
// moved so that (w - l + 1) / 2 spaces stand before its l characters (up to
// the last non-space) and the rest after.
std::string centred(std::string_view text, int w);

}  // namespace vm::app
