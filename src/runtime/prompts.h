// The runtime's prompts: "Program Stop" (the stop operation and Ctrl-Break)
// and the DOS critical-error prompt for disk and device errors.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/file_service.h"

namespace vm::runtime {

// ---- Program Stop -------------------------------------------------------

namespace stop_box {
constexpr int kSaveRow = 10, kSaveCol = 16, kSaveHeight = 8, kSaveWidth = 51;  // box and shadow
constexpr int kRow = 10, kCol = 16, kHeight = 7, kWidth = 50;
constexpr int kTitleRow = 11, kTitleCol = 35;
constexpr int kTextRow = 13, kTextCol = 18, kTextSpan = 47;  // centred: kTextCol + (kTextSpan - len) / 2
constexpr int kHintRow = 15, kHintCol = 19;
constexpr size_t kMaxText = 46;
constexpr size_t kQuoteBelow = 252;  // texts shorter than this are shown in apostrophes
}  // namespace stop_box

constexpr const char* kStopTitle = "Program Stop";
constexpr const char* kStopHint = "Press Esc to quit program, Enter to continue";
constexpr const char* kNoReasonGiven = "NO REASON GIVEN";
constexpr const char* kCtrlBreakText = "Ctrl-Break";

// The prompt with text t (cut to 46 characters, blanks trimmed). Returns when
// the user goes on (Enter, Ctrl-Enter) with the last key code as it was;
// Esc, Ctrl-Esc or Ctrl-Q end the run with exit code 0. With option C it
// returns at once. It does not nest.
void stop_prompt(std::string_view t);
bool stop_prompt_up();

// The key reader's idle routine: a Ctrl-Break seen opens the prompt with
// "Ctrl-Break", or, while the prompt is up, ends the run with exit code 0.
void break_poll();
// The key reader's idle routine while the program runs: the break poll, and
// the loan files' idle work (committed edits written in place once no reader
// holds the files, a checkpoint about two seconds after the last edit).
void idle_poll();

// ---- Critical error -----------------------------------------------------

namespace critical_box {
constexpr int kSaveRow = 9, kSaveCol = 21, kSaveHeight = 7, kSaveWidth = 41;
constexpr int kRow = 9, kCol = 21, kHeight = 6, kWidth = 40;
constexpr int kTextCol = 23;
constexpr int kFirstRow = 10, kWhatRow = 11, kTypeRow = 12, kActionRow = 13;
constexpr int kAnswerCol = 30;  // the cursor waits here; the chosen word is written here
constexpr int kRetryCol = 41, kAbortCol = 47, kIgnoreCol = 53;
constexpr uint8_t kHotLetter = 0x08;  // intensity added to each choice's first letter
constexpr size_t kDeviceName = 8;
}  // namespace critical_box

// What the system tells the prompt about a failure.
struct CriticalReport {
    enum class Kind {
        kDisk,         // a read or write on a disk drive
        kCharDevice,   // a character device (a printer, ...)
        kBlockDevice,  // a block device, not a disk read or write
    };
    Kind kind = Kind::kDisk;
    bool write = false;
    char drive = 'C';
    std::string device;   // character device name, 8 characters in its header
    int error_type = 12;  // 0 write-protected, 2 not ready, 4 CRC, 8 sector, 9 paper
    int sys_errno = 0;    // the system's own error number (0: not known)
    std::string file;     // the failing file's name, when it is one the program has open
};

// Error types with their own line.
enum CriticalType : int {
    kWriteProtected = 0,
    kNotReady = 2,
    kCrcError = 4,
    kSectorNotFound = 8,
    kOutOfPaper = 9,
    kGeneralFailure = 12,
};

// The texts the prompt shows on rows 10-12 (empty where nothing is shown).
struct CriticalTexts {
    std::string first;  // row 10
    std::string what;   // row 11
    std::string type;   // row 12
};
CriticalTexts critical_texts(const CriticalReport& r);

// Runs the prompt and returns the user's answer. Abort first puts back the
// drive current at start-up, notes what failed (the prompt's texts and the
// cause in the system's words) for the end of the run to print and, when it
// can, appends it to the dump file, and ends the run with exit code 255.
platform::CriticalAnswer critical_prompt(const CriticalReport& r);
// The handler installed with the file service.
platform::CriticalAnswer critical_handler(const platform::CriticalError& e);
CriticalReport critical_report_from(const platform::CriticalError& e);
// What an Abort leaves: the line for the dump file (without its line end)
// and the closing note.
std::string abort_dump_line(const CriticalReport& r, const platform::DateTime& t);
std::string abort_note(const CriticalReport& r);

// The drive current when the program started.
void set_start_drive(char drive);
char start_drive();

}  // namespace vm::runtime
