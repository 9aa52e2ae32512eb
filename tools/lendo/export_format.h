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

// A loan as exported.
struct LoanText {
    uint32_t record = 0;
    std::string borrower, tape, comment;  // UTF-8, trailing blanks removed
};
LoanText loan_text(uint32_t record, const vm::data::LoanRecord& r);

// A JSON string: quotes around, and \" \\ \n \r \t \uXXXX escapes for the
// quote, the backslash and the control characters U+0000-U+001F and U+007F;
// everything else as it is (UTF-8 passes through).
std::string json_string(std::string_view utf8);

// What comes before the first loan (the CSV header row; nothing for JSON),
// and one loan. lf: CSV lines end in LF alone instead of CRLF.
std::string loans_header(Format format, bool lf);
std::string loan_line(const LoanText& loan, Format format, bool lf);

// The same line as loan_line(loan_text(record, r), format, lf) gives,
// appended to out without a text of its own for each field (for the
// commands that write every loan).
void append_loan_line(std::string& out, uint32_t record, const vm::data::LoanRecord& r, Format format, bool lf);

// Parses "csv" or "json".
bool parse_format(const std::string& name, Format& format);

}  // namespace lendo
