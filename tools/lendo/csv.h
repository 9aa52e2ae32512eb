// CSV as RFC 4180 has it: fields separated by commas, a field holding a comma,
// a quote or a line break enclosed in double quotes with quotes doubled,
// records ending in CRLF (LF is accepted on input).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lendo {

std::string csv_field(std::string_view text);
std::string csv_record(const std::vector<std::string>& fields);

struct CsvRow {
    int line = 0;  // line on which the record starts
    std::vector<std::string> fields;
};

// Splits the whole input into records. A malformed record (a quote inside an
// unquoted field, text after a closing quote, an unclosed quote) is reported
// with its line and parsing stops there.
struct CsvResult {
    std::vector<CsvRow> rows;
    int error_line = 0;  // 0: no error
    std::string error;
};
CsvResult parse_csv(std::string_view input);

}  // namespace lendo
