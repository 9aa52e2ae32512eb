/*
 * Words the messages shown to the user when a run halts or a file is held by another program, and
 * keeps the closing note until it is printed. add_closing_note() appends to one string in the
 * runtime state, and print_closing_note() writes that string through the console's error output.
 * The functions that word a message only return text and leave that string alone.
 */
#include "runtime/closing_note.h"

#include <cctype>
#include <cstring>

#include "data/error_codes.h"
#include "platform/console.h"
#include "platform/path_parts.h"
#include "runtime/state.h"

namespace vm::runtime {

namespace {

// Halt codes that say a loan file's bytes are not what the program wrote.
constexpr uint16_t kDamageCodes[] = {
    data::kInvalidDataFile,           // 36
    data::kInvalidKeyFile,            // 38
    data::kKeyMustBeRebuilt,          // 46
    data::kInvalidRecordDeclaration,  // 47
    data::kInvalidMirvaneFile,        // 53
};

bool is_damage_code(uint16_t code) {
    for (uint16_t c : kDamageCodes)
        if (c == code) return true;
    return false;
}

// Each line of a report with its CR and trailing blanks removed.
std::string plain_lines(const std::string& report) {
    std::string out, line;
    auto end_line = [&]() {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        out += '\n';
        line.clear();
    };
    for (char ch : report) {
        // A CR is dropped wherever it stands, so "A  \r\nB" becomes "A\nB\n".
        if (ch == '\r') continue;
        if (ch == '\n') {
            end_line();
            continue;
        }
        line.push_back(ch);
    }
    // A last line without a newline gets one; a report that ends in a newline gains no empty line.
    if (!line.empty()) end_line();
    return out;
}

}  // namespace

void add_closing_note(std::string_view text) { state().closing_note.append(text); }
const std::string& closing_note() { return state().closing_note; }

// Printing does not clear the note, so a second call prints it again.
void print_closing_note() {
    const std::string& note = closing_note();
    if (note.empty() || !platform::has_console()) return;
    platform::console().print_error(note);
}

std::string folder_of(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos || path.empty() || path.front() != '/') {
        return platform::has_console() ? platform::console().current_directory() : std::string(".");
    }
    // "/a/b.dat" gives "/a"; for "/b.dat" the cut would leave an empty string, so the root is
    // named outright.
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// code_before counts only when code is kImplicitOpenFailed: that code after 38 means damage, after
// a code outside the table it does not.
bool damaged_loan_file(uint16_t code, uint16_t code_before) {
    if (is_damage_code(code)) return true;
    // The loan file could not be opened for the operation: its open said why.
    return code == data::kImplicitOpenFailed && is_damage_code(code_before);
}

std::string halt_note(const std::string& report, bool damaged, const std::string& folder, bool dumped,
                      const std::string& dump_path) {
    std::string note = std::string(kNotePrefix) + "the program halted:\n";
    // plain_lines() ends every line with a newline, so the next prefix starts a line of its own.
    note += plain_lines(report);
    if (damaged) {
        note += kNotePrefix;
        note += "the loan files are damaged: run `lendo check` then `lendo rebuild` in " + folder + "\n";
    }
    note += kNotePrefix;
    note +=
        dumped ? "the report was added to " + dump_path + "\n" : "the report could not be added to " + dump_path + "\n";
    return note;
}

std::string in_use_note(std::string_view path, long holder_pid) {
    const std::string name = platform::name_part(std::string(path));
    std::string note = std::string(kNotePrefix) + name + " in " + folder_of(path) + " is in use by another program";
    // A pid of zero or less is left out of the message.
    if (holder_pid > 0) note += " (pid " + std::to_string(holder_pid) + ")";
    note += "\n";
    return note;
}

std::string cause_text(int sys_errno) {
    // Copied at once, since a later strerror() call may overwrite its buffer. Requiring a
    // lower-case second letter leaves a leading acronym as it is.
    std::string s = std::strerror(sys_errno);
    // "No space left on device" reads as part of a sentence.
    if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) &&
        std::islower(static_cast<unsigned char>(s[1])))
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace vm::runtime
