/*
 * Reaches a loan folder by two routes that share little but the messages. On the first,
 * open_loan_files runs recovery, resolves the data file's name, checks its type and lock bit, and
 * only then opens TAP(), whose settings close_loan_files puts back. On the second, a name is
 * classified without being opened, opened and checked again by its descriptor, locked, and copied
 * to a newly created file. The first route prints its refusals on err and returns an exit code,
 * while most helpers of the second return false and leave the text in error. The process id of
 * whoever holds the files travels through g_holder, which has to be set or zeroed before
 * say_in_use reads it.
 */
#include "folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "data/data_format.h"
#include "data/error_codes.h"
#include "data/file_swap.h"
#include "data/journal_replay.h"
#include "data/keyed_file.h"
#include "data/loan_locks.h"
#include "data/record_ops.h"
#include "errors.h"
#include "platform/dos_names.h"
#include "platform/failure.h"
#include "platform/path_parts.h"
#include "progress.h"

namespace lendo {

using vm::platform::files;
using vm::platform::kDosOk;

namespace {

constexpr size_t kCopyChunk = 64 * 1024;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as every new file
constexpr uint64_t kStatBlock = 512;   // the unit of st_blocks

// The last line also answers for a mode of 0, which open_regular passes when its fstat fails.
std::string describe_mode(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

// Reads errno as it stands, so call it before another library call can overwrite it.
std::string last_error() { return std::strerror(errno); }

void classify(const std::string& path, FolderFile& f) {
    f.path = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    f.link = S_ISLNK(st.st_mode);
    if (f.link && ::stat(path.c_str(), &st) != 0) return;  // a link to nothing
    if (S_ISREG(st.st_mode)) {
        f.kind = FileKind::kRegular;
    } else {
        f.kind = FileKind::kOther;
        f.what = describe_mode(st.st_mode);
    }
}

// The in-use handler is a plain function with no context argument, so it hands the pid over
// through this variable. 0 means that no holder was noted.
long g_holder = 0;
void note_holder(std::string_view, long pid) { g_holder = pid; }

void say_in_use(const std::string& dir, std::ostream& err) {
    err << "lendo: " << in_use_message(dir, g_holder) << "\n";
}

// The station lock bit of the data file's header. The data layer's open
// would wait for it to clear, which without a console is for ever.
bool station_locked(const std::string& path) {
    // A file that cannot be opened or read, or is shorter than a header, counts as not locked,
    // which lets open_loan_files go on to OPEN and report what that finds.
    vm::platform::Handle h = vm::platform::kNoHandle;
    if (files().open(path, true, h) != 0) return false;
    uint8_t raw[vm::data::kDataHeaderSize];
    size_t got = 0;
    const uint16_t e = files().read_at(h, 0, raw, sizeof raw, got);
    files().close(h);
    if (e != 0 || got < sizeof raw) return false;
    const vm::data::DataHeader hdr = vm::data::decode_data_header(raw);
    // The attribute bit means something only under the right signature, so both are required.
    return hdr.signature == vm::data::kDataSignature && (hdr.attributes & vm::data::kAttrLocked);
}

}  // namespace

// With name "A.TXT", "." gives "A.TXT", while "loans" and "loans/" both give "loans/A.TXT".
std::string path_in(const std::string& dir, const std::string& name) {
    if (dir == ".") return name;
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// stat follows links, so a symbolic link to a folder is accepted.
bool folder_ok(const std::string& dir, std::ostream& err) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    err << "lendo: no such folder: " << dir << "\n";
    return false;
}

// ------------------------------------------------ through the data layer

int recover_folder(const std::string& dir, std::ostream& err) {
    std::string error;
    long holder = 0;
    switch (vm::data::finish_pending_switch(dir, error, &holder)) {
    case vm::data::PendingSwitch::kNone:
        return kExitDone;
    case vm::data::PendingSwitch::kFinished:
        err << "lendo: an interrupted import in " << place(dir) << " was finished: its loans are in place\n";
        return kExitDone;
    case vm::data::PendingSwitch::kUndone:
        err << "lendo: removed what an interrupted import left in " << place(dir)
            << "; the loans are as they were before it\n";
        return kExitDone;
    case vm::data::PendingSwitch::kBusy:
        // say_in_use takes the pid from g_holder, so the holder reported by the call has to be
        // stored there first.
        g_holder = holder;
        say_in_use(dir, err);
        return kExitUnusable;
    case vm::data::PendingSwitch::kRefused:
        // A refused switch is reported but is no failure: the command goes on with the loan files
        // that are in the folder.
        err << "lendo: " << error << "\n";
        return kExitDone;
    case vm::data::PendingSwitch::kFailed:
        break;
    }
    err << "lendo: " << error << "\n";
    return kExitUnusable;
}

// Uses the same enum as recover_folder, but as a forecast: kFinished and kUndone say what the next
// recovery will do, not what was done. Only kFailed gives true, and kBusy is as silent as kNone.
bool report_pending_switch(const std::string& dir, std::ostream& out) {
    std::string error;
    switch (vm::data::pending_switch_state(dir, error)) {
    case vm::data::PendingSwitch::kNone:
    case vm::data::PendingSwitch::kBusy:
        return false;
    case vm::data::PendingSwitch::kFailed:
        out << error << "\n";
        return true;
    case vm::data::PendingSwitch::kFinished:
        out << "an interrupted import in " << place(dir) << " is staged in " << vm::data::kStagingName
            << " and decided; check leaves it: the next lendo import, rebuild, export, find or report, or the next "
               "start of VOLMARIS, finishes it\n";
        return false;
    case vm::data::PendingSwitch::kUndone:
        out << "an interrupted import in " << place(dir) << " left " << vm::data::kStagingName
            << " undecided; check leaves it: the next lendo import, rebuild, export, find or report, or the next "
               "start of VOLMARIS, removes it\n";
        return false;
    case vm::data::PendingSwitch::kRefused:
        out << error << "; it is left in place and the folder's loan files are used: look at what is in "
            << vm::data::kStagingName << ", and remove it\n";
        return false;
    }
    return false;
}

int open_loan_files(const std::string& dir, Access access, bool allow_missing, bool& exists, std::ostream& err) {
    // Cleared before anything can return, so a refusal or a permitted missing file leaves it
    // false.
    exists = false;
    // Recovery has to precede the search for the data file, since finishing a switch puts other
    // files under the names looked up below.
    if (int e = recover_folder(dir, err)) return e;
    std::string path;
    if (files().find(dir + "/" + kDataFileName, path) != 0) {
        if (allow_missing) return kExitDone;
        err << "lendo: " << no_loan_files_message(dir) << "\n";
        return kExitUnusable;
    }
    struct stat st;
    // stat follows a link, so a link to a regular file passes. classify runs only to word the
    // refusal; if the file cannot be examined its kind stays kMissing and the general wording is
    // used.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        FolderFile f;
        classify(path, f);
        err << "lendo: "
            << not_regular_words(vm::platform::name_part(path), dir,
                                 f.kind == FileKind::kOther ? f.what : "not a regular file", f.link)
            << "\n";
        return kExitUnusable;
    }
    if (station_locked(path)) {
        err << "lendo: " << station_lock_message(dir) << "\n";
        return kExitUnusable;
    }
    // Edits a crash left in the journal go into the files first, where no
    // writer has the folder and the files can be written.
    if (access == Access::kRead) {
        // Only a reader does this; a writer brings the edits in with the checkpoint after OPEN. A
        // result other than kReplayed is not an error here, because edits still in the journal are
        // noticed through journal_view below.
        size_t replayed = 0;
        if (vm::data::replay_journal(dir, replayed) == vm::data::Replay::kReplayed)
            err << "lendo: " << replayed << " edit" << (replayed == 1 ? "" : "s") << " that " << vm::data::kJournalName
                << " held for the loan files in " << place(dir) << " were written into them\n";
    }
    vm::data::KeyedFile& f = vm::data::TAP();
    f.set_folder(dir);
    f.set_read_only(access == Access::kRead);
    // Zeroed so that a pid from an earlier refusal is not named if OPEN reports a lock without
    // calling the handler. The handler is installed for this one call and removed straight after
    // it.
    g_holder = 0;
    vm::platform::set_in_use_handler(note_holder);
    const uint16_t e = vm::data::OPEN(f);
    vm::platform::set_in_use_handler(nullptr);
    if (e == 0) {
        exists = true;
        const vm::data::KeyedFile::JournalView& v = f.journal_view();
        // Edits are mentioned only when no writer is present.
        if (access == Access::kRead && v.records > 0 && !v.writer_present)
            err << "lendo: " << vm::data::kJournalName << " holds " << v.records << " edit"
                << (v.records == 1 ? "" : "s") << " not yet in the loan files of " << place(dir)
                << ", which cannot be written here; they are read from it\n";
        // A writer that replaces or repairs the files needs every edit in
        // them first: readers that keep them still are waited for.
        if (access == Access::kWrite && !f.journal_clean() && !f.checkpoint(vm::data::kReaderWaitMs)) {
            // The checkpoint gives no pid, so the message must go out without one. TAP() is closed
            // here, yet exists is already true, so a caller has to look at the return code before
            // trusting exists.
            g_holder = 0;
            vm::data::CLOSE(f);
            say_in_use(dir, err);
            return kExitUnusable;
        }
        return kExitDone;
    }
    if (e == vm::data::kFileAlreadyLocked) {
        say_in_use(dir, err);
        return kExitUnusable;
    }
    if (e == vm::platform::kDosFileNotFound && allow_missing) return kExitDone;
    err << "lendo: cannot open the loan files in " << place(dir) << ": " << error_message(e);
    if (access == Access::kWrite && (e == vm::platform::kDosAccessDenied || e == vm::platform::kDosWriteProtect))
        err << " (they cannot be written)\n";
    else err << "; " << check_advice(dir) << "\n";
    return kExitUnusable;
}

// Can be called when nothing was opened, as LoanFilesOpen does after a refusal: CLOSE is then
// skipped, but the folder and access are still reset. TAP() is shared, and the next user would
// otherwise inherit them.
void close_loan_files() {
    vm::data::KeyedFile& f = vm::data::TAP();
    if (f.is_open()) vm::data::CLOSE(f);
    f.set_read_only(false);
    f.set_folder("");
}

// ------------------------------------------------------- as files

FolderFile find_in_folder(const std::string& dir, const std::string& name) {
    // The path is first set to the name as asked for, so a missing file still has a path to be
    // created at. If the entry is spelt "lendo.dat", a search for "LENDO.DAT" ends with that
    // spelling in path.
    FolderFile f;
    f.path = path_in(dir, name);
    std::string entry;
    if (vm::platform::entry_for_dos_name(dir, name, entry)) classify(path_in(dir, entry), f);
    return f;
}

// Meant for a file of kind kOther; for the other kinds classify leaves what empty.
std::string not_regular_message(const FolderFile& f, const std::string& dir) {
    return not_regular_words(vm::platform::name_part(f.path), dir, f.what, f.link);
}

// Resetting h_ makes a second close do nothing, so the destructor can follow an explicit close.
void OpenFile::close() {
    if (h_ == kNoHandle) return;
    files().close(h_);
    h_ = kNoHandle;
}

// The type is taken from the open descriptor, not from the path, so the file checked is the file
// used even if the name changes meanwhile. O_NOCTTY keeps a terminal opened by mistake from
// becoming the controlling one.
bool open_regular(const std::string& path, bool write, OpenFile& f, std::string& error) {
    // O_NONBLOCK: an open of a FIFO returns at once instead of waiting for
    // the other end; the file is then refused by its type.
    const int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + (write ? " for writing: " : ": ") + last_error();
        return false;
    }
    struct stat st;
    // Zeroed because describe_mode reads st_mode even when fstat has failed and filled nothing in.
    std::memset(&st, 0, sizeof st);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string folder = vm::platform::folder_part(path);
        error = not_regular_words(vm::platform::name_part(path), folder.empty() ? "." : folder,
                                  describe_mode(st.st_mode), false);
        ::close(fd);
        return false;
    }
    // The flag was needed for the open alone, so it is taken off before the descriptor is handed
    // over.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *f.put() = fd;
    return true;
}

bool lock_data_file(Handle h, bool exclusive, const std::string& dir, std::string& error) {
    using vm::data::LoanLock;
    using vm::platform::LockMode;
    // A writer takes the writer lock, and the files lock for as long as it
    // changes the files in place; a reader only the files lock, shared.
    uint16_t e = kDosOk;
    // Remembers which lock was tried last, so that after a sharing violation lock_holder is asked
    // about the lock that was refused. The writer lock is asked for with a wait of 0, the files
    // lock with kReaderWaitMs.
    LoanLock which = LoanLock::kWriter;
    if (exclusive) e = vm::data::take_lock(h, which, LockMode::kExclusive, 0);
    if (e == kDosOk) {
        which = LoanLock::kFiles;
        e = vm::data::take_lock(h, which, exclusive ? LockMode::kExclusive : LockMode::kShared,
                                vm::data::kReaderWaitMs);
    }
    if (e == kDosOk) return true;
    if (e == vm::platform::kDosSharingViolation) {
        error = in_use_message(dir, vm::data::lock_holder(h, which));
    } else {
        error = "cannot lock " + std::string(kDataFileName) + " in " + place(dir) + ": " + dos_error_message(e) +
                "; nothing was done";
    }
    return false;
}

bool create_new(const std::string& path, OpenFile& f, std::string& error) {
    // lstat and unlink act on the name itself: an old link is removed and its target left alone,
    // and a link to nothing is found too. Should something take the name again before the open,
    // O_EXCL makes that open fail instead of using it.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = path + " is a folder; lendo needs the name for a file";
            return false;
        }
        if (::unlink(path.c_str()) != 0) {
            error = "cannot remove the old " + path + ": " + last_error();
            return false;
        }
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        error = "cannot create " + path + ": " + last_error();
        return false;
    }
    *f.put() = fd;
    return true;
}

uint64_t files_size(const FolderFile& data, const FolderFile& key) {
    uint64_t total = 0;
    for (const FolderFile* f : {&data, &key}) {
        vm::platform::FileInfo info;
        if (f->kind == FileKind::kRegular && vm::platform::files().stat_path(f->path, info) == 0) total += info.size;
    }
    return total;
}

// A failed fstat gives 0, the same as an empty file.
uint64_t file_size(Handle h) {
    struct stat st;
    return ::fstat(h, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The size is taken once, so bytes appended later are not read. If 100 bytes were expected and 60
// arrive, resize cuts out to 60 and no zero padding is left. After false, the contents of out are
// not to be used.
bool read_whole(Handle h, std::string& out) {
    out.assign(file_size(h), '\0');
    size_t got = 0;
    if (files().read_at(h, 0, out.data(), out.size(), got) != kDosOk) return false;
    out.resize(got);
    return true;
}

// A file of 1,048,576 bytes with 8 blocks in use gives 8 * 512 = 4,096.
uint64_t allocated_bytes(Handle h) {
    struct stat st;
    return ::fstat(h, &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * kStatBlock : 0;
}

bool room_for(const std::string& dir, uint64_t bytes, std::string& error) {
    struct statvfs vs;
    if (::statvfs(dir.c_str(), &vs) != 0) return true;  // nothing known: the writes say when there is no room
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1,000 blocks of
    // 4,096 bytes are 4,096,000 bytes. The cast comes before the product so that it is worked out
    // in 64 bits. A need exactly equal to the free space passes.
    const uint64_t free_bytes = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
    if (bytes <= free_bytes) return true;
    error = "the disk of " + dir + " has " + std::to_string(free_bytes) + " bytes free; the copies and the new " +
            "key file need " + std::to_string(bytes) + "; free some space and run the command again";
    return false;
}

bool copy_to_new(Handle from, const std::string& to, const std::string& dir, std::string& error) {
    OpenFile out;
    if (!create_new(to, out, error)) return false;
    // The length is taken once: the file is regular and locked, so the copy
    // is bounded by what it held when the copy began.
    const uint64_t size = file_size(from);
    std::vector<uint8_t> buf(kCopyChunk);
    bool ok = true;
    for (uint64_t at = 0; ok && at < size;) {
        // Past a hole: the copy leaves one in its place.
        uint64_t data = at;
        // With at 0 and data found at 1,048,576, the loop jumps there and writes nothing for the
        // gap; min keeps at from passing the end. If next_data fails or returns at itself, the
        // bytes are read and copied as they are.
        if (files().next_data(from, at, data) == kDosOk && data > at) {
            at = std::min(data, size);
            continue;
        }
        // A file of 150,000 bytes without holes goes in pieces of 65,536, 65,536 and 18,928 bytes.
        // want is at least 1 here, so each successful pass moves at forward.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
        size_t got = 0, put = 0;
        // A short read or write counts as a failure, not as something to continue from.
        ok = files().read_at(from, at, buf.data(), want, got) == kDosOk && got == want &&
             files().write_at(out.get(), at, buf.data(), got, put) == kDosOk && put == got;
        at += got;
        progress().done(at);
    }
    // A hole at the end is never written, so the copy would stop at its last data; ftruncate
    // extends it to the full length.
    if (ok && ::ftruncate(out.get(), static_cast<off_t>(size)) != 0) ok = false;
    if (!ok || files().commit(out.get()) != kDosOk) {
        // The unfinished copy is removed, so it cannot be taken for a whole one later.
        out.close();
        ::unlink(to.c_str());
        error = "cannot write the copy " + to;
        return false;
    }
    out.close();
    // The contents were committed above, and the new name is committed after them, so a name that
    // reaches the disk stands for complete data.
    return commit_folder(dir, error);
}

bool commit_folder(const std::string& dir, std::string& error) {
    // The call returns an error code, so a nonzero value is the failure and also supplies the
    // text.
    if (const uint16_t e = files().commit_folder(dir)) {
        error = "cannot commit the folder " + place(dir) + ": " + dos_error_message(e);
        return false;
    }
    return true;
}

}  // namespace lendo
