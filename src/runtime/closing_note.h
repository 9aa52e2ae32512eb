// What the user reads once the run has ended: the end of the run gives the
// terminal back and then prints this note on standard error, on the normal
// screen, where it stays readable. It says why the run ended and what to do
// about it (a halt, an Abort at the critical-error prompt, loan files that
// another program has open). A normal end leaves no note.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vm::runtime {

constexpr const char* kNotePrefix = "volmaris: ";

// Adds a text to the note (several halts in one run add one each).
void add_closing_note(std::string_view text);
const std::string& closing_note();
// Prints the note, if any, through the console (the end of the run).
void print_closing_note();

// The folder of a path ("/srv/loans" for "/srv/loans/LENDO.DAT"), or the
// current directory when the path names no folder.
std::string folder_of(std::string_view path);

// Whether a halt with this code (and the code reported just before it)
// means that the loan files are damaged and need `lendo check` and
// `lendo rebuild`.
bool damaged_loan_file(uint16_t code, uint16_t code_before);

// The note of a halt: its report (CR LF as LF, trailing blanks removed),
// the advice for damaged loan files in `folder`, and where the report was
// written (or that it could not be).
std::string halt_note(const std::string& report, bool damaged, const std::string& folder, bool dumped,
                      const std::string& dump_path);

// The note of loan files another program has open.
std::string in_use_note(std::string_view path, long holder_pid);

// The system's error text in lower case ("no space left on device").
std::string cause_text(int sys_errno);

}  // namespace vm::runtime
