/*
 * Writes a loan as a CSV record or as a JSON object on a line of its own. loan_text() first turns
 * the fixed-width fields of a record into UTF-8 strings, and loan_line() then formats them,
 * leaving the quoting to csv_record() or json_string().
 */
#include "export_format.h"

#include <cstdio>

#include "csv.h"
#include "platform/cp437.h"

namespace lendo {

namespace {

constexpr const char* kColumns[] = {"record", "borrower", "tape", "comment"};
constexpr unsigned char kDel = 0x7F;

std::string utf8_field(const char* field, size_t width) {
    return vm::platform::cp437_to_utf8(vm::data::field_text(field, width));
}

}  // namespace

LoanText loan_text(uint32_t record, const vm::data::LoanRecord& r) {
    return LoanText{record, utf8_field(r.borrow, sizeof r.borrow), utf8_field(r.tape, sizeof r.tape),
                    utf8_field(r.comment, sizeof r.comment)};
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    // The unsigned type matters: in a signed char the bytes of UTF-8 sequences are negative and
    // would pass the c < 0x20 test.
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == kDel) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string loans_header(Format format, bool lf) {
    if (format != Format::kCsv) return "";
    return csv_record({kColumns[0], kColumns[1], kColumns[2], kColumns[3]}, lf);
}

std::string loan_line(const LoanText& l, Format format, bool lf) {
    if (format == Format::kCsv) return csv_record({std::to_string(l.record), l.borrower, l.tape, l.comment}, lf);
    // The record number is a bare JSON number, and the line ends in LF whatever lf says.
    return "{\"record\":" + std::to_string(l.record) + ",\"borrower\":" + json_string(l.borrower) +
           ",\"tape\":" + json_string(l.tape) + ",\"comment\":" + json_string(l.comment) + "}\n";
}

// The names are matched exactly, in lower case; for another name format keeps its value.
bool parse_format(const std::string& name, Format& format) {
    if (name == "csv") {
        format = Format::kCsv;
    } else if (name == "json") {
        format = Format::kJson;
    } else {
        return false;
    }
    return true;
}

}  // namespace lendo
