// Key codes, the translation of BIOS key words into them, reading a key with
// idle screen blanking, and the beep.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace vm::screen::key {

constexpr uint16_t Esc = 256;
constexpr uint16_t Enter = 257;
constexpr uint16_t Backspace = 258;
constexpr uint16_t Tab = 259;
constexpr uint16_t PadStar = 260;
constexpr uint16_t Home = 261;
constexpr uint16_t Up = 262;
constexpr uint16_t PgUp = 263;
constexpr uint16_t PadMinus = 264;
constexpr uint16_t Left = 265;
constexpr uint16_t Right = 266;
constexpr uint16_t PadPlus = 267;
constexpr uint16_t End = 268;
constexpr uint16_t Down = 269;
constexpr uint16_t PgDn = 270;
constexpr uint16_t Ins = 271;
constexpr uint16_t Del = 272;
constexpr uint16_t ShiftEsc = 273;
constexpr uint16_t ShiftEnter = 274;
constexpr uint16_t ShiftBackspace = 275;
constexpr uint16_t ShiftTab = 276;
constexpr uint16_t ShiftPadMinus = 277;
constexpr uint16_t ShiftPadPlus = 278;
constexpr uint16_t CtrlEsc = 279;
constexpr uint16_t CtrlEnter = 280;
constexpr uint16_t CtrlBackspace = 281;
constexpr uint16_t CtrlPrtSc = 282;
constexpr uint16_t CtrlHome = 283;
constexpr uint16_t CtrlPgUp = 284;
constexpr uint16_t CtrlLeft = 285;
constexpr uint16_t CtrlRight = 286;
constexpr uint16_t CtrlEnd = 287;
constexpr uint16_t CtrlPgDn = 288;
constexpr uint16_t ShiftSpace = 289;
constexpr uint16_t CtrlSpace = 290;
constexpr uint16_t Ctrl(char upper) { return static_cast<uint16_t>(0x200 + upper); }
constexpr uint16_t Alt(char upper_or_digit) { return static_cast<uint16_t>(0x400 + upper_or_digit); }
constexpr uint16_t F(int n) { return static_cast<uint16_t>(0x800 + n); }
constexpr uint16_t ShiftF(int n) { return static_cast<uint16_t>(0xE00 + n); }
constexpr uint16_t CtrlF(int n) { return static_cast<uint16_t>(0xA00 + n); }
constexpr uint16_t AltF(int n) { return static_cast<uint16_t>(0xC00 + n); }
constexpr uint16_t F1 = F(1);
constexpr uint16_t ShiftF1 = ShiftF(1);
constexpr uint16_t CtrlQ = Ctrl('Q');
constexpr uint16_t CtrlBackslash = Ctrl('\\');

}  // namespace vm::screen::key

namespace vm::screen {

// Translates a BIOS key word and shift state into a key code; 0 means the
// keystroke gives no key.
uint16_t translate_key(uint16_t word, uint8_t shift);

// What the reader of a key takes, besides the keys themselves.
//
// text: characters of a paste are typed (a text entry field). Elsewhere a
// paste is not keys at all: it is answered with the error tone, once per
// paste, and nothing else happens, so a paste never chooses, confirms or
// answers anything.
//
// every_key: Ctrl-L is a key like any other (a field that completes on any
// key, the halt report's "Press any key"). Elsewhere Ctrl-L, which no
// editor or prompt gives a meaning, repaints the whole terminal from video
// memory and the wait goes on: another program may have written on it.
struct KeyUse {
    bool text = false;
    bool every_key = false;
};
constexpr KeyUse kCommandKeys{false, false};
constexpr KeyUse kTextKeys{true, false};
constexpr KeyUse kEveryKey{false, true};

// The key that repaints the terminal where no reader gives it a meaning.
constexpr uint16_t kRepaintKey = key::Ctrl('L');

// Waits for the next keystroke that gives a key code and returns it; it also
// becomes the last key code. While waiting: screen blanking after the
// configured delay (the waking key is discarded, with the rest of its paste)
// and the idle routine. A character without a code page 437 form gives no
// key code: it sounds the error tone and the wait goes on. Pastes and
// Ctrl-L as `use` says.
uint16_t read_key(KeyUse use = kCommandKeys);
uint16_t last_key();
void set_last_key(uint16_t code);

// The idle routine runs while a key is awaited (the Ctrl-Break poll).
using IdleRoutine = void (*)();
void set_idle_routine(IdleRoutine r);
IdleRoutine idle_routine();

// Beep: frequency in Hz, duration in hundredths of a second; omitted values
// (negative sentinel kOmitted) are 150 and 16. Below 100 Hz: a silent wait.
// A negative frequency switches sound on (duration not 0) or off (0).
constexpr int kOmitted = -0x7FFF;
void beep(int freq = kOmitted, int hundredths = kOmitted);
// The error tone: the default beep. For the keys of one paste it sounds
// once: the first key a field cannot take sounds it, the rest of that paste
// is refused in silence (a paste into a full field is one mistake, not one a
// character).
void error_tone();

// Whether the display is switched off by screen blanking right now.
bool display_blanked();
// A beep duration in hundredths of a second as whole clock ticks.
uint32_t ticks_for_hundredths(int hundredths);

}  // namespace vm::screen
