#include "runtime/halt.h"

#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "runtime/closing_note.h"
#include "runtime/dump_file.h"
#include "runtime/exit_codes.h"
#include "runtime/halt_window.h"
#include "runtime/host_block.h"
#include "runtime/report.h"
#include "runtime/runtime.h"
#include "runtime/state.h"
#include "screen/keyboard.h"

namespace vm::runtime {

void halt_handler(uint16_t code, std::string_view subject) {
    // A failure inside the halt itself (in the window or the dump file) goes
    // straight to the end of the run instead of halting again.
    State& s = state();
    if (s.halting) end_run(kExitHalt);
    s.halting = true;

    // No stop prompt inside a halt: quitting from it would end a failed run
    // with exit code 0.
    screen::set_idle_routine(nullptr);

    mark_host_block_in_use();
    const std::string report = format_report(code, subject, platform::dos_error(), platform::console().now());
    show_halt_report(report);
    const bool dumped = write_dump(report);
    // What the user reads once the terminal is given back.
    add_closing_note(halt_note(report, damaged_loan_file(code, platform::error_code_before_halt()), folder_of(subject),
                               dumped, dump_path()));
    // Reported: a failure in what is left of the run is a halt of its own.
    s.halting = false;
    end_run(kExitHalt);
}

}  // namespace vm::runtime
