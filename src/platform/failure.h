// The one way lower layers report failures: the error code of the last
// operation, the DOS error of the last system call, and the halt, which shows
// the failure, appends it to the dump file and ends the run. The runtime
// installs the halt; until it does, a halt prints its report on standard error
// and ends with exit code 255.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vm::platform {

uint16_t error_code();
void set_error_code(uint16_t code);
// Code 999 carries its own text.
void set_error_999(std::string_view text);
const std::string& error_999_text();

uint16_t dos_error();
void set_dos_error(uint16_t code);

using HaltHandler = void (*)(uint16_t code, std::string_view subject);

// Ends the run: never returns.
[[noreturn]] void halt(uint16_t code, std::string_view subject);
void set_halt_handler(HaltHandler h);
// The error code as it stood when the last halt began: what the failing
// step reported before its caller halted with a code of its own (the open's
// code behind "could not open the file for this operation").
uint16_t error_code_before_halt();

// A fault in the program itself, found while it runs (a screen naming a
// variable the program never bound): nothing the user did or any file holds.
// Gives back the terminal, prints "VOLMARIS internal error: " and the text on
// standard error and aborts. It is no halt: no error code, no dump file, no
// exit code of the program's own.
[[noreturn]] void internal_error(std::string_view what);

// Another program has the loan files open: the lock on the data file is
// held. The runtime installs a handler that ends the run with a message on
// the normal screen naming the file (and the process holding it, when that
// can be told: holder_pid > 0). Without a handler, or when it returns, the
// opening operation reports 32 "FILE IS ALREADY LOCKED" instead.
using InUseHandler = void (*)(std::string_view path, long holder_pid);
void set_in_use_handler(InUseHandler h);
InUseHandler in_use_handler();
void report_in_use(std::string_view path, long holder_pid);

}  // namespace vm::platform
