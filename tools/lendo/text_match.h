// Comparing text without regard to case across the terminal's UTF-8 and the
// loans' code page 437: both sides as Unicode characters, letters folded to
// small ones (ASCII, the Latin-1 letters and the Greek ones that code page
// 437 has in both cases).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lendo {

char32_t fold_case(char32_t c);

// The text to look for, folded. False, with `problem` saying why, when it is
// empty, not UTF-8, or holds a character that neither as it is nor in its
// other case has a form in code page 437.
bool search_text(std::string_view utf8, std::vector<char32_t>& folded, std::string& problem);

// Whether a field of the loan file (code page 437, trailing blanks not
// counted) holds the folded text.
bool field_holds(const char* field, size_t width, const std::vector<char32_t>& folded);

}  // namespace lendo
