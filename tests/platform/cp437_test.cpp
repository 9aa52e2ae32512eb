// Code page 437 and UTF-8.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace vm::platform {
namespace {

TEST(Cp437, GlyphsOfTheScreen) {
    struct Glyph {
        uint8_t code;
        char32_t cp;
    };
    const Glyph glyphs[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'}, {0x0F, U'\u263C'},
        {0x10, U'\u25BA'}, {0x18, U'\u2191'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},
        {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0x9E, U'\u20A7'},
        {0xB0, U'\u2591'}, {0xB1, U'\u2592'}, {0xB2, U'\u2593'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'},
        {0xBB, U'\u2557'}, {0xBC, U'\u255D'}, {0xC8, U'\u255A'}, {0xC9, U'\u2554'}, {0xCA, U'\u2569'},
        {0xCB, U'\u2566'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'},
        {0xF9, U'\u2219'}, {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const Glyph& g : glyphs) EXPECT_EQ(cp437_to_unicode(g.code), g.cp) << std::hex << int{g.code};
}

TEST(Cp437, EveryGlyphMapsBack) {
    for (int c = 1; c < 256; ++c) {
        uint8_t back = 0;
        ASSERT_TRUE(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(c)), back)) << c;
        // The space of code 0x20 and the glyphs are distinct, so each maps
        // back to itself.
        EXPECT_EQ(back, c);
    }
}

TEST(Cp437, AsciiAndLookAlikesIn) {
    uint8_t code = 0;
    for (char32_t cp = 0; cp < 0x80; ++cp) {
        ASSERT_TRUE(unicode_to_cp437(cp, code));
        EXPECT_EQ(code, cp);
    }
    ASSERT_TRUE(unicode_to_cp437(U'\u03B2', code));  // Greek beta
    EXPECT_EQ(code, 0xE1);
    ASSERT_TRUE(unicode_to_cp437(U'\u03BC', code));  // Greek mu
    EXPECT_EQ(code, 0xE6);
    EXPECT_FALSE(unicode_to_cp437(U'\u20AC', code));  // euro sign
    EXPECT_FALSE(unicode_to_cp437(U'\u00F8', code));  // o with stroke
    EXPECT_FALSE(unicode_to_cp437(0x1F600, code));
    EXPECT_FALSE(unicode_to_cp437(0x110000, code));
}

TEST(Cp437, Utf8OfGlyphs) {
    EXPECT_EQ(cp437_utf8(0x00), " ");
    EXPECT_EQ(cp437_utf8('A'), "A");
    EXPECT_EQ(cp437_utf8(0x82), "\xc3\xa9");
    EXPECT_EQ(cp437_utf8(0xC9), "\xe2\x95\x94");
    EXPECT_EQ(cp437_utf8(0xB0), "\xe2\x96\x91");
    EXPECT_EQ(cp437_to_utf8(std::string("\xc9\xcd\xbb", 3)), "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97");
}

TEST(Utf8, EncodeAllLengths) {
    struct Enc {
        char32_t cp;
        const char* bytes;
    };
    const Enc cases[] = {
        {U'A', "A"},
        {0x00E9, "\xc3\xa9"},
        {0x07FF, "\xdf\xbf"},
        {0x0800, "\xe0\xa0\x80"},
        {0xFFFD, "\xef\xbf\xbd"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0xD800, "\xef\xbf\xbd"},   // a surrogate has no UTF-8 form
        {0x110000, "\xef\xbf\xbd"},
    };
    for (const Enc& e : cases) {
        std::string s;
        utf8_append(s, e.cp);
        EXPECT_EQ(s, e.bytes) << std::hex << static_cast<uint32_t>(e.cp);
    }
}

TEST(Utf8, DecodeValidIncompleteAndInvalid) {
    struct Dec {
        std::string bytes;
        Utf8Status status;
        char32_t cp;
        size_t len;
    };
    const Dec cases[] = {
        {"A", Utf8Status::kOk, U'A', 1},
        {"\xc3\xa9x", Utf8Status::kOk, 0xE9, 2},
        {"\xe2\x96\x91", Utf8Status::kOk, 0x2591, 3},
        {"\xf0\x9f\x98\x80", Utf8Status::kOk, 0x1F600, 4},
        {"\xc3", Utf8Status::kIncomplete, 0, 1},
        {"\xe2\x96", Utf8Status::kIncomplete, 0, 2},
        {"\x80", Utf8Status::kInvalid, 0, 1},        // stray continuation
        {"\xc0\xaf", Utf8Status::kInvalid, 0, 1},    // overlong lead
        {"\xe0\x80\xaf", Utf8Status::kInvalid, 0, 1},  // overlong
        {"\xed\xa0\x80", Utf8Status::kInvalid, 0, 1},  // surrogate
        {"\xf4\x90\x80\x80", Utf8Status::kInvalid, 0, 1},  // above U+10FFFF
        {"\xf5\x80", Utf8Status::kInvalid, 0, 1},
        {"\xe2\x96" "A", Utf8Status::kInvalid, 0, 2},  // cut by a new character
        {"\xff", Utf8Status::kInvalid, 0, 1},
    };
    for (const Dec& d : cases) {
        char32_t cp = 0;
        size_t len = 0;
        const Utf8Status st = utf8_decode(d.bytes, cp, len);
        EXPECT_EQ(st, d.status) << d.bytes;
        EXPECT_EQ(len, d.len) << d.bytes;
        if (st == Utf8Status::kOk) {
            EXPECT_EQ(cp, d.cp);
        }
    }
}

TEST(Utf8, WholeStringsToCp437) {
    std::string out;
    EXPECT_TRUE(utf8_to_cp437("Caf\xc3\xa9 \xe2\x95\x94", out));
    EXPECT_EQ(out, std::string("Caf\x82 \xc9"));
    EXPECT_FALSE(utf8_to_cp437("price \xe2\x82\xac", out));  // the euro sign has no CP437 form
    EXPECT_EQ(out, "price ");
    EXPECT_FALSE(utf8_to_cp437("bad \xff", out));
}

}  // namespace
}  // namespace vm::platform
