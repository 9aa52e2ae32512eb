// Start-up, the main procedure and the end of the run.
#pragma once

#include <string>

namespace vm::runtime {

using Procedure = void (*)();

// Runs start-up on the installed console and file service (host settings
// block, display, DOS version, memory, break and critical-error handling, the
// command line and its options, the runtime's tables), calls the main
// procedure, then ends the run. Never returns: the run ends through the
// console's exit with the exit code (0 after a normal end).
[[noreturn]] void run(const std::string& command_tail, Procedure main_procedure);

// The DOS command tail: arguments joined by single blanks, one holding a blank
// or a comma wrapped in double quotes, cut to 127 characters.
std::string command_tail(int argc, char** argv);

}  // namespace vm::runtime
