/*
 * Decides from environment strings how colours are sent, which function-key sequences to expect
 * and how long a lone ESC waits. The three public functions are independent, keep no state and
 * take null for an unset variable, falling back to a default when a value is missing or not
 * recognised.
 */
#include "platform/terminal_caps.h"

#include <string_view>

namespace vm::platform {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The name itself, or the name and a variant after '-'.
bool names_family(std::string_view term, std::string_view family) {
    // substr stops at the end of a shorter term, which then compares unequal; "rxvt-unicode"
    // matches "rxvt", "rxvtx" does not.
    if (term.substr(0, family.size()) != family) return false;
    return term.size() == family.size() || term[family.size()] == '-';
}

// Terminal types whose descriptions have no colours.
bool term_without_colour(std::string_view term) {
    if (term.empty() || term == "dumb") return true;
    if (ends_with(term, "-m") || ends_with(term, "-mono") || term.find("-m-") != std::string_view::npos) {
        return true;
    }
    // vt52, vt100, vt220, ...: monochrome unless a colour variant is named.
    if (term.size() > 2 && term.substr(0, 2) == "vt" && term[2] >= '0' && term[2] <= '9') {
        return term.find("color") == std::string_view::npos;
    }
    return false;
}

}  // namespace

ColourMode colour_mode_for(const char* term, const char* colorterm, const char* no_color) {
    // Tested first, so NO_COLOR wins over any COLORTERM value.
    if (no_color != nullptr && no_color[0] != '\0') return ColourMode::kMonochrome;
    if (term_without_colour(term == nullptr ? "" : term)) return ColourMode::kMonochrome;
    const std::string_view ct = colorterm == nullptr ? "" : colorterm;
    if (ct == "truecolor" || ct == "24bit") return ColourMode::kTrueColour;
    return ColourMode::kAnsi16;
}

FunctionKeys function_keys_for(const char* term) {
    const std::string_view t = term == nullptr ? "" : term;
    if (names_family(t, "rxvt") || names_family(t, "urxvt") || names_family(t, "linux")) return FunctionKeys::kRxvt;
    return FunctionKeys::kStandard;
}

int escape_delay_ms(const char* escdelay) {
    if (escdelay == nullptr || *escdelay == '\0') return kEscapeTimeoutMs;
    long ms = 0;
    for (const char* p = escdelay; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return kEscapeTimeoutMs;
        ms = ms * 10 + (*p - '0');
        // Checked after each digit, so ms never grows past 100009 and cannot overflow; "10000" is
        // accepted, "10001" gives the default.
        if (ms > kMaxEscapeDelayMs) return kEscapeTimeoutMs;
    }
    return static_cast<int>(ms);
}

}  // namespace vm::platform
