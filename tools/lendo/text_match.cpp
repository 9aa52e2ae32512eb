/*
 * Text to find and loan bytes are brought to one alphabet, the case-folded glyphs of code page
 * 437, and compared there. search_text turns the user's UTF-8 into that form; field_holds searches
 * one field with it directly. LoanFinder renumbers the glyphs so that a loan byte needs only a
 * table lookup, and find_in uses memchr to pick candidate places in a whole block. All of them
 * share one glyph table, built on first use.
 */
#include "text_match.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/cp437.h"

namespace lendo {

namespace {

// Latin-1 capitals A-grave to Thorn, less the multiplication sign.
constexpr char32_t kLatinCapitalFirst = 0x00C0, kLatinCapitalLast = 0x00DE, kTimes = 0x00D7;
// Greek capitals Alpha to Omega, less the unassigned final-sigma place.
constexpr char32_t kGreekCapitalFirst = 0x0391, kGreekCapitalLast = 0x03A9, kGreekGap = 0x03A2;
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

// On failure `folded` may already hold the characters before the bad one, so it is of use only
// when the result is true.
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
            // Without a code of its own, a character still passes if its folded form is some
            // byte's glyph: capital A-grave is not in code page 437, but the small one is.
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
    // At most 256 bytes of a field are looked at, the size of the buffer.
    size_t n = width < sizeof text / sizeof text[0] ? width : sizeof text / sizeof text[0];
    while (n > 0 && field[n - 1] == ' ') --n;
    if (folded.size() > n) return false;
    const FoldedGlyphs& g = glyphs();
    for (size_t i = 0; i < n; ++i) text[i] = g.of[static_cast<unsigned char>(field[i])];
    return std::search(text, text + n, folded.begin(), folded.end()) != text + n;
}

namespace {

struct FieldPlace {
    size_t offset, width;
};
constexpr FieldPlace kFields[] = {
    {offsetof(vm::data::LoanRecord, borrow), sizeof(vm::data::LoanRecord::borrow)},
    {offsetof(vm::data::LoanRecord, tape), sizeof(vm::data::LoanRecord::tape)},
    {offsetof(vm::data::LoanRecord, comment), sizeof(vm::data::LoanRecord::comment)},
};
constexpr size_t kFewFirstBytes = 4;  // searched for one by one; more: every slot alone

}  // namespace

// Bytes with the same folded glyph get the same number, so 'A' and 'a' compare equal without
// folding again. There are at most 256 distinct glyphs, so the numbers fit a byte.
LoanFinder::LoanFinder(const std::vector<char32_t>& folded) {
    const FoldedGlyphs& g = glyphs();
    std::vector<char32_t> distinct;
    for (int c = 0; c < 256; ++c) {
        auto it = std::find(distinct.begin(), distinct.end(), g.of[c]);
        if (it == distinct.end()) it = distinct.insert(distinct.end(), g.of[c]);
        class_[c] = static_cast<uint8_t>(it - distinct.begin());
    }
    for (char32_t f : folded) {
        auto it = std::find(distinct.begin(), distinct.end(), f);
        if (it == distinct.end()) never_ = true;
        // The 0 is only a placeholder; never_ is set by then and keeps the pattern from being
        // compared.
        pattern_.push_back(it == distinct.end() ? 0 : static_cast<uint8_t>(it - distinct.begin()));
    }
    // An empty text is found nowhere, and this also guards the use of pattern_[0] below.
    if (pattern_.empty()) never_ = true;
    for (int c = 0; !never_ && c < 256; ++c)
        if (class_[c] == pattern_[0]) first_.push_back(static_cast<uint8_t>(c));
}

bool LoanFinder::at(const char* field, size_t width, size_t pos) const {
    const size_t m = pattern_.size();
    // Checked against the full width first, which spares the trimming. The second check keeps a
    // match out of the trailing blanks: with 4 characters of text in a field of 10, a pattern of 2
    // at position 3 fails, as 5 > 4.
    if (pos + m > width) return false;
    size_t n = width;
    while (n > 0 && field[n - 1] == ' ') --n;
    if (pos + m > n) return false;
    for (size_t j = 0; j < m; ++j)
        if (class_[static_cast<unsigned char>(field[pos + j])] != pattern_[j]) return false;
    return true;
}

// The first glyph is compared before calling at, so that the field is trimmed only for places
// where the text could begin.
bool LoanFinder::holds(const vm::data::LoanRecord& r) const {
    if (never_) return false;
    const char* rec = reinterpret_cast<const char*>(&r);
    for (const FieldPlace& f : kFields)
        for (size_t pos = 0; pos + pattern_.size() <= f.width; ++pos)
            if (class_[static_cast<unsigned char>(rec[f.offset + pos])] == pattern_[0] &&
                at(rec + f.offset, f.width, pos))
                return true;
    return false;
}

// The block must hold count * slot_length readable bytes. marked_ is scratch space shared by calls
// on the same finder, so two threads must not search with one finder at once.
void LoanFinder::find_in(const uint8_t* block, size_t count, size_t slot_length, size_t header,
                         std::vector<uint32_t>& hits) const {
    hits.clear();
    if (never_ || slot_length < header + sizeof(vm::data::LoanRecord)) return;
    if (first_.size() > kFewFirstBytes) {
        for (size_t i = 0; i < count; ++i)
            if (holds(*reinterpret_cast<const vm::data::LoanRecord*>(block + i * slot_length + header)))
                hits.push_back(static_cast<uint32_t>(i));
        return;
    }
    // Each first byte gets its own pass over the block, so slots are found out of order and
    // perhaps repeatedly; the marks give each slot once, ascending.
    marked_.assign(count, 0);
    const uint8_t* end = block + count * slot_length;
    for (uint8_t b : first_) {
        for (const uint8_t* p = block; p < end;) {
            p = static_cast<const uint8_t*>(std::memchr(p, b, static_cast<size_t>(end - p)));
            if (p == nullptr) break;
            const size_t off = static_cast<size_t>(p - block);
            ++p;
            // memchr runs across slot borders, so the place is worked out from the offset: with
            // slots of 74 bytes and a header of 4, offset 160 is slot 2, byte 12, which is byte 8
            // of the record. Finds in a header or outside the three fields are passed over.
            const size_t slot = off / slot_length, in = off % slot_length;
            if (in < header || marked_[slot]) continue;
            const char* rec = reinterpret_cast<const char*>(block + slot * slot_length + header);
            const size_t pos = in - header;
            for (const FieldPlace& f : kFields) {
                if (pos < f.offset || pos >= f.offset + f.width) continue;
                if (at(rec + f.offset, f.width, pos - f.offset)) marked_[slot] = 1;
                break;
            }
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (marked_[i]) hits.push_back(static_cast<uint32_t>(i));
}

}  // namespace lendo
