// Code page 437, the character set of the PC's text screen and of the loan
// file's text, and its conversion to and from Unicode and UTF-8.
//
// Codes 0x20-0x7E are ASCII. Codes 1-31 and 0x7F are shown as the PC's
// glyphs (smiley, card suits, arrows, house); code 0 shows as a space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::platform {

// The Unicode character a CP437 code shows as on screen.
char32_t cp437_to_unicode(uint8_t code);

// The CP437 code of a Unicode character; false when it has none. ASCII
// (U+0000-U+007F) maps to itself, the screen glyphs of codes 1-31 and 0x7F
// map back to those codes, and a few look-alikes are accepted (Greek beta
// for sharp s 0xE1, Greek mu for micro 0xE6, the n-ary sum for 0xE4, the
// ohm sign for 0xEA, the empty set and phi symbol for 0xED, the element-of
// sign for 0xEE).
bool unicode_to_cp437(char32_t cp, uint8_t& code);

// The UTF-8 bytes of the glyph of a CP437 code (1 to 3 bytes; code 0 is a
// space). The view points into a static table.
std::string_view cp437_utf8(uint8_t code);

// UTF-8.
constexpr size_t kUtf8Max = 4;
constexpr char32_t kReplacementChar = 0xFFFD;

// Writes the UTF-8 form of cp into out and returns its length (1-4). A value
// that is no Unicode scalar (a surrogate or above U+10FFFF) is written as
// U+FFFD.
size_t utf8_encode(char32_t cp, char out[kUtf8Max]);
void utf8_append(std::string& out, char32_t cp);

enum class Utf8Status {
    kOk,          // cp holds a character of len bytes
    kIncomplete,  // the bytes are a valid start of a longer character
    kInvalid,     // not UTF-8: skip len bytes (at least 1)
};

// Decodes the first character of bytes (which must not be empty). Overlong
// forms, surrogates and values above U+10FFFF are invalid.
Utf8Status utf8_decode(std::string_view bytes, char32_t& cp, size_t& len);

// Whole strings. cp437_to_utf8 converts every byte; utf8_to_cp437 returns
// false (with out holding what converted before it) at the first byte that
// is not UTF-8 or the first character that has no CP437 form.
std::string cp437_to_utf8(std::string_view cp437);
bool utf8_to_cp437(std::string_view utf8, std::string& out);

}  // namespace vm::platform
