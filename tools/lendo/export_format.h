// How loans are written out: CSV (RFC 4180, with a header row) or JSON (one
// object a line), their text converted from code page 437 to UTF-8 with
// trailing blanks removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/loan.h"

namespace lendo {

enum class Format { kCsv, kJson };

// A JSON string: quotes around, and \" \\ \n \r \t \uXXXX escapes for the
// quote, the backslash and the control characters U+0000-U+001F and U+007F;
// everything else as it is (UTF-8 passes through).
std::string json_string(std::string_view utf8);

// What comes before the first loan (the CSV header row; nothing for JSON).
// lf: CSV lines end in LF alone instead of CRLF.
std::string loans_header(Format format, bool lf);

// One loan's line appended to out: its fields converted from code page 437
// to UTF-8, trailing blanks removed, each written straight into out as
// csv_field and json_string would write it.
void append_loan_line(std::string& out, uint32_t record, const vm::data::LoanRecord& r, Format format, bool lf);

// Parses "csv" or "json".
bool parse_format(const std::string& name, Format& format);

}  // namespace lendo
