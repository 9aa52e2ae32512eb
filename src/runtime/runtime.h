// The runtime frame as the procedures see it: the text of an error code, the
// stop operation with its "Program Stop" prompt, and the end of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm::runtime {

// Text of the current error code (empty for 0), and of any code.
std::string error_text();
std::string error_text(uint16_t code);

// The stop operation: "NO REASON GIVEN" without a text, else the text in
// apostrophes; the user ends the run (exit code 0) or goes on.
void stop(std::optional<std::string_view> text = std::nullopt);

// The end of the run, on every way out: files closed, an unconfirmed halt
// shown again and waited for, the cursor to row 25 column 1, everything taken
// over at start-up given back, the closing note (why the run ended) printed
// on standard error, then exit with the code.
[[noreturn]] void end_run(int code);

}  // namespace vm::runtime
