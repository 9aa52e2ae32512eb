#include <cctype>
#include <string>

#include "data/record_ops.h"
#include "platform/console.h"
#include "runtime/closing_note.h"
#include "runtime/dump_file.h"
#include "runtime/exit_codes.h"
#include "runtime/message_box.h"
#include "runtime/prompts.h"
#include "runtime/report.h"
#include "runtime/runtime.h"
#include "runtime/state.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/paint.h"

namespace vm::runtime {

using namespace critical_box;
using platform::CriticalAnswer;

namespace {

constexpr const char* kAction = "Action:";
constexpr const char* kRetry = "Retry";
constexpr const char* kAbort = "Abort";
constexpr const char* kIgnore = "Ignore";
constexpr const char* kPrinterName = "PRN";

// Only the first three characters are compared, in either case, so "prn" matches and so does a
// longer name that starts with it. The length test comes first to keep the loop inside the string.
bool is_printer(const CriticalReport& r) {
    if (r.kind != CriticalReport::Kind::kCharDevice || r.device.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(r.device[i])) != kPrinterName[i]) return false;
    return true;
}

std::string type_line(int type, bool printer) {
    switch (type) {
    case kWriteProtected:
        return "Write to write-protected disk";
    case kNotReady:
        return printer ? "Printer off-line" : "Device not ready";
    case kCrcError:
        return "CRC data error";
    case kSectorNotFound:
        return "Sector not found";
    case kOutOfPaper:
        return "Printer out of paper";
    // Error types not listed above end here too, so an unknown number still gives a line.
    default:
        return printer ? "Printer off-line" : "General failure";
    }
}

// A choice with the intensity bit on its first letter.
void put_choice(int col, const char* word, uint8_t attr) {
    // The whole word goes first in the plain attribute; writing it second would wipe out the
    // highlighted letter.
    screen::put_text(critical_box::kActionRow, col, word, attr);
    screen::set_attr(critical_box::kActionRow, col, 1, static_cast<uint8_t>(attr | kHotLetter));
}

// Suspends the key reader's idle routine and the help hook while the prompt
// is up, so no other prompt or help window opens inside it.
class Suspended {
public:
    // Both old values are read in the initialiser list, before the body clears them.
    Suspended() : idle_(screen::idle_routine()), help_(screen::help_hook()) {
        screen::set_idle_routine(nullptr);
        screen::set_help_hook(nullptr);
    }
    // Runs when the prompt returns an answer. On Abort, end_run is called with both still switched
    // off.
    ~Suspended() {
        screen::set_help_hook(help_);
        screen::set_idle_routine(idle_);
    }
    // A copy would put the old routines back a second time, possibly while another prompt has them
    // suspended.
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;

private:
    screen::IdleRoutine idle_;
    screen::HelpHook help_;
};

}  // namespace

void set_start_drive(char drive) { state().start_drive = drive; }
char start_drive() { return state().start_drive; }

CriticalTexts critical_texts(const CriticalReport& r) {
    CriticalTexts t;
    const bool printer = is_printer(r);
    switch (r.kind) {
    case CriticalReport::Kind::kDisk:
        t.what = std::string("Error on disk ") + r.drive + ":" + " during " + (r.write ? "write" : "read");
        break;
    case CriticalReport::Kind::kCharDevice: {
        std::string name = r.device.substr(0, kDeviceName);
        // The name is cut or padded to exactly kDeviceName characters for the box; what_failed
        // trims the padding again for running text.
        name.resize(kDeviceName, ' ');
        t.what = "Error on " + (printer ? std::string("Printer ") : name);
        break;
    }
    case CriticalReport::Kind::kBlockDevice:
        t.first = "File allocation table";
        t.what = "Memory image corrupt";
        return t;  // no type line
    }
    t.type = type_line(r.error_type, printer);
    return t;
}

CriticalAnswer critical_prompt(const CriticalReport& r) {
    platform::Console& c = platform::console();
    Suspended suspended;
    const bool ignore_allowed = r.kind == CriticalReport::Kind::kCharDevice;
    const uint16_t last_key_before = screen::last_key();

    const screen::SavedArea under = screen::save_area(kSaveRow, kSaveCol, kSaveHeight, kSaveWidth);
    const uint8_t attr = message_attr();
    screen::draw_box(kRow, kCol, kHeight, kWidth, attr, false);
    const CriticalTexts t = critical_texts(r);
    if (!t.first.empty()) screen::put_text(kFirstRow, kTextCol, t.first, attr);
    screen::put_text(kWhatRow, kTextCol, t.what, attr);
    if (!t.type.empty()) screen::put_text(kTypeRow, kTextCol, t.type, attr);
    screen::put_text(kActionRow, kTextCol, kAction, attr);
    put_choice(kRetryCol, kRetry, attr);
    put_choice(kAbortCol, kAbort, attr);
    if (ignore_allowed) put_choice(kIgnoreCol, kIgnore, attr);
    c.cursor().row = kActionRow;
    c.cursor().col = kAnswerCol;
    c.cursor().visible = true;

    CriticalAnswer answer;
    const char* word;
    for (;;) {
        const uint16_t k = screen::read_key();
        const int ch = k < 256 ? std::toupper(k) : 0;
        if (ch == 'R') {
            answer = CriticalAnswer::kRetry;
            word = kRetry;
            break;
        }
        if (ch == 'A') {
            answer = CriticalAnswer::kAbort;
            word = kAbort;
            break;
        }
        if (ch == 'I' && ignore_allowed) {
            answer = CriticalAnswer::kIgnore;
            word = kIgnore;
            break;
        }
        screen::error_tone();
    }
    screen::put_text(kActionRow, kAnswerCol, word, attr);
    screen::restore_area(under);
    // The prompt runs inside a file operation: the procedures see the key
    // code they saw before it.
    screen::set_last_key(last_key_before);
    if (answer == CriticalAnswer::kAbort) {
        c.set_current_drive(start_drive());
        add_closing_note(abort_note(r));
        append_dump_line(abort_dump_line(r, c.now()));
        end_run(kExitHalt);
    }
    return answer;
}

CriticalReport critical_report_from(const platform::CriticalError& e) {
    CriticalReport r;
    r.kind = e.device.empty() ? CriticalReport::Kind::kDisk : CriticalReport::Kind::kCharDevice;
    r.write = e.write;
    r.drive = e.drive;
    r.device = e.device;
    r.error_type = e.write_protected ? kWriteProtected : kGeneralFailure;
    r.sys_errno = e.sys_errno;
    if (e.handle >= 0) r.file = data::path_of_handle(e.handle);
    return r;
}

namespace {

// "Error on disk C: during write, General failure": the prompt's own words.
std::string what_failed(const CriticalReport& r) {
    const CriticalTexts t = critical_texts(r);
    // The block-device case fills both texts, which gives "File allocation table, Memory image
    // corrupt" with no type after it.
    std::string s = t.first.empty() ? t.what : t.first + ", " + t.what;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (!t.type.empty()) s += ", " + t.type;
    return s;
}

// ": no space left on device (/srv/loans/LENDO.DAT)", or less when less is known.
std::string cause_and_file(const CriticalReport& r) {
    std::string s;
    if (r.sys_errno != 0) s += ": " + cause_text(r.sys_errno);
    if (!r.file.empty()) s += " (" + r.file + ")";
    return s;
}

}  // namespace

// The cause follows the type after a colon, as in "ABORT: Error on disk C: during write, General
// failure: no space left on device (/srv/loans/LENDO.DAT)".
std::string abort_dump_line(const CriticalReport& r, const platform::DateTime& t) {
    return formatted("%s %s %s %s ABORT: %s%s", kProductName, kProductVersion, format_report_date(t).c_str(),
                     format_report_time(t).c_str(), what_failed(r).c_str(), cause_and_file(r).c_str());
}

std::string abort_note(const CriticalReport& r) {
    std::string note =
        std::string(kNotePrefix) + "ended by Abort at the critical-error prompt: " + what_failed(r) + "\n";
    if (r.sys_errno != 0) note += std::string(kNotePrefix) + "cause: " + cause_text(r.sys_errno);
    if (!r.file.empty()) note += (r.sys_errno != 0 ? " in " : std::string(kNotePrefix) + "file: ") + r.file;
    if (r.sys_errno != 0 || !r.file.empty()) note += "\n";
    // A change broken off half way: the checker says whether the files
    // need repair.
    if (!r.file.empty())
        note += std::string(kNotePrefix) + "run `lendo check` in " + folder_of(r.file) +
                " to see that the loan files are sound\n";
    return note;
}

// Returns only for Retry and Ignore; after Abort the run has ended inside critical_prompt.
CriticalAnswer critical_handler(const platform::CriticalError& e) { return critical_prompt(critical_report_from(e)); }

}  // namespace vm::runtime
