// Code page 437 and UTF-8.
#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <map>
#include <string>

namespace vm::platform {
namespace {

// Spot checks of cp437_to_unicode against glyphs typed by hand, so they still hold where iconv has
// no converter. Where two characters look alike, the row fixes which one is given out: 0xE1 is the
// sharp s U+00DF, not Greek beta, and 0xE6 is the micro sign U+00B5, not Greek mu.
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
    // The int cast makes a failure print the code as a hex number; a uint8_t would be streamed as
    // a raw character.
    for (const Glyph& g : glyphs) EXPECT_EQ(cp437_to_unicode(g.code), g.cp) << std::hex << int{g.code};
}

// The glyphs of codes 1-31 and 127 as the PC's character generator draws
// them (iconv gives those codes as control characters), typed here from the
// IBM PC character set chart.
constexpr char32_t kPcControlGlyphs[32] = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // (0) smiley .. bullet
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // inverse bullet .. sun
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // pointers .. up-down arrow with base
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // arrows, right angle, triangles
};
// Kept apart because code 127 lies outside the 32 entries of the array above.
constexpr char32_t kPcHouse = 0x2302;  // code 127

// Look-alikes the input side accepts besides the glyphs, as the header says.
const std::map<char32_t, uint8_t> kLookAlikes = {
    {0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2211, 0xE4}, {0x2126, 0xEA}, {0x2205, 0xED}, {0x03D5, 0xED}, {0x2208, 0xEE},
};

// The character of every code from a source that is not this program's:
// glibc's iconv for 32-126 and 128-255, the typed glyphs for 1-31 and 127.
std::array<char32_t, 256> independent_table() {
    // Starts all zero, and is returned that way when no converter opens, so the tests that use it
    // then fail as well.
    std::array<char32_t, 256> t{};
    // The byte order is named on purpose: plain UTF-32 would make glibc put a byte order mark
    // first, which would fill the four-byte buffer below.
    iconv_t cd = iconv_open("UTF-32LE", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-32LE", "CP437");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "glibc has no code page 437 converter";
    // ASSERT macros need a void function, so the failure is recorded by the EXPECT above and the
    // function leaves by hand.
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;
    for (int c = 0; c < 256; ++c) {
        if (c < 32) {
            t[static_cast<size_t>(c)] = kPcControlGlyphs[c];
            continue;
        }
        if (c == 127) {
            t[127] = kPcHouse;
            continue;
        }
        // iconv moves both pointers and counts both sizes down, so all of them are set afresh for
        // each code.
        char in = static_cast<char>(c);
        char* ip = &in;
        size_t il = 1;
        unsigned char out[4] = {};
        char* op = reinterpret_cast<char*>(out);
        size_t ol = sizeof out;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        EXPECT_NE(r, static_cast<size_t>(-1)) << c;
        // Joins the little-endian bytes: code 0xB0 arrives as 91 25 00 00 and gives 0x2591. The
        // top byte is zero for every Unicode character, so the shift by 24 never reaches the sign
        // bit.
        t[static_cast<size_t>(c)] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }
    iconv_close(cd);
    return t;
}

// Code 0 is checked on its own because the table holds 0 there while the program shows a space;
// the loop therefore starts at 1.
TEST(Cp437, EveryCodeShowsAsTheIndependentTableSays) {
    const std::array<char32_t, 256> t = independent_table();
    EXPECT_EQ(cp437_to_unicode(0), U' ');  // code 0 shows blank
    for (int c = 1; c < 256; ++c) {
        EXPECT_EQ(static_cast<uint32_t>(cp437_to_unicode(static_cast<uint8_t>(c))),
                  static_cast<uint32_t>(t[static_cast<size_t>(c)]))
            << std::hex << c;
    }
}

// The way back for codes 1-255. Code 0 is left out because it shows as a space, and a space maps
// back to 0x20. The ASSERT stops at the first glyph without a form, since the returned code would
// mean nothing.
TEST(Cp437, EveryGlyphMapsBack) {
    const std::array<char32_t, 256> t = independent_table();
    for (int c = 1; c < 256; ++c) {
        uint8_t back = 0;
        ASSERT_TRUE(unicode_to_cp437(t[static_cast<size_t>(c)], back)) << std::hex << c;
        EXPECT_EQ(back, c) << std::hex << c;
    }
}

// Over the whole of Unicode, exactly ASCII, the 255 glyphs and the
// look-alikes have a form, each the code the independent table gives.
TEST(Cp437, NothingElseHasAForm) {
    const std::array<char32_t, 256> t = independent_table();
    // Expected code for each accepted character. Several characters may share a code: U+0001 and
    // the smiley U+263A both give 1, U+007F and U+2302 both give 127. emplace leaves an existing
    // entry alone, so the printable ASCII glyphs add nothing new.
    std::map<char32_t, uint8_t> want = kLookAlikes;
    for (char32_t cp = 0; cp < 0x80; ++cp) want[cp] = static_cast<uint8_t>(cp);
    for (int c = 1; c < 256; ++c) want.emplace(t[static_cast<size_t>(c)], static_cast<uint8_t>(c));
    int with_form = 0;
    // Runs through the surrogates too, which must have no form.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        uint8_t code = 0;
        const bool has = unicode_to_cp437(cp, code);
        const auto it = want.find(cp);
        if (it == want.end()) {
            if (has) ADD_FAILURE() << std::hex << static_cast<uint32_t>(cp) << " has no form but gave " << int{code};
            continue;
        }
        ++with_form;
        EXPECT_TRUE(has) << std::hex << static_cast<uint32_t>(cp);
        EXPECT_EQ(code, it->second) << std::hex << static_cast<uint32_t>(cp);
    }
    // Guards the expectation itself: 128 ASCII characters, 160 further glyphs (255 less the 95 of
    // codes 32-126, already counted as ASCII) and 7 look-alikes. A glyph occurring twice in the
    // table would lower the sum.
    EXPECT_EQ(with_form, 128 + 160 + 7);
}

// ASCII goes in unchanged, control characters included. The refused characters cover a currency
// sign, a Latin letter, one above U+FFFF and the first value past the end of Unicode.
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

// Code 0 must come out as a space, not a NUL byte. For 0xC9 the path is U+2554, whose bits split
// as 0010 010101 010100 and give E2 95 94.
TEST(Cp437, Utf8OfGlyphs) {
    EXPECT_EQ(cp437_utf8(0x00), " ");
    EXPECT_EQ(cp437_utf8('A'), "A");
    EXPECT_EQ(cp437_utf8(0x82), "\xc3\xa9");
    EXPECT_EQ(cp437_utf8(0xC9), "\xe2\x95\x94");
    EXPECT_EQ(cp437_utf8(0xB0), "\xe2\x96\x91");
    EXPECT_EQ(cp437_to_utf8(std::string("\xc9\xcd\xbb", 3)), "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97");
}

// The cases sit on the length limits: U+07FF is the last two-byte character, U+0800 the first of
// three, U+10000 the first of four. Values that cannot be encoded come out as U+FFFD, bytes EF BF
// BD.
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
        {0xD800, "\xef\xbf\xbd"},  // a surrogate has no UTF-8 form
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
    // For a bad sequence, len tells how many bytes to skip. E0 80, ED A0 and F4 90 already fail at
    // the second byte, so only the lead is dropped. E2 96 followed by A drops two bytes and leaves
    // the A to be read. That literal is split because \x96A would be read as a single escape.
    const Dec cases[] = {
        {"A", Utf8Status::kOk, U'A', 1},
        {"\xc3\xa9x", Utf8Status::kOk, 0xE9, 2},
        {"\xe2\x96\x91", Utf8Status::kOk, 0x2591, 3},
        {"\xf0\x9f\x98\x80", Utf8Status::kOk, 0x1F600, 4},
        {"\xc3", Utf8Status::kIncomplete, 0, 1},
        {"\xe2\x96", Utf8Status::kIncomplete, 0, 2},
        {"\x80", Utf8Status::kInvalid, 0, 1},              // stray continuation
        {"\xc0\xaf", Utf8Status::kInvalid, 0, 1},          // overlong lead
        {"\xe0\x80\xaf", Utf8Status::kInvalid, 0, 1},      // overlong
        {"\xed\xa0\x80", Utf8Status::kInvalid, 0, 1},      // surrogate
        {"\xf4\x90\x80\x80", Utf8Status::kInvalid, 0, 1},  // above U+10FFFF
        {"\xf5\x80", Utf8Status::kInvalid, 0, 1},
        {"\xe2\x96"
         "A",
         Utf8Status::kInvalid, 0, 2},  // cut by a new character
        {"\xff", Utf8Status::kInvalid, 0, 1},
    };
    for (const Dec& d : cases) {
        char32_t cp = 0;
        size_t len = 0;
        const Utf8Status st = utf8_decode(d.bytes, cp, len);
        EXPECT_EQ(st, d.status) << d.bytes;
        EXPECT_EQ(len, d.len) << d.bytes;
        // The cp of the other rows is only a filler, so it is compared for complete characters
        // alone.
        if (st == Utf8Status::kOk) {
            EXPECT_EQ(cp, d.cp);
        }
    }
}

// One string serves all calls, which shows that a call replaces the old contents: after the
// second, nothing of the first is left. A failed conversion still leaves the text before the bad
// character.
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
