#include "platform/cp437.h"

#include <algorithm>
#include <array>

namespace vm::platform {

namespace {

// The glyph of every code as the PC's character generator draws it.
// Code 0 is blank on screen and is given as a space.
// clang-format off
constexpr std::array<char32_t, 256> kGlyph = {
    // 0x00-0x1F: blank, then the glyphs of the control codes.
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20-0x7E: ASCII; 0x7F: house.
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80-0xAF: accented letters, currency, punctuation.
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0-0xDF: shades, box drawing, blocks.
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0-0xFF: Greek letters and mathematics; 0xFF is a no-break space.
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

struct Reverse {
    char32_t cp;
    uint8_t code;
};

// Look-alike characters accepted on the way in, beyond the glyphs.
constexpr Reverse kAliases[] = {
    {0x03B2, 0xE1},  // Greek small beta: sharp s
    {0x03BC, 0xE6},  // Greek small mu: micro sign
    {0x2211, 0xE4},  // n-ary summation: capital sigma
    {0x2126, 0xEA},  // ohm sign: capital omega
    {0x2205, 0xED},  // empty set: small phi
    {0x03D5, 0xED},  // phi symbol: small phi
    {0x2208, 0xEE},  // element of: small epsilon
};

constexpr size_t kAliasCount = sizeof kAliases / sizeof kAliases[0];
// Codes 0x01-0x1F, 0x7F-0xFF have a non-ASCII glyph each.
constexpr size_t kReverseCount = 31 + 129 + kAliasCount;

// Sorted by code point for a binary search. ASCII is handled before the
// search and is not in this table.
constexpr std::array<Reverse, kReverseCount> make_reverse() {
    std::array<Reverse, kReverseCount> r{};
    size_t n = 0;
    for (int c = 0x01; c <= 0x1F; ++c) r[n++] = {kGlyph[c], static_cast<uint8_t>(c)};
    for (int c = 0x7F; c <= 0xFF; ++c) r[n++] = {kGlyph[c], static_cast<uint8_t>(c)};
    for (const Reverse& a : kAliases) r[n++] = a;
    std::sort(r.begin(), r.end(), [](const Reverse& a, const Reverse& b) { return a.cp < b.cp; });
    return r;
}

constexpr std::array<Reverse, kReverseCount> kReverse = make_reverse();

// Every glyph is a distinct character, so the reverse table has no duplicates.
constexpr bool reverse_is_unique() {
    for (size_t i = 1; i < kReverse.size(); ++i) {
        if (kReverse[i - 1].cp == kReverse[i].cp) return false;
    }
    return true;
}
static_assert(reverse_is_unique());

// UTF-8 of every glyph, built once: at most 3 bytes each (all glyphs are in
// the Basic Multilingual Plane).
struct Utf8Table {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<uint8_t, 256> len{};
    Utf8Table() {
        for (int c = 0; c < 256; ++c) {
            char buf[kUtf8Max];
            len[c] = static_cast<uint8_t>(utf8_encode(kGlyph[c], buf));
            std::copy(buf, buf + len[c], bytes[c].begin());
        }
    }
};

const Utf8Table& utf8_table() {
    static const Utf8Table table;
    return table;
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

char32_t cp437_to_unicode(uint8_t code) { return kGlyph[code]; }

bool unicode_to_cp437(char32_t cp, uint8_t& code) {
    if (cp < 0x80) {
        code = static_cast<uint8_t>(cp);
        return true;
    }
    auto it =
        std::lower_bound(kReverse.begin(), kReverse.end(), cp, [](const Reverse& r, char32_t v) { return r.cp < v; });
    if (it == kReverse.end() || it->cp != cp) return false;
    code = it->code;
    return true;
}

std::string_view cp437_utf8(uint8_t code) {
    const Utf8Table& t = utf8_table();
    return std::string_view(t.bytes[code].data(), t.len[code]);
}

size_t utf8_encode(char32_t cp, char out[kUtf8Max]) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void utf8_append(std::string& out, char32_t cp) {
    char buf[kUtf8Max];
    out.append(buf, utf8_encode(cp, buf));
}

Utf8Status utf8_decode(std::string_view bytes, char32_t& cp, size_t& len) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    if (n == 0) {
        len = 0;
        return Utf8Status::kIncomplete;
    }
    len = 1;
    const uint8_t b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return Utf8Status::kOk;
    }
    // Length and the allowed range of the second byte, which rules out
    // overlong forms, surrogates and values above U+10FFFF.
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t value;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return Utf8Status::kInvalid;  // a stray continuation or a lead never used
    }
    for (size_t i = 1; i < need; ++i) {
        if (i >= n) {
            len = i;
            return Utf8Status::kIncomplete;
        }
        const uint8_t b = p[i];
        const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!ok) {
            len = i;  // skip the lead and the good bytes so far; b starts afresh
            return Utf8Status::kInvalid;
        }
        value = (value << 6) | (b & 0x3F);
    }
    cp = value;
    len = need;
    return Utf8Status::kOk;
}

std::string cp437_to_utf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) out += cp437_utf8(static_cast<uint8_t>(c));
    return out;
}

bool utf8_to_cp437(std::string_view utf8, std::string& out) {
    out.clear();
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        char32_t cp = 0;
        size_t len = 0;
        if (utf8_decode(utf8, cp, len) != Utf8Status::kOk) return false;
        uint8_t code = 0;
        if (!unicode_to_cp437(cp, code)) return false;
        out.push_back(static_cast<char>(code));
        utf8.remove_prefix(len);
    }
    return true;
}

}  // namespace vm::platform
