/*
 * Turns option texts and host block values into the live settings of the screen layer and the
 * runtime. Start-up calls apply_host_settings first, when a block is present, and apply_options
 * after it, so that the command line can override the host. For V, B and L a text that is not
 * understood leaves the earlier value standing. parse_number and blank_delay_ticks together turn
 * V's minutes into clock ticks.
 */
#include "runtime/options.h"

#include <cctype>

#include "platform/console.h"
#include "runtime/runtime_settings.h"
#include "runtime/state.h"
#include "screen/entry.h"
#include "screen/settings.h"

namespace vm::runtime {

namespace {

// The option is a bare switch (or an empty assignment).
bool is_switch(const std::string& v) { return v == kSwitchValue; }
char first_upper(const std::string& v) {
    return v.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
}
// "Y", "y" or the bare switch.
bool yes_or_switch(const std::string& v) { return is_switch(v) || first_upper(v) == 'Y'; }
// "N", "n" or the bare switch.
bool no_or_switch(const std::string& v) { return is_switch(v) || first_upper(v) == 'N'; }
bool yes(const std::string& v) { return first_upper(v) == 'Y'; }

// 99 lies above every radix, so parse_number rejects such a character with its one range test.
int digit_value(char ch) {
    const int c = std::toupper(static_cast<unsigned char>(ch));
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

std::optional<uint32_t> parse_number(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    int radix = 10;
    switch (std::toupper(static_cast<unsigned char>(text.back()))) {
    case 'B':
        radix = 2;
        break;
    case 'O':
        radix = 8;
        break;
    case 'H':
        radix = 16;
        break;
    default:
        break;
    }
    // The suffix must go before the digits are read: B is also a hexadecimal digit, so 1B is
    // binary 1 while 1BH is 27. A lone H leaves nothing and is no number.
    if (radix != 10) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    constexpr uint64_t kCap = 0xFFFFFFFFu;
    uint64_t n = 0;
    for (char ch : text) {
        const int d = digit_value(ch);
        if (d >= radix) return std::nullopt;
        n = n * radix + static_cast<uint64_t>(d);
        // Capping at each digit keeps the next multiplication within 64 bits, however long the
        // text.
        if (n > kCap) n = kCap;  // anything this large is "above 60" all the same
    }
    return static_cast<uint32_t>(n);
}

uint32_t blank_delay_ticks(uint32_t minutes) {
    if (minutes > kMaxBlankMinutes) return kLongestBlankDelay;
    return minutes * platform::kTicksPerMinute;
}

void apply_host_settings(const HostSettings& h) {
    screen::ScreenSettings& s = screen::screen_settings();
    s.box_style = h.box_style;
    s.message_attr = h.message_attr;
    s.insert_mode_start = h.insert_mode;
    s.blank_delay_ticks = h.blank_delay_ticks;
    s.sound = h.sound;
    s.enhanced_keyboard = h.enhanced_keyboard;
    s.numlock_control = h.numlock_control;
    screen::set_insert_mode(h.insert_mode);
    platform::console().set_border(h.border);
}

void apply_options(const OptionValues& v) {
    state().options = v;
    screen::ScreenSettings& s = screen::screen_settings();
    RuntimeSettings& r = runtime_settings();

    const std::string& V = v[kOptV];
    if (!V.empty()) {
        const std::optional<uint32_t> minutes = is_switch(V) ? std::optional<uint32_t>(0) : parse_number(V);
        if (minutes) s.blank_delay_ticks = blank_delay_ticks(*minutes);
    }

    const std::string& B = v[kOptB];
    if (no_or_switch(B)) s.sound = false;
    else if (yes(B)) s.sound = true;

    const std::string& E = v[kOptE];
    // Worked out afresh on each call: the host's choice is read again here, and N does not switch
    // it off.
    s.enhanced_keyboard = yes_or_switch(E) || (host_block_present() && host_settings().enhanced_keyboard);

    const std::string& L = v[kOptL];
    if (no_or_switch(L)) s.numlock_control = false;
    else if (yes(L)) s.numlock_control = true;

    // Unlike B and L, these three are assigned whatever the text: S with any other value turns the
    // pause on.
    r.pause = !no_or_switch(v[kOptS]);
    r.halt_on_arithmetic = yes_or_switch(v[kOptM]);
    r.no_stop_prompt = yes_or_switch(v[kOptC]);

    if (yes_or_switch(v[kOptF])) s.fast_writes = true;
}

const OptionValues& option_values() { return state().options; }

}  // namespace vm::runtime
