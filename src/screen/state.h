// The screen layer's state for the run, in one object: the screen stack and
// the colour override (screen.h), the bound variables (bindings.h), the
// keyboard (keyboard.h), field entry (entry.h), the help viewer
// (help_viewer.h) and the settings start-up fills (settings.h). Each part is
// used through its own interface; reset_state() puts the whole layer back as
// at program start with one assignment, bindings included (the program binds
// its variables as it starts).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "help/help_format.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "screen/settings.h"

namespace vm::screen {

// The open screens and what painting works with (screen.cpp).
struct Screens {
    std::vector<std::unique_ptr<OpenScreen>> stack;  // oldest first
    bool override_on = false;
    uint8_t override_attr = 0x07;
    Position position;
    std::string help;  // the current help topic
    int procedure_depth = 0;
};

// The program's variables, by the names the definitions give (bindings.cpp).
struct TextBinding {
    std::string name;
    char* data;
    int length;
};
struct RowBinding {
    std::string name;
    uint8_t* row;
};
struct Bindings {
    std::vector<TextBinding> text;
    std::vector<RowBinding> row;
};

// The key reader (keyboard.cpp).
struct Keyboard {
    uint16_t last_key = 0;
    IdleRoutine idle = nullptr;
    bool idle_started = false;  // idle_since is valid
    uint32_t idle_since = 0;    // tick of the last key (or of the first wait)
    bool blanked = false;       // display switched off by blanking
    bool cursor_was_visible = false;
    bool in_paste = false;        // the last key read came in a paste
    bool paste_toned = false;     // the error tone sounded for that paste
    bool dropping_paste = false;  // the rest of the paste that woke the screen
};

// Field entry (entry.cpp).
struct KeyRange {
    uint16_t low = 0;  // 0: the slot is free
    uint16_t high = 0;
};
constexpr int kEndingKeySlots = 16;
struct Entry {
    KeyRange ending[kEndingKeySlots];
    int chosen = 0;
    std::optional<bool> insert;  // unset: the start-up setting
    bool changed = false;
    bool ended = false;
    HelpHook help = nullptr;
};

// What the help viewer keeps between sessions: the file name and, once
// loaded, the index (help_viewer.cpp).
struct HelpViewer {
    std::string name;
    bool loaded = false;
    help::FileHeader header;
    std::vector<help::IndexEntry> index;
};

struct State {
    Screens screens;
    Bindings bindings;
    Keyboard keyboard;
    Entry entry;
    HelpViewer help;
    ScreenSettings screen_settings;
};

namespace detail {
extern State g_state;  // the one object; reached through state()
}
inline State& state() { return detail::g_state; }
inline void reset_state() { state() = State{}; }

}  // namespace vm::screen
