// The halt: the runtime's handler for platform/failure.h's halt(). It shows
// the report in the "Program Halt" window, appends it to the dump file and
// ends the run with exit code 255. It never returns.
#pragma once

#include <cstdint>
#include <string_view>

namespace vm::runtime {

[[noreturn]] void halt_handler(uint16_t code, std::string_view subject);

}  // namespace vm::runtime
