/*
 * Turns a row of UTF-8 text into a loan record in code page 437, or says in words why it cannot.
 * One table of columns gives each its name, width and whether it may be blank, and the name
 * lookups and the checks both work from it. check_row() first tries each stored field on a quick
 * path for plain ASCII; what that declines is decoded, checked character by character, converted
 * and measured. Problems are gathered over the whole row, at most one for each field, so one run
 * can show several.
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

// In the order of the Column values, since info() uses the value as an index: a column added or
// moved in one must be in the other too.
constexpr ColumnInfo kColumnInfo[] = {
    {Column::kRecord, "record", 0, false},
    {Column::kBorrower, "borrower", sizeof(LoanRecord::borrow), true},
    {Column::kTape, "tape", sizeof(LoanRecord::tape), true},
    {Column::kComment, "comment", sizeof(LoanRecord::comment), false},
};

const ColumnInfo& info(Column c) { return kColumnInfo[static_cast<int>(c)]; }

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
    // check_row() never gets here with kRecord: its width of 0 makes it skip the field first.
    return nullptr;
}

bool is_control(char32_t c) { return c < 0x20 || c == 0x7F; }

// A field of printable ASCII alone, which code page 437 holds as it is, that
// passes every check: stored at once. False (nothing stored) for any other
// field, which the full checks then take, with their messages.
bool plain_field(const std::string& text, const ColumnInfo& col, char* field) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E) return false;
    }
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    // A field too long or wrongly blank is declined here without a message; check_row() then finds
    // the same fault again and words it.
    if ((col.required && end == 0) || end > col.width) return false;
    vm::data::set_field(field, col.width, std::string_view(text.data(), end));
    return true;
}

std::string code_point(char32_t c) {
    char buf[16];
    // At least four digits, more where needed: 7 gives U+0007, 0x1F600 gives U+1F600.
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// Characters shown only by their code point in messages: controls, and the
// invisible ones that would change how the terminal shows the rest.
bool shown_by_code_only(char32_t c) {
    return c < 0xA0 || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           c == 0xFEFF;
}

std::string describe_char(char32_t c) {
    if (shown_by_code_only(c)) return code_point(c);
    std::string s = "\"";
    vm::platform::utf8_append(s, c);
    return s + "\" (" + code_point(c) + ")";
}

}  // namespace

const char* column_name(Column c) { return info(c).name; }

std::string known_columns() {
    std::string s;
    for (const ColumnInfo& i : kColumnInfo) {
        if (!s.empty()) s += ", ";
        s += i.name;
    }
    return s;
}

// Only the space counts as a blank here, so a tab stays in the name. " Tape " has a = 1 and b = 4,
// and gives "tape".
std::string plain_name(std::string_view name) {
    const size_t a = name.find_first_not_of(' ');
    if (a == std::string_view::npos) return "";
    const size_t b = name.find_last_not_of(' ');
    std::string out(name.substr(a, b - a + 1));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Compares exactly, so the name must have been through plain_name(); c is left as it was when none
// matches.
bool column_named(const std::string& plain, Column& c) {
    for (const ColumnInfo& i : kColumnInfo) {
        if (plain == i.name) {
            c = i.column;
            return true;
        }
    }
    return false;
}

bool check_row(const ImportRow& row, LoanRecord& loan, std::vector<std::string>& problems) {
    // Blanks first, so a column the row lacks, or a field that fails, stays blank in the record.
    std::memset(&loan, ' ', sizeof loan);
    bool present[4] = {};
    // Notes only that the field is there. One that is there but blank is told in the loop below,
    // with its place, and so not twice.
    for (const RowField& f : row.fields) present[static_cast<int>(f.column)] = true;
    bool ok = true;
    for (const ColumnInfo& col : kColumnInfo) {
        if (col.required && !present[static_cast<int>(col.column)]) {
            problems.push_back(std::string("the ") + col.name + " is blank");
            ok = false;
        }
    }
    for (const RowField& f : row.fields) {
        const ColumnInfo& col = info(f.column);
        if (col.width == 0) continue;
        const std::string& text = f.text;
        if (plain_field(text, col, field_of(loan, f.column))) continue;
        const std::string where = f.where + "the " + col.name;

        // Decode once: every character, and whether any is more than a blank.
        std::vector<char32_t> chars;
        bool valid = true, blank = true;
        size_t at = 0;
        while (at < text.size()) {
            char32_t c = 0;
            size_t len = 0;
            if (vm::platform::utf8_decode(std::string_view(text).substr(at), c, len) != vm::platform::Utf8Status::kOk) {
                // Counts bytes from 1, as no characters can be counted reliably past this point;
                // the later messages count characters. After "é", which takes two bytes, a bad
                // byte is byte 3, but a control character is character 2.
                problems.push_back(where + " is not UTF-8 (at byte " + std::to_string(at + 1) + ")");
                valid = false;
                break;
            }
            chars.push_back(c);
            if (c != ' ' && !is_control(c)) blank = false;
            at += len;
        }
        if (!valid) {
            ok = false;
            continue;
        }
        // Comes before the control character check, so a borrower of nothing but a tab is called
        // blank. A comment of the same text goes on and is refused for the tab.
        if (col.required && blank) {
            problems.push_back(where + " is blank");
            ok = false;
            continue;
        }
        std::string cp;
        bool field_ok = true;
        // Stops at the first character refused, which keeps it to one problem a field.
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
        // Measured after conversion and without the blanks at the end: "é" counts as one, not as
        // its two UTF-8 bytes.
        if (cp.size() > col.width) {
            problems.push_back(where + " is longer than " + std::to_string(col.width) + " characters (" +
                               std::to_string(cp.size()) + ")");
            ok = false;
            continue;
        }
        vm::data::set_field(field_of(loan, f.column), col.width, cp);
    }
    // On false the loan may be partly filled, with the fields that passed, so it is fit for use
    // only on true.
    return ok;
}

}  // namespace lendo
