// The loan folder as lendo meets it, in two ways.
//
// A command that reads or changes loans (export, find, report, import) gets
// at the files through the data layer: the folder checked, an interrupted
// switch of the files finished or undone, the station lock bit looked at,
// and TAP() opened read-only with a shared lock or for writing with the
// exclusive one. Every refusal is told on err and gives exit code 2.
//
// check and rebuild meet the files as files, for what the data layer would
// refuse. A name is found without regard to case and looked at before
// anything is opened: a FIFO, a device or a folder under a loan file's name
// is never opened (reading a FIFO waits for a writer without end, a device
// never ends). A symbolic link to a regular file is followed, as the data
// layer follows it. The files lendo makes beside the loan files (copies, the
// new key file, the list of lost entries) are always new files in the
// folder: whatever is under the name is removed first and the file is
// created with O_EXCL and O_NOFOLLOW, so a link there never leads a write
// outside the folder.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/file_service.h"
#include "refusals.h"

namespace lendo {

using vm::platform::Handle;
using vm::platform::kNoHandle;

// The loan files' names.
constexpr const char* kDataFileName = "LENDO.DAT";
constexpr const char* kKeyFileName = "LENDO.K01";

// The path of name in dir.
std::string path_in(const std::string& dir, const std::string& name);

// Whether dir is a folder; says so on err when not.
bool folder_ok(const std::string& dir, std::ostream& err);

// ------------------------------------------------ through the data layer

enum class Access { kRead, kWrite };

// Finishes or undoes an interrupted switch of the loan files in dir (see
// data/file_swap.h). Returns 0, or exit code 2 when the folder is in use or
// the switch cannot be finished.
int recover_folder(const std::string& dir, std::ostream& err);

// What an interrupted switch left in dir, told on out without changing
// anything (lendo check): nothing when there is none. True when the switch
// stopped halfway and cannot be finished as it is: the folder's files are
// then no pair, and are not to be read as one.
bool report_pending_switch(const std::string& dir, std::ostream& out);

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

// ------------------------------------------------------- as files

enum class FileKind { kMissing, kRegular, kOther };

struct FolderFile {
    std::string path;  // as found, or as it would be created
    FileKind kind = FileKind::kMissing;
    std::string what;   // for kOther: "a FIFO", "a folder", ...
    bool link = false;  // the name is a symbolic link
};

// Looks for name in dir: exactly as spelt, then without regard to case (of
// several matches the one that sorts first byte-wise). A link whose target
// is missing counts as missing.
FolderFile find_in_folder(const std::string& dir, const std::string& name);

// The message for a loan file that is not a regular file.
std::string not_regular_message(const FolderFile& f, const std::string& dir);

// An open handle, closed when it goes.
class OpenFile {
public:
    OpenFile() = default;
    ~OpenFile() { close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    Handle get() const { return h_; }
    Handle* put() {
        close();
        return &h_;
    }
    void close();

private:
    Handle h_ = kNoHandle;
};

// Opens a regular file for reading (write false) or for reading and
// writing, never waiting on a FIFO or a device. False with a message.
bool open_regular(const std::string& path, bool write, OpenFile& f, std::string& error);

// Takes the locks on the open data file of dir (data/loan_locks.h): for a
// writer (exclusive) the writer lock and the files lock, so that no other
// writer and no reader has the files while it changes them; for a reader
// the files lock, shared, beside the writer if there is one. False with the
// message that LENDO.DAT in dir is in use by another program (refusals.h),
// or that it cannot be locked; nothing was done.
bool lock_data_file(Handle h, bool exclusive, const std::string& dir, std::string& error);

// A new, empty file at path, open for reading and writing, after removing
// whatever was under the name (never a folder).
bool create_new(const std::string& path, OpenFile& f, std::string& error);

// A committed byte copy of the open regular file `from` as a new file at
// `to`, and the folder's entry committed too, so the copy is on disk before
// the original is changed. The holes of a sparse file stay holes: only the
// data is copied, and the copy has the original's length.
bool copy_to_new(Handle from, const std::string& to, const std::string& dir, std::string& error);

// The bytes the open file takes on its disk: a sparse file's holes take
// none.
uint64_t allocated_bytes(Handle h);

// Whether the folder's disk has `bytes` free for new files; false with a
// message saying how much is free and how much is needed.
bool room_for(const std::string& dir, uint64_t bytes, std::string& error);

// Commits the entries of the folder (a new name, a rename).
bool commit_folder(const std::string& dir, std::string& error);

// Reads a whole open regular file.
bool read_whole(Handle h, std::string& out);

// The size of an open file.
uint64_t file_size(Handle h);

// The bytes of the two loan files as found (0 for one that is missing or
// not a regular file): the whole of a reading of both.
uint64_t files_size(const FolderFile& data, const FolderFile& key);

}  // namespace lendo
