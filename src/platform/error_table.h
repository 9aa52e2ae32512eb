// The error text table: one fixed text for each error code 0-60, the text
// raised with code 999, and the texts the halt report shows for codes and DOS
// errors outside the table. It sits beside the error codes (failure.h), so
// that every layer and tool can name a code; the runtime's error text
// operation (runtime.h) is built on it.
#pragma once

#include <cstdint>
#include <string>

namespace vm::platform {

// Codes 1-18 are the operating system's error numbers, 19-60 the runtime's.
constexpr uint16_t kLastDosErrorCode = 18;
constexpr uint16_t kLastErrorCode = 60;
constexpr uint16_t kOwnTextCode = 999;

constexpr const char* kUnknownErrorText = "UNKNOWN ERROR";
constexpr const char* kInternalErrorText = "** INTERNAL ERROR **";
constexpr const char* kUnknownDosErrorText = "UNKNOWN DOS ERROR";

// The table's text for 0..kLastErrorCode; nullptr for any other code.
const char* table_text(uint16_t code);

// The text of an error code: the table's text, the text kept with 999, or
// "UNKNOWN ERROR".
std::string error_code_text(uint16_t code);

// Text the halt report shows beside an error code: the table's text, the text
// kept with 999, or "** INTERNAL ERROR **".
std::string halt_code_text(uint16_t code);
// Text the halt report shows beside a DOS error: the table's text for 0..18,
// "UNKNOWN DOS ERROR" above.
std::string dos_error_text(uint16_t dos);

}  // namespace vm::platform
