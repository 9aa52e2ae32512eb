// What the terminal can show and which function-key sequences it sends,
// decided from the environment at start.
#pragma once

#include "platform/key_decoder.h"

namespace vm::platform {

enum class ColourMode {
    kAnsi16,      // the 16 colours as SGR 30-37, 90-97 and 40-47
    kTrueColour,  // the exact CGA palette as 24-bit RGB
    kMonochrome,  // SGR 0, 1, 4, 5 and 7 only
};

// term, colorterm and no_color are the values of TERM, COLORTERM and
// NO_COLOR (null when not set). NO_COLOR set and not empty, or a terminal
// type without colours (unset, "dumb", the VT100 family, the "-m" and
// "-mono" variants), gives monochrome; COLORTERM "truecolor" or "24bit"
// gives the exact palette.
ColourMode colour_mode_for(const char* term, const char* colorterm, const char* no_color);

// The function-key sequences of the terminal named by TERM (null when not
// set): rxvt's for "rxvt", "urxvt" and their variants ("rxvt-unicode",
// "rxvt-unicode-256color", ...) and for the Linux console ("linux",
// "linux-16color"); the standard ones for every other terminal.
FunctionKeys function_keys_for(const char* term);

// How long a lone ESC waits for the rest of a key's sequence, in
// milliseconds, from ESCDELAY (null when not set) as curses programs read
// it: a whole number of milliseconds from 0 to kMaxEscapeDelayMs. Not set,
// empty, not a number or out of range: kEscapeTimeoutMs (25).
constexpr int kMaxEscapeDelayMs = 10000;
int escape_delay_ms(const char* escdelay);

}  // namespace vm::platform
