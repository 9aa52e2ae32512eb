// Comparing text without regard to case across the terminal's UTF-8 and the
// loans' code page 437: both sides as Unicode characters, letters folded to
// small ones (ASCII, the Latin-1 letters and the Greek ones that code page
// 437 has in both cases).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/loan.h"

namespace lendo {

char32_t fold_case(char32_t c);

// The text to look for, folded. False, with `problem` saying why, when it is
// empty, not UTF-8, or holds a character that neither as it is nor in its
// other case has a form in code page 437.
bool search_text(std::string_view utf8, std::vector<char32_t>& folded, std::string& problem);

// Whether a field of the loan file (code page 437, trailing blanks not
// counted) holds the folded text.
bool field_holds(const char* field, size_t width, const std::vector<char32_t>& folded);

// The folded text looked for in the three fields of loans, as field_holds
// looks for it in each, by the bytes of code page 437: each byte stands for
// its glyph folded, so that the text is compared a byte at a time. A block
// of slots is searched at once for the bytes the text can begin with.
class LoanFinder {
public:
    explicit LoanFinder(const std::vector<char32_t>& folded);
    // Whether the borrower, the tape or the comment holds the text.
    bool holds(const vm::data::LoanRecord& r) const;
    // The slots of a block of `count` slots of slot_length bytes (each a
    // header of `header` bytes and a loan record) whose record holds the
    // text, by their index in the block, ascending; deleted or not.
    void find_in(const uint8_t* block, size_t count, size_t slot_length, size_t header,
                 std::vector<uint32_t>& hits) const;

private:
    bool at(const char* field, size_t width, size_t pos) const;  // the text from pos, within the field's text
    uint8_t class_[256];                                         // each byte's folded glyph, numbered
    std::vector<uint8_t> pattern_;                               // the text's glyphs, numbered the same way
    std::vector<uint8_t> first_;                                 // the bytes the text can begin with
    bool never_ = false;                                         // a glyph of the text is no byte's
    mutable std::vector<uint8_t> marked_;
};

}  // namespace lendo
