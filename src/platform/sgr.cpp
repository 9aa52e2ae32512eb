/*
 * Turns a change of attribute byte into the escape sequence that moves the terminal's pen from the
 * old attribute to the new one. append_sgr_change drops equal attributes and picks mono_change or
 * colour_change by mode; each gathers its numbers in an Sgr and emits them as one sequence. Both
 * send only what differs, but start again from a reset when the old pen is unknown or a rendition
 * must be switched off.
 */
#include "platform/sgr.h"

#include <cstdio>

namespace vm::platform {

namespace {

// ANSI colour index of each DOS colour 0-7.
constexpr int kDosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint32_t kCgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kBrightBit = 0x08;

constexpr int kSgrReset = 0;
constexpr int kSgrBold = 1;
constexpr int kSgrUnderline = 4;
constexpr int kSgrBlink = 5;
constexpr int kSgrReverse = 7;

int fg_of(uint8_t a) { return a & 0x0F; }
// Three bits only, because bit 7 is blink: 0x9E is colour 14 on background 1, blinking.
int bg_of(uint8_t a) { return (a >> 4) & 0x07; }
bool blink_of(uint8_t a) { return (a & kBlinkBit) != 0; }

// Collects the parameters of one SGR sequence.
struct Sgr {
    std::string params;
    void add(int n) {
        if (!params.empty()) params += ';';
        params += std::to_string(n);
    }
    void add_rgb(int selector, uint32_t rgb) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%d;2;%u;%u;%u", selector, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        if (!params.empty()) params += ';';
        params += buf;
    }
    void emit(std::string& out) const {
        // ESC [ m without numbers means a reset, so an empty list must send nothing.
        if (params.empty()) return;
        out += "\x1b[";
        out += params;
        out += 'm';
    }
};

// DOS 12 gives 90 + kDosToAnsi[4], which is 91; the RGB palette is indexed by the DOS number
// directly.
void add_fg(Sgr& s, ColourMode mode, int fg) {
    if (mode == ColourMode::kTrueColour) s.add_rgb(38, kCgaPalette[fg]);
    else s.add(fg < 8 ? 30 + kDosToAnsi[fg] : 90 + kDosToAnsi[fg - 8]);
}

void add_bg(Sgr& s, ColourMode mode, int bg) {
    if (mode == ColourMode::kTrueColour) s.add_rgb(48, kCgaPalette[bg]);
    else s.add(40 + kDosToAnsi[bg]);
}

void colour_change(std::string& out, ColourMode mode, int from, uint8_t to) {
    Sgr s;
    // Blink can only be switched off with a reset (SGR 25 is not known to
    // every terminal); a reset also starts from an unknown pen.
    const bool reset = from == kPenUnknown || (blink_of(static_cast<uint8_t>(from)) && !blink_of(to));
    // The reset drops both colours too, so both are sent again: 0x9E to 0x1E gives 0;93;44 in
    // 16-colour mode.
    if (reset) {
        s.add(kSgrReset);
        add_fg(s, mode, fg_of(to));
        add_bg(s, mode, bg_of(to));
        if (blink_of(to)) s.add(kSgrBlink);
    } else {
        const auto f = static_cast<uint8_t>(from);
        if (fg_of(f) != fg_of(to)) add_fg(s, mode, fg_of(to));
        if (bg_of(f) != bg_of(to)) add_bg(s, mode, bg_of(to));
        if (!blink_of(f) && blink_of(to)) s.add(kSgrBlink);
    }
    s.emit(out);
}

// Monochrome renditions as a set of SGR flags.
enum MonoFlag : unsigned { kBold = 1, kUnderline = 2, kBlink = 4, kReverse = 8 };

// Different attributes can give the same flags, as 0x02 and 0x07 do; mono_change then sends
// nothing from a known pen.
unsigned mono_flags(uint8_t attr) {
    const uint8_t m = mono_attr(attr);
    unsigned f = 0;
    if ((m & 0x77) == 0x70) f |= kReverse;
    if ((m & 0x77) == 0x01) f |= kUnderline;
    if ((m & kBrightBit) && mono_visible(attr)) f |= kBold;
    if (m & kBlinkBit) f |= kBlink;
    return f;
}

void add_mono(Sgr& s, unsigned flags) {
    if (flags & kBold) s.add(kSgrBold);
    if (flags & kUnderline) s.add(kSgrUnderline);
    if (flags & kBlink) s.add(kSgrBlink);
    if (flags & kReverse) s.add(kSgrReverse);
}

void mono_change(std::string& out, int from, uint8_t to) {
    const unsigned want = mono_flags(to);
    Sgr s;
    if (from == kPenUnknown) {
        s.add(kSgrReset);
        add_mono(s, want);
    } else {
        const unsigned had = mono_flags(static_cast<uint8_t>(from));
        // 0x70 to 0x07 loses reverse and sends just 0; 0x07 to 0x0F only gains bold and sends 1.
        if ((had & ~want) != 0) {  // something to switch off: only a reset does that here
            s.add(kSgrReset);
            add_mono(s, want);
        } else {
            add_mono(s, want & ~had);
        }
    }
    s.emit(out);
}

}  // namespace

// The order of the tests matters: bright is looked at before equal colours, so 0x4C becomes 0x0F
// and stays visible while 0x44 becomes 0x00. Underline needs blue on black without bright, so 0x09
// becomes 0x0F.
uint8_t mono_attr(uint8_t attr) {
    const int fg = attr & 0x07;
    const int bg = bg_of(attr);
    const uint8_t kept = attr & (kBrightBit | kBlinkBit);
    uint8_t base;
    if (fg == 1 && bg == 0 && !(attr & kBrightBit)) base = 0x01;
    else if (attr & kBrightBit) base = bg == 7 ? 0x70 : 0x07;
    else if (fg == bg) base = 0x00;
    else if (bg == 7 || fg == 0) base = 0x70;
    else base = 0x07;
    return static_cast<uint8_t>(base | kept);
}

bool mono_visible(uint8_t attr) { return (mono_attr(attr) & 0x77) != 0; }

uint32_t cga_rgb(int colour) { return kCgaPalette[colour & 0x0F]; }

void append_sgr_change(std::string& out, ColourMode mode, int from, uint8_t to) {
    // `from` is an int, so kPenUnknown (-1) equals no attribute and gets past this test.
    if (from == to) return;
    if (mode == ColourMode::kMonochrome) mono_change(out, from, to);
    else colour_change(out, mode, from, to);
}

}  // namespace vm::platform
