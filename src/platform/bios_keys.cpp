/*
 * Turns characters into 16-bit key words, scan code in the high byte and character in the low one.
 * The plain, Ctrl and Alt forms share one search of the US keyboard table, except that Alt with a
 * digit, minus or equals sign has scan codes of its own.
 */
#include "platform/bios_keys.h"

#include <cctype>

namespace vm::platform::bios {

namespace {

// Scan codes of the US keyboard's typing keys, by unshifted and shifted
// character.
struct KeyCap {
    char plain;
    char shifted;
    uint8_t scan;
};

constexpr KeyCap kKeyCaps[] = {
    {'1', '!', 0x02},  {'2', '@', 0x03}, {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06},  {'6', '^', 0x07},
    {'7', '&', 0x08},  {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B}, {'-', '_', 0x0C},  {'=', '+', 0x0D},
    {'q', 'Q', 0x10},  {'w', 'W', 0x11}, {'e', 'E', 0x12}, {'r', 'R', 0x13}, {'t', 'T', 0x14},  {'y', 'Y', 0x15},
    {'u', 'U', 0x16},  {'i', 'I', 0x17}, {'o', 'O', 0x18}, {'p', 'P', 0x19}, {'[', '{', 0x1A},  {']', '}', 0x1B},
    {'a', 'A', 0x1E},  {'s', 'S', 0x1F}, {'d', 'D', 0x20}, {'f', 'F', 0x21}, {'g', 'G', 0x22},  {'h', 'H', 0x23},
    {'j', 'J', 0x24},  {'k', 'K', 0x25}, {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28}, {'`', '~', 0x29},
    {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E}, {'v', 'V', 0x2F},  {'b', 'B', 0x30},
    {'n', 'N', 0x31},  {'m', 'M', 0x32}, {',', '<', 0x33}, {'.', '>', 0x34}, {'/', '?', 0x35},  {' ', ' ', 0x39},
};

}  // namespace

uint8_t scan_for_char(uint8_t ch) {
    for (const KeyCap& k : kKeyCaps) {
        if (k.plain == static_cast<char>(ch) || k.shifted == static_cast<char>(ch)) return k.scan;
    }
    return 0;
}

// For 'a' this gives 0x1E61: scan code 0x1E, character 0x61.
uint16_t word_for_char(uint8_t ch) { return static_cast<uint16_t>(scan_for_char(ch) << 8 | ch); }

uint16_t ctrl_letter(char letter) {
    const int upper = std::toupper(static_cast<unsigned char>(letter));
    // Both cases give the same word: 'c' and 'C' become 0x43, which has scan code 0x2E and control
    // character 3, so 0x2E03.
    return static_cast<uint16_t>(scan_for_char(static_cast<uint8_t>(upper)) << 8 | (upper - 0x40));
}

uint16_t alt_key(char c) {
    // '1' to '9' run from 0x7800 to 0x8000; '0' comes next as 0x8100, as it follows 9 on the
    // keyboard.
    if (c >= '1' && c <= '9') return static_cast<uint16_t>((0x78 + c - '1') << 8);
    if (c == '0') return 0x8100;
    if (c == '-') return 0x8200;
    if (c == '=') return 0x8300;
    return static_cast<uint16_t>(scan_for_char(static_cast<uint8_t>(c)) << 8);
}

}  // namespace vm::platform::bios
