/*
 * Writes loans as CSV or JSON lines. The caller puts the text of loans_header first and then calls
 * append_loan_line for each loan, which adds to the same string without clearing it. Fields are
 * fixed-width and blank-padded; text_length finds where their text ends, and append_csv or
 * append_json converts and quotes it.
 */
#include "export_format.h"

#include <cstdio>

#include "csv.h"
#include "platform/cp437.h"

namespace lendo {

namespace {

// The order must match the order in which append_loan_line writes the CSV fields. The JSON names
// are spelled out there separately.
constexpr const char* kColumns[] = {"record", "borrower", "tape", "comment"};
constexpr unsigned char kDel = 0x7F;

}  // namespace

std::string json_string(std::string_view s) {
    std::string out = "\"";
    // Unsigned, since a UTF-8 byte of 0x80 or more taken as a negative char would pass the test
    // below 0x20 and be escaped.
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

namespace {

// The field's bytes with trailing blanks removed.
size_t text_length(const char* field, size_t width) {
    while (width > 0 && field[width - 1] == ' ') --width;
    // A field of blanks gives 0 and is written as empty text.
    return width;
}

// Code page 437 to UTF-8, as cp437_to_utf8 converts: ASCII text as it is.
void append_utf8(std::string& out, const char* field, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        if (c >= ' ' && c < kDel) out += static_cast<char>(c);
        else out += vm::platform::cp437_utf8(c);
    }
}

// A CSV field as csv_field writes it: quoted when its text holds a comma, a
// quote or a line break (a glyph's UTF-8 bytes are never one of those).
void append_csv(std::string& out, const char* field, size_t width) {
    const size_t n = text_length(field, width);
    bool quoted = false;
    // CR and LF are not tested for, because append_utf8 hands such bytes to cp437_utf8 instead of
    // copying them.
    for (size_t i = 0; i < n && !quoted; ++i) quoted = field[i] == ',' || field[i] == '"';
    if (!quoted) {
        append_utf8(out, field, n);
        return;
    }
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        if (field[i] == '"') out += '"';
        append_utf8(out, field + i, 1);
    }
    out += '"';
}

void append_json(std::string& out, const char* field, size_t width) {
    const size_t n = text_length(field, width);
    bool plain = true;
    // Plain ASCII is the same in both encodings and needs no escape, so it is copied whole. Other
    // text is converted first and escaped after, as json_string expects UTF-8.
    for (size_t i = 0; i < n && plain; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        plain = c >= ' ' && c < kDel && c != '"' && c != '\\';
    }
    if (plain) {
        out += '"';
        out.append(field, n);
        out += '"';
        return;
    }
    std::string utf8;
    append_utf8(utf8, field, n);
    out += json_string(utf8);
}

void append_number(std::string& out, uint32_t v) {
    char buf[16];
    size_t n = 0;
    // Digits come lowest first, so 305 is stored as 5, 0, 3 and written out backwards. Testing
    // after the first round makes 0 come out as "0".
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out += buf[--n];
}

}  // namespace

void append_loan_line(std::string& out, uint32_t record, const vm::data::LoanRecord& r, Format format, bool lf) {
    if (format == Format::kCsv) {
        append_number(out, record);
        out += ',';
        append_csv(out, r.borrow, sizeof r.borrow);
        out += ',';
        append_csv(out, r.tape, sizeof r.tape);
        out += ',';
        append_csv(out, r.comment, sizeof r.comment);
        out += lf ? "\n" : "\r\n";
        return;
    }
    out += "{\"record\":";
    append_number(out, record);
    out += ",\"borrower\":";
    append_json(out, r.borrow, sizeof r.borrow);
    out += ",\"tape\":";
    append_json(out, r.tape, sizeof r.tape);
    out += ",\"comment\":";
    append_json(out, r.comment, sizeof r.comment);
    // JSON lines end in LF whatever lf says.
    out += "}\n";
}

bool parse_format(const std::string& name, Format& format) {
    if (name == "csv") {
        format = Format::kCsv;
    } else if (name == "json") {
        format = Format::kJson;
    } else {
        // An unknown name, "CSV" in capitals included, leaves format as it was.
        return false;
    }
    return true;
}

}  // namespace lendo
