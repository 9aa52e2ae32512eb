/*
 * Keeps the failure codes, the 999 text and the installed handlers in the object state() returns,
 * so every layer sees the same values. Lower layers set codes as they go; halt records its own
 * code, calls the installed handler and, if that is absent or returns, ends the process itself.
 */
#include "platform/failure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/state.h"

namespace vm::platform {

uint16_t error_code() { return state().error_code; }
void set_error_code(uint16_t code) { state().error_code = code; }
void set_error_999(std::string_view text) {
    state().error_999 = std::string(text);
    state().error_code = 999;
}
const std::string& error_999_text() { return state().error_999; }
uint16_t dos_error() { return state().dos_error; }
void set_dos_error(uint16_t code) { state().dos_error = code; }

void set_halt_handler(HaltHandler h) { state().halt = h; }

void set_in_use_handler(InUseHandler h) { state().in_use = h; }
InUseHandler in_use_handler() { return state().in_use; }
void report_in_use(std::string_view path, long holder_pid) {
    const InUseHandler h = state().in_use;
    if (h != nullptr) h(path, holder_pid);
}

uint16_t error_code_before_halt() { return state().code_before_halt; }

void halt(uint16_t code, std::string_view subject) {
    State& s = state();
    // Must come before the next line overwrites the code: after an open sets 5 and its caller
    // halts with 2, error_code_before_halt gives 5 and error_code gives 2.
    s.code_before_halt = s.error_code;
    s.error_code = code;
    if (s.halt != nullptr) s.halt(code, subject);
    // No runtime installed, or its handler came back: give back the terminal
    // and end the run.
    if (platform::has_console()) platform::console().restore();
    std::fprintf(stderr, "VOLMARIS halted: error %u, DOS error %u: %.*s\n", code, s.dos_error,
                 static_cast<int>(subject.size()), subject.data());
    if (platform::has_console()) platform::console().exit(255);
    // Keeps the noreturn promise without a console; _Exit runs no atexit handlers or static
    // destructors.
    std::_Exit(255);
}

void internal_error(std::string_view what) {
    if (platform::has_console()) platform::console().restore();
    std::fprintf(stderr, "VOLMARIS internal error: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace vm::platform
