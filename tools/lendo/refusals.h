// The words of lendo's refusals, one wording for each: every command that
// refuses the same thing says it the same way. The folder is "the current
// folder" when it is ".", else as given; a command to run is written in
// backticks, as the user types it in a shell.
#pragma once

#include <string>

namespace lendo {

// "the current folder", or the folder as given.
std::string place(const std::string& dir);

// s as one word of a shell command line: as it is when it holds nothing a
// shell would take apart, else in single quotes.
std::string shell_word(const std::string& s);

// A lendo command for the folder, in backticks: `lendo check`, `lendo
// rebuild --clear-lock /srv/tapes`.
std::string command_for(const std::string& command, const std::string& dir);

// "run `lendo check DIR`": the advice given with every message about
// damaged files.
std::string check_advice(const std::string& dir);

// LENDO.DAT held by another program (holder: its pid, 0 when it cannot be
// told): "LENDO.DAT in PLACE is in use by another program (pid N);
// nothing was done".
std::string in_use_message(const std::string& dir, long holder);

// LENDO.DAT with the station lock bit of its header set.
std::string station_lock_message(const std::string& dir);

// A folder without LENDO.DAT.
std::string no_loan_files_message(const std::string& dir);

// A loan file that is no regular file: "LENDO.DAT in PLACE is a FIFO
// (through a link), not a regular file; it was not opened".
std::string not_regular_words(const std::string& name, const std::string& dir, const std::string& what, bool link);

}  // namespace lendo
