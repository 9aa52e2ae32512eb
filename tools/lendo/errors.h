// lendo's errors: its exit statuses, the texts of error codes and DOS errors,
// and halts of the data layer turned into a clear message and exit code 2.
#pragma once

#include <cstdint>
#include <string>

namespace lendo {

// lendo's exit statuses, named for what they tell a script. There are three
// numbers, as grep and diff have them: 0 the command did what was asked,
// 1 its answer is no (the files are not sound, the input is refused,
// nothing matched), 2 it could not do its work; each name below says which
// case of its number a command means. Scripts rely on the numbers.
constexpr int kExitDone = 0;      // done: the files are sound, the loans written, a loan matched, help shown
constexpr int kExitDamaged = 1;   // check found a problem; rebuild left one (or a station's lock)
constexpr int kExitRefused = 1;   // import refused its input: nothing was imported
constexpr int kExitNoMatch = 1;   // find: no loan holds the text
constexpr int kExitUnusable = 2;  // the folder, the loan files or import's input cannot be used; nothing was done
constexpr int kExitFailed = 2;    // the command failed on its way: what it writes cannot be written
constexpr int kExitUsage = 2;     // the command line is wrong: the command, an option, a value, the arguments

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
