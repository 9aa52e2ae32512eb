// The loan record: 70 bytes of fixed-length text, padded with spaces.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vm::data {

struct LoanRecord {
    char borrow[30];   // TAP:BORROW
    char tape[10];     // TAP:TAPE
    char comment[30];  // TAP:COMMENT
};
static_assert(sizeof(LoanRecord) == 70);

// A record of spaces: what BLANKRECORD leaves.
inline LoanRecord blank_record() {
    LoanRecord r;
    std::memset(&r, ' ', sizeof r);
    return r;
}

// Copies text into a fixed field, padded with spaces or cut.
void set_field(char* field, size_t width, std::string_view text);
// A field's text with trailing spaces removed.
std::string field_text(const char* field, size_t width);
bool field_blank(const char* field, size_t width);

}  // namespace vm::data
