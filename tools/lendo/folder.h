// Getting at the loan files of a folder for one command: the folder checked,
// an interrupted switch of the files finished or undone, the station lock
// bit looked at, and the files opened through the data layer, read-only
// with a shared lock or for writing with the exclusive one. Every refusal is
// told on err and gives exit code 2.
#pragma once

#include <ostream>
#include <string>

namespace lendo {

enum class Access { kRead, kWrite };

// Whether dir is a folder; says so on err when not.
bool folder_ok(const std::string& dir, std::ostream& err);

// The advice given with every message about damaged files.
std::string check_advice(const std::string& dir);

// Finishes or undoes an interrupted switch of the loan files in dir (see
// data/file_swap.h). Returns 0, or exit code 2 when the folder is in use or
// the switch cannot be finished.
int recover_folder(const std::string& dir, std::ostream& err);

// Opens TAP() on the loan files in dir, after recover_folder. With
// allow_missing a folder without LENDO.DAT is no error: exists is then false
// and nothing is open. Returns 0 or exit code 2.
int open_loan_files(const std::string& dir, Access access, bool allow_missing, bool& exists, std::ostream& err);

// Closes TAP() and puts its folder and access back.
void close_loan_files();

// Closes TAP() at the end of a command, however the command ends.
struct LoanFilesOpen {
    LoanFilesOpen() = default;
    LoanFilesOpen(const LoanFilesOpen&) = delete;
    LoanFilesOpen& operator=(const LoanFilesOpen&) = delete;
    ~LoanFilesOpen() { close_loan_files(); }
};

}  // namespace lendo
