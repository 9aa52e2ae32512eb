// lendo's errors: its exit codes, the texts of error codes and DOS errors,
// and halts of the data layer turned into a clear message and exit code 2.
#pragma once

#include <cstdint>
#include <string>

namespace lendo {

// Exit codes of lendo.
constexpr int kExitSound = 0;
constexpr int kExitProblem = 1;   // check found a problem; import refused its input
constexpr int kExitUnusable = 2;  // the files or the folder cannot be used at all

// The text of an error code, with the code.
std::string error_message(uint16_t code);
// The text of a DOS error number of the file service, with the number: the
// error codes' texts up to 18, then the extended errors' own.
std::string dos_error_message(uint16_t dos);

// A halt of the data layer while a command runs: the halt handler throws it,
// so that the command's files are closed and what it staged is removed on
// the way out, and run_lendo turns it into a message and exit code 2.
struct HaltedRun {
    uint16_t code;
    std::string subject;
};

// Installs the halt handler that throws HaltedRun.
void install_halt_handler();

}  // namespace lendo
