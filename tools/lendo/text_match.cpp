/*
 * Finds a text in code page 437 fields by bringing both sides to folded Unicode characters.
 * search_text checks and folds the wanted text once; field_holds then folds each field through a
 * table of 256 glyphs, built on first use, and looks for the text anywhere in it.
 */
#include "text_match.h"

#include <algorithm>

#include "platform/cp437.h"

namespace lendo {

namespace {

// Latin-1 capitals A-grave to Thorn, less the multiplication sign.
constexpr char32_t kLatinCapitalFirst = 0x00C0, kLatinCapitalLast = 0x00DE, kTimes = 0x00D7;
// Greek capitals Alpha to Omega, less the unassigned final-sigma place.
constexpr char32_t kGreekCapitalFirst = 0x0391, kGreekCapitalLast = 0x03A9, kGreekGap = 0x03A2;
// The same distance serves all three ranges: 0x41 to 0x61, 0xC0 to 0xE0, 0x391 to 0x3B1.
constexpr char32_t kCaseOffset = 0x20;

// Every code's glyph, folded.
struct FoldedGlyphs {
    char32_t of[256];
    FoldedGlyphs() {
        for (int c = 0; c < 256; ++c) of[c] = fold_case(vm::platform::cp437_to_unicode(static_cast<uint8_t>(c)));
    }
};
const FoldedGlyphs& glyphs() {
    static const FoldedGlyphs g;
    return g;
}

}  // namespace

char32_t fold_case(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + kCaseOffset;
    if (c >= kLatinCapitalFirst && c <= kLatinCapitalLast && c != kTimes) return c + kCaseOffset;
    if (c >= kGreekCapitalFirst && c <= kGreekCapitalLast && c != kGreekGap) return c + kCaseOffset;
    return c;
}

bool search_text(std::string_view utf8, std::vector<char32_t>& folded, std::string& problem) {
    folded.clear();
    if (utf8.empty()) {
        problem = "the text to find is empty";
        return false;
    }
    const FoldedGlyphs& g = glyphs();
    size_t at = 0;
    while (at < utf8.size()) {
        char32_t c = 0;
        size_t len = 0;
        if (vm::platform::utf8_decode(utf8.substr(at), c, len) != vm::platform::Utf8Status::kOk) {
            problem = "the text to find is not UTF-8";
            return false;
        }
        uint8_t code = 0;
        char32_t f = fold_case(c);
        if (vm::platform::unicode_to_cp437(c, code)) {
            f = g.of[code];  // a look-alike takes its glyph's place
        } else if (std::find(std::begin(g.of), std::end(g.of), f) == std::end(g.of)) {
            std::string shown(utf8.substr(at, len));
            problem = "the text to find holds \"" + shown + "\", which has no form in the loan files (code page 437)";
            return false;
        }
        folded.push_back(f);
        at += len;
    }
    return true;
}

bool field_holds(const char* field, size_t width, const std::vector<char32_t>& folded) {
    char32_t text[256];
    // At most 256 characters are compared, the size of the buffer. Trailing blanks are then
    // dropped, so "JAWS" padded to 7 leaves n at 4, and a search for "jaws" with a blank after it,
    // 5 characters, does not match.
    size_t n = width < sizeof text / sizeof text[0] ? width : sizeof text / sizeof text[0];
    while (n > 0 && field[n - 1] == ' ') --n;
    if (folded.size() > n) return false;
    const FoldedGlyphs& g = glyphs();
    for (size_t i = 0; i < n; ++i) text[i] = g.of[static_cast<unsigned char>(field[i])];
    return std::search(text, text + n, folded.begin(), folded.end()) != text + n;
}

}  // namespace lendo
