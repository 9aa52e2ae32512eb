#include "platform/failure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"

namespace vm::platform {

namespace {
uint16_t g_error_code = 0;
uint16_t g_dos_error = 0;
uint16_t g_code_before_halt = 0;
std::string g_error_999;
HaltHandler g_halt = nullptr;
InUseHandler g_in_use = nullptr;
}  // namespace

uint16_t error_code() { return g_error_code; }
void set_error_code(uint16_t code) { g_error_code = code; }
void set_error_999(std::string_view text) {
    g_error_999 = std::string(text);
    g_error_code = 999;
}
const std::string& error_999_text() { return g_error_999; }
uint16_t dos_error() { return g_dos_error; }
void set_dos_error(uint16_t code) { g_dos_error = code; }

void set_halt_handler(HaltHandler h) { g_halt = h; }

void set_in_use_handler(InUseHandler h) { g_in_use = h; }
InUseHandler in_use_handler() { return g_in_use; }
void report_in_use(std::string_view path, long holder_pid) {
    if (g_in_use != nullptr) g_in_use(path, holder_pid);
}

uint16_t error_code_before_halt() { return g_code_before_halt; }

void halt(uint16_t code, std::string_view subject) {
    g_code_before_halt = g_error_code;
    g_error_code = code;
    if (g_halt != nullptr) g_halt(code, subject);
    // No runtime installed, or its handler came back: give back the terminal
    // and end the run.
    if (platform::has_console()) platform::console().restore();
    std::fprintf(stderr, "VOLMARIS halted: error %u, DOS error %u: %.*s\n", code, g_dos_error,
                 static_cast<int>(subject.size()), subject.data());
    if (platform::has_console()) platform::console().exit(255);
    std::_Exit(255);
}

void internal_error(std::string_view what) {
    if (platform::has_console()) platform::console().restore();
    std::fprintf(stderr, "VOLMARIS internal error: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace vm::platform
