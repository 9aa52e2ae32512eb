// The runtime frame's state for the run, in one object: the halt and its
// window, the host settings block, the options, the prompts, the end of the
// run and the note it leaves. Each part is used through its own interface
// (halt.h, halt_window.h, host_block.h, options.h, prompts.h, end_of_run.h,
// closing_note.h, file_in_use.h, runtime_settings.h); reset_state() puts the
// whole frame back as at program start with one assignment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/console.h"
#include "runtime/command_line.h"
#include "runtime/halt_window.h"
#include "runtime/host_block.h"
#include "runtime/runtime_settings.h"
#include "screen/paint.h"

namespace vm::runtime {

// The "Program Halt" window's text area, which holds everything halts have
// shown (halt_window.cpp).
struct HaltArea {
    bool ready = false;  // cells blanked in the message attribute
    std::array<platform::Cell, halt_box::kAreaRows * halt_box::kAreaCols> cells{};
    // Column where the next text starts: kAreaLeft at the start of a line,
    // further right after an unfinished line. Always kAreaLeft..kAreaRight+1.
    int column = halt_box::kAreaLeft;
    bool pending = false;
};

// The memory a far pointer in the inter-application area may reach
// (host_block.cpp).
struct HostMemory {
    uint32_t address = 0;
    std::span<uint8_t> memory{};
};

// How far the end of the run has gone, and what it gives back
// (end_of_run.cpp).
struct EndOfRun {
    int begun = 0;  // the last step begun; 0: none yet
    platform::Cursor start_cursor;
    bool have_start_cursor = false;
};

struct State {
    bool halting = false;  // a halt is under way; it never returns
    HaltArea halt_area;
    HostMemory host_memory;
    std::span<uint8_t> host_block{};  // the block in use this run; empty: none
    HostSettings host_settings;       // what start-up read from it
    OptionValues options;             // this run's options, as given
    RuntimeSettings runtime_settings;
    bool stop_prompt_up = false;
    char start_drive = 'C';                              // the drive current when the program started
    std::optional<screen::SavedArea> under_lock_notice;  // the screen under the lock-wait box while it is up
    EndOfRun end_of_run;
    std::string closing_note;
};

namespace detail {
extern State g_state;  // the one object; reached through state()
}
inline State& state() { return detail::g_state; }
inline void reset_state() { state() = State{}; }

}  // namespace vm::runtime
