/*
 * Turns the fields of an import row into a loan record, or into messages that say why it cannot be
 * one. read_header settles which field is which column, and check_row then reads each row through
 * that map: a field of plain ASCII is stored at once, any other is decoded, checked and converted
 * character by character. Both rely on one table of columns for the names, and check_row also
 * takes the widths and the blank rule from it. No state is kept between calls, so the map must be
 * passed with each row.
 */
#include "import_rows.h"

#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

namespace lendo {

namespace {

using vm::data::LoanRecord;

struct ColumnInfo {
    Column column;
    const char* name;
    size_t width;   // 0: not stored
    bool required;  // must not be blank
};

// info() indexes this table by the enumerator's value, so its rows must stand in the order of
// Column. A new column also needs a case in field_of and room in the seen array of read_header.
constexpr ColumnInfo kColumnInfo[] = {
    {Column::kRecord, "record", 0, false},
    {Column::kBorrower, "borrower", sizeof(LoanRecord::borrow), true},
    {Column::kTape, "tape", sizeof(LoanRecord::tape), true},
    {Column::kComment, "comment", sizeof(LoanRecord::comment), false},
};

const ColumnInfo& info(Column c) { return kColumnInfo[static_cast<int>(c)]; }

// Null for kRecord, which has no place in the record; check_row skips columns of width 0 before it
// asks.
char* field_of(LoanRecord& r, Column c) {
    switch (c) {
    case Column::kBorrower:
        return r.borrow;
    case Column::kTape:
        return r.tape;
    case Column::kComment:
        return r.comment;
    case Column::kRecord:
        break;
    }
    return nullptr;
}

// Strips U+0020 alone, not tabs, and lowers only A to Z, so " Tape " gives "tape" whatever the
// locale.
std::string trimmed_lower(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(' ');
    std::string out = s.substr(a, b - a + 1);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_control(char32_t c) { return c < 0x20 || c == 0x7F; }

// A field of printable ASCII alone, which code page 437 holds as it is, that
// passes every check: stored at once. False (nothing stored) for any other
// field, which the full checks then take, with their messages.
bool plain_field(const std::string& text, const ColumnInfo& col, char* field) {
    for (const char ch : text) {
        // char may be signed: without the cast a byte of 0x80 or more could be negative, and the
        // later comparisons would mislead.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E) return false;
    }
    // Trailing blanks do not count against the width, the same rule check_row applies to a
    // converted field.
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    if ((col.required && end == 0) || end > col.width) return false;
    vm::data::set_field(field, col.width, std::string_view(text.data(), end));
    return true;
}

std::string code_point(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// Characters shown only by their code point in messages: controls, and the
// invisible ones that would change how the terminal shows the rest.
bool shown_by_code_only(char32_t c) {
    // The first test takes in the C1 controls, U+0080-U+009F, which is_control does not cover.
    return c < 0xA0 || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           c == 0xFEFF;
}

// The euro sign gives "€" (U+20AC), a zero width space only U+200B.
std::string describe_char(char32_t c) {
    if (shown_by_code_only(c)) return code_point(c);
    std::string s = "\"";
    vm::platform::utf8_append(s, c);
    return s + "\" (" + code_point(c) + ")";
}

}  // namespace

std::string ColumnMap::names() const {
    std::string s;
    for (Column c : fields) {
        if (!s.empty()) s += ',';
        s += info(c).name;
    }
    return s;
}

// True means that the row is a header, not that it is a usable one: the caller must look at
// problem too. map changes only when every check has passed.
bool read_header(const CsvRow& row, ColumnMap& map, std::string& problem) {
    problem.clear();
    auto column_named = [](const std::string& name, Column& c) {
        for (const ColumnInfo& i : kColumnInfo) {
            if (name == i.name) {
                c = i.column;
                return true;
            }
        }
        return false;
    };
    Column first;
    // The first field alone decides. Past this point an unknown name is an error in a header, no
    // longer a sign of a data row.
    if (row.fields.empty() || !column_named(trimmed_lower(row.fields[0]), first)) return false;
    std::vector<Column> fields;
    bool seen[4] = {};
    for (const std::string& f : row.fields) {
        const std::string name = trimmed_lower(f);
        Column c;
        if (!column_named(name, c)) {
            problem = "the header row names an unknown column '" + f + "' (record, borrower, tape, comment)";
            return true;
        }
        if (seen[static_cast<int>(c)]) {
            problem = "the header row names the column '" + name + "' twice";
            return true;
        }
        seen[static_cast<int>(c)] = true;
        fields.push_back(c);
    }
    if (!seen[static_cast<int>(Column::kBorrower)] || !seen[static_cast<int>(Column::kTape)]) {
        problem = "the header row must name the borrower and tape columns";
        return true;
    }
    map.fields = fields;
    return true;
}

bool check_row(const CsvRow& row, const ColumnMap& map, LoanRecord& loan, std::vector<std::string>& problems) {
    // Blanks first, so that a column the map leaves out, or a field that fails its checks, is
    // blank in loan.
    std::memset(&loan, ' ', sizeof loan);
    if (row.fields.size() != map.fields.size()) {
        problems.push_back("malformed row: " + std::to_string(row.fields.size()) + " fields, expected " +
                           std::to_string(map.fields.size()) + " (" + map.names() + ")");
        return false;
    }
    // A bad field does not end the loop: the row's other fields are still checked, and each bad
    // one adds one message.
    bool ok = true;
    for (size_t i = 0; i < map.fields.size(); ++i) {
        const ColumnInfo& col = info(map.fields[i]);
        if (col.width == 0) continue;
        const std::string& text = row.fields[i];
        if (plain_field(text, col, field_of(loan, map.fields[i]))) continue;
        const std::string where = "column " + std::to_string(i + 1) + ": the " + col.name;

        // Decode once: every character, and whether any is more than a blank.
        std::vector<char32_t> chars;
        bool valid = true, blank = true;
        size_t at = 0;
        while (at < text.size()) {
            char32_t c = 0;
            size_t len = 0;
            if (vm::platform::utf8_decode(std::string_view(text).substr(at), c, len) != vm::platform::Utf8Status::kOk) {
                problems.push_back(where + " is not UTF-8 (at byte " + std::to_string(at + 1) + ")");
                valid = false;
                break;
            }
            chars.push_back(c);
            // A tab alone in a required field is thus reported as blank; in a comment it goes on
            // to the control character message below.
            if (c != ' ' && !is_control(c)) blank = false;
            at += len;
        }
        if (!valid) {
            ok = false;
            continue;
        }
        if (col.required && blank) {
            problems.push_back(where + " is blank");
            ok = false;
            continue;
        }
        std::string cp;
        bool field_ok = true;
        for (size_t k = 0; k < chars.size() && field_ok; ++k) {
            const char32_t c = chars[k];
            uint8_t code = 0;
            if (is_control(c)) {
                problems.push_back(where + " holds the control character " + code_point(c) + " (character " +
                                   std::to_string(k + 1) + ")");
                field_ok = false;
            } else if (!vm::platform::unicode_to_cp437(c, code)) {
                problems.push_back(where + " holds " + describe_char(c) + " (character " + std::to_string(k + 1) +
                                   "), which has no form in the loan files (code page 437)");
                field_ok = false;
            } else {
                cp += static_cast<char>(code);
            }
        }
        if (!field_ok) {
            ok = false;
            continue;
        }
        while (!cp.empty() && cp.back() == ' ') cp.pop_back();
        // cp holds one byte for each character, so the limit counts characters: "é" is two bytes
        // in the text but one here.
        if (cp.size() > col.width) {
            problems.push_back(where + " is longer than " + std::to_string(col.width) + " characters (" +
                               std::to_string(cp.size()) + ")");
            ok = false;
            continue;
        }
        vm::data::set_field(field_of(loan, map.fields[i]), col.width, cp);
    }
    return ok;
}

}  // namespace lendo
