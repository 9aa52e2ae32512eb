// The runtime's error text operation, on the table beside the error codes.
#include "platform/error_table.h"
#include "platform/failure.h"
#include "runtime/runtime.h"

namespace vm::runtime {

std::string error_text(uint16_t code) { return platform::error_code_text(code); }

std::string error_text() { return error_text(platform::error_code()); }

}  // namespace vm::runtime
