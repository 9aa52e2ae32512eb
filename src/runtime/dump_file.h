// The dump file MIRVANE.DMP in the current directory: every halt appends its
// report, then a description of the machine and the open files.
#pragma once

#include <string>

#include "data/record_ops.h"

namespace vm::runtime {

constexpr const char* kDumpFileName = "MIRVANE.DMP";
constexpr const char* kDumpEnd = "-------------------";  // 19 dashes
constexpr unsigned kProcessor = 386;                     // written after "80"
constexpr const char* kCoprocessor = "8087";

// Full path of the dump file in the current directory.
std::string dump_path();

// The lines after the report: "Computer", "Oper. Sys.", the open files and
// the dashed line, each ending in CR LF.
std::string dump_details();
// One open-file line: "%3d: %02X %4.4s %c %-.78s" with the colon made '|'
// and trailing blanks removed (no line end).
std::string open_file_line(int number, const data::OpenFileInfo& f);

// Appends the report, then the details, opening and closing the file for
// each of the two writes. A file that can neither be opened nor created is
// left alone: the halt goes on without it. So is anything in its place that
// is not a plain file (a symbolic link is never followed), and a disk that
// is full: no critical-error prompt is asked, and an empty dump file is
// never left behind. True when everything was written.
bool write_dump(const std::string& report);
// Appends one line (CR LF added) in the same way.
bool append_dump_line(const std::string& line);

}  // namespace vm::runtime
