// BIOS key words (scan code << 8 | character) of the PC/AT keyboard, as INT 16h
// reports them. The terminal decoder produces these; the key translation of the
// screen layer turns them into key codes; the tests script keys with them.
#pragma once

#include <cstdint>

namespace vm::platform::bios {

// Scan codes.
enum Scan : uint8_t {
    kScanEsc = 0x01,
    kScanBackspace = 0x0E,
    kScanTab = 0x0F,
    kScanEnter = 0x1C,
    kScanSpace = 0x39,
    kScanF1 = 0x3B,  // F1-F10 are 0x3B-0x44
    kScanHome = 0x47,
    kScanUp = 0x48,
    kScanPgUp = 0x49,
    kScanPadMinus = 0x4A,
    kScanLeft = 0x4B,
    kScanPad5 = 0x4C,
    kScanRight = 0x4D,
    kScanPadPlus = 0x4E,
    kScanEnd = 0x4F,
    kScanDown = 0x50,
    kScanPgDn = 0x51,
    kScanIns = 0x52,
    kScanDel = 0x53,
    kScanPadStar = 0x37,
    kScanF11 = 0x85,
    kScanF12 = 0x86,
};

// Words of the named keys, unshifted, as the standard services give them.
constexpr uint16_t kEsc = 0x011B;
constexpr uint16_t kBackspace = 0x0E08;
constexpr uint16_t kTab = 0x0F09;
constexpr uint16_t kShiftTab = 0x0F00;
constexpr uint16_t kEnter = 0x1C0D;
constexpr uint16_t kCtrlEnter = 0x1C0A;
constexpr uint16_t kCtrlBackspace = 0x0E7F;
constexpr uint16_t kSpace = 0x3920;
constexpr uint16_t kHome = 0x4700;
constexpr uint16_t kUp = 0x4800;
constexpr uint16_t kPgUp = 0x4900;
constexpr uint16_t kLeft = 0x4B00;
constexpr uint16_t kRight = 0x4D00;
constexpr uint16_t kEnd = 0x4F00;
constexpr uint16_t kDown = 0x5000;
constexpr uint16_t kPgDn = 0x5100;
constexpr uint16_t kIns = 0x5200;
constexpr uint16_t kDel = 0x5300;
constexpr uint16_t kPadStar = 0x372A;
constexpr uint16_t kPadMinus = 0x4A2D;
constexpr uint16_t kPadPlus = 0x4E2B;
constexpr uint16_t kPad5 = 0x4C00;      // keypad 5 without Num Lock
constexpr uint16_t kPadEnter = 0xE00D;  // enhanced keyboard keypad Enter
constexpr uint16_t kCtrlPadEnter = 0xE00A;
constexpr uint16_t kCtrlPrtSc = 0x7200;
constexpr uint16_t kCtrlLeft = 0x7300;
constexpr uint16_t kCtrlRight = 0x7400;
constexpr uint16_t kCtrlEnd = 0x7500;
constexpr uint16_t kCtrlPgDn = 0x7600;
constexpr uint16_t kCtrlHome = 0x7700;
constexpr uint16_t kCtrlPgUp = 0x8400;
constexpr uint16_t kAltEnter = 0x1C00;
constexpr uint16_t kAltEsc = 0x0100;

// F1-F12 and their Shift, Ctrl and Alt forms. n is 1 to 12.
constexpr uint16_t function_key(int n) { return static_cast<uint16_t>((n <= 10 ? 0x3B + n - 1 : 0x85 + n - 11) << 8); }
constexpr uint16_t shift_function_key(int n) {
    return static_cast<uint16_t>((n <= 10 ? 0x54 + n - 1 : 0x87 + n - 11) << 8);
}
constexpr uint16_t ctrl_function_key(int n) {
    return static_cast<uint16_t>((n <= 10 ? 0x5E + n - 1 : 0x89 + n - 11) << 8);
}
constexpr uint16_t alt_function_key(int n) {
    return static_cast<uint16_t>((n <= 10 ? 0x68 + n - 1 : 0x8B + n - 11) << 8);
}
constexpr uint16_t kF1 = function_key(1);

// Scan code of the key that types a printable ASCII character on a US
// keyboard (0 when there is none); shifted characters share the scan code of
// their unshifted key.
uint8_t scan_for_char(uint8_t ch);
// The word the BIOS gives for a typed character (code page 437). Characters
// without a key of their own (above 0x7E) come with scan code 0, as when typed
// with Alt on the keypad.
uint16_t word_for_char(uint8_t ch);
// Ctrl with a letter A-Z: scan code and the control character.
uint16_t ctrl_letter(char letter);
// Alt with a letter or digit: scan code and character 0 (Alt-digits use the
// scan codes 0x78-0x81).
uint16_t alt_key(char letter_or_digit);

}  // namespace vm::platform::bios
