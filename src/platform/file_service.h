// DOS file services on POSIX. Every call returns a DOS error number (0 on
// success); handles are file descriptors opened by this program. Tests replace
// the service to inject I/O errors, short transfers and crashes at any call.
// Every call of the interface is pure: a service that wraps another one
// derives from ForwardingFileService (platform/forwarding_files.h), which
// passes each call on, so no call can quietly fall back to a stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vm::platform {

using Handle = int;
constexpr Handle kNoHandle = -1;

// DOS error numbers the file service gives.
enum DosError : uint16_t {
    kDosOk = 0,
    kDosInvalidFunction = 1,
    kDosFileNotFound = 2,
    kDosPathNotFound = 3,
    kDosTooManyOpenFiles = 4,
    kDosAccessDenied = 5,
    kDosInvalidHandle = 6,
    kDosInsufficientMemory = 8,
    kDosInvalidAccess = 12,
    kDosInvalidData = 13,
    kDosNoMoreFiles = 18,
    kDosWriteProtect = 19,
    kDosNotReady = 21,
    kDosSeekError = 25,
    kDosWriteFault = 29,
    kDosReadFault = 30,
    kDosGeneralFailure = 31,
    kDosSharingViolation = 32,
    kDosDiskFull = 39,
    kDosFileExists = 80,
};

enum class Whence { kSet, kCurrent, kEnd };
enum class LockMode { kShared, kExclusive, kUnlock };

// What the file service tells about an open file.
struct FileInfo {
    bool regular = true;  // a plain file (not a pipe, device or folder)
    uint64_t size = 0;    // bytes, for a plain file
    uint64_t device = 0;  // the file's identity: device and inode
    uint64_t inode = 0;
};

// What a name in a folder is, its last part not followed when it is a link.
enum class NameKind { kNone, kFolder, kFile, kLink, kOther };

// What the critical-error prompt is told about a failing call, and its answer.
struct CriticalError {
    bool write = false;            // the failing call was a write (else a read)
    bool write_protected = false;  // error type 0, else general failure (type 12)
    char drive = 'C';
    std::string device;  // character device name; empty for a disk
    int sys_errno = 0;   // the system's own error number, for the report
    int handle = -1;     // the failing file's handle, -1 when not known
};
enum class CriticalAnswer { kIgnore, kRetry, kAbort };
using CriticalHandler = CriticalAnswer (*)(const CriticalError&);

class FileService {
public:
    virtual ~FileService() = default;
    // Opens read/write (deny-none) or read-only. A name is looked up exactly
    // first, then case-insensitively in its directory. '\' separates folders
    // as '/' does.
    virtual uint16_t open(const std::string& path, bool read_only, Handle& out) = 0;
    // Creates or truncates, with the name spelt as given.
    virtual uint16_t create(const std::string& path, Handle& out) = 0;
    virtual uint16_t read(Handle h, void* buf, size_t n, size_t& got) = 0;
    virtual uint16_t write(Handle h, const void* buf, size_t n, size_t& put) = 0;
    virtual uint16_t seek(Handle h, int64_t offset, Whence whence, uint64_t& pos) = 0;
    // Commit: the file's data is on disk when this returns (fdatasync).
    // A failure is returned as it is, never retried here: after a failed
    // sync the system may have thrown away what was written, so a second
    // sync proves nothing. Whoever wrote the data writes it again and
    // commits again (see critical_retry below).
    virtual uint16_t commit(Handle h) = 0;
    // Starts writing a file's changed data to the disk without waiting, so
    // that the commits of several files that follow overlap. Only a hint:
    // nothing is promised until commit returns.
    virtual void start_commit(Handle h) = 0;
    virtual uint16_t close(Handle h) = 0;
    // Advisory locks on single bytes of a file, owned by the open file
    // description: held until they are let go or the handle is closed, and
    // dropped by the kernel at any exit. The bytes lie far beyond any data
    // (the lock is outside the file's bytes: other programs that do not ask
    // for it are not kept out). Several shared locks on a byte may be held at
    // once, an exclusive one only alone; a shared lock needs the file open
    // for reading, an exclusive one open for writing. kUnlock lets go.
    // A conflicting holder is waited for up to wait_ms (0: not at all).
    // Returns 0, or kDosSharingViolation when a holder's lock still
    // conflicts. A file system without such locks gives 0: there is nothing
    // to hold.
    virtual uint16_t lock_byte(Handle h, uint64_t offset, LockMode mode, int wait_ms) = 0;
    // Whether another holder has a lock within [offset, offset + length)
    // that a new lock (shared, or exclusive) would conflict with, without
    // taking one; start is where that lock begins.
    virtual uint16_t probe_lock(Handle h, uint64_t offset, uint64_t length, bool exclusive, bool& held,
                                uint64_t& start) = 0;
    // The id of another process holding a lock on the byte at offset of the
    // file open as h, for the words that name it; 0 when it cannot be told.
    // It looks through every process's descriptors: only for a message.
    virtual long lock_holder(Handle h, uint64_t offset) = 0;
    // Find first: whether a file of that name exists (case-insensitively),
    // giving its real path.
    virtual uint16_t find(const std::string& path, std::string& found) = 0;

    // Opens a file the program appends to (the dump file) for writing, every
    // write going to its end, or creates it new when there is none; created
    // tells which. Whatever stands in its place that is not a plain file (a
    // symbolic link, a folder, a pipe, a device) is refused with 5: the
    // program's own log never writes through a link left in the folder.
    virtual uint16_t open_append(const std::string& path, Handle& out, bool& created) = 0;
    // Whether an open file is a plain file, and its length.
    virtual uint16_t stat(Handle h, FileInfo& out) = 0;
    // The same for the file a name leads to (a link is followed).
    virtual uint16_t stat_path(const std::string& path, FileInfo& out) = 0;

    // Making files appear whole: a new file under a name of its own, written
    // and committed, then renamed into place, then the folder committed.
    //
    // Creates a file that must not exist yet, with the name spelt as given;
    // a name that exists (a symbolic link included, which is never followed)
    // gives kDosFileExists.
    virtual uint16_t create_new(const std::string& path, Handle& out) = 0;
    // Removes a name (a symbolic link itself, never what it points to).
    // Gives kDosFileNotFound when there is no such name.
    virtual uint16_t remove(const std::string& path) = 0;
    // Gives the file `from` the name `to` in one step. An existing `to` (a
    // symbolic link included: the link is replaced, nothing is written
    // through it) is replaced when `replace` is set; otherwise the rename
    // fails with kDosFileExists and nothing changes.
    virtual uint16_t rename(const std::string& from, const std::string& to, bool replace) = 0;
    // Commits a folder's entries, so that files created or renamed in it are
    // found after a power cut.
    virtual uint16_t commit_folder(const std::string& folder) = 0;
    // The lock on a folder itself that keeps programs from making or
    // switching the loan files of one folder while another one makes,
    // switches or opens them: exclusive for making and switching, shared for
    // opening, held until the handle is closed. Waits for a conflicting
    // holder up to wait_ms; returns 0 with the handle, or
    // kDosSharingViolation when the folder stayed locked. A file system
    // without such locks gives 0 and kNoHandle.
    virtual uint16_t lock_folder(const std::string& folder, bool exclusive, int wait_ms, Handle& out) = 0;

    // Folders of the program's own (a staging folder beside the loan
    // files). Makes a new folder that only this user may enter; anything of
    // that name gives kDosFileExists.
    virtual uint16_t make_folder(const std::string& path) = 0;
    // Removes an empty folder.
    virtual uint16_t remove_folder(const std::string& path) = 0;
    // The names in a folder, "." and ".." left out, in no particular order.
    virtual uint16_t list_folder(const std::string& path, std::vector<std::string>& names) = 0;
    // What the name is (kNone when there is no such name). A name that
    // cannot be looked at gives its error, and kOther.
    virtual uint16_t name_kind(const std::string& path, NameKind& kind) = 0;

    // A read-only mapping of the first `length` bytes of the file open as h
    // (platform/mapped_view.h), or null when the service offers none: the
    // test doubles offer none, so that every read goes through them.
    // It is let go with munmap (MappedView), whoever mapped it. Whether the
    // service reads through mappings now: a service put in front of another
    // after a file was mapped still sees every read.
    virtual const uint8_t* map(Handle h, uint64_t length) = 0;
    virtual bool maps() const = 0;

    // Transfers up to n bytes at an absolute offset, until everything has
    // moved or the file ends; the file position is left alone. Returns the
    // DOS error; got/put tell how much moved.
    virtual uint16_t read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t& got) = 0;
    virtual uint16_t write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) = 0;

    // A second name for an existing file (a hard link), replacing nothing:
    // the name must be free. A service that cannot make one says so.
    virtual uint16_t link(const std::string& existing, const std::string& name) {
        static_cast<void>(existing);
        static_cast<void>(name);
        return kDosAccessDenied;
    }

    // The offset of the first byte at or after `from` that the file holds as
    // data: bytes before it are a hole, never written, which reads as zeros
    // (the file's length when only a hole follows). A service that cannot
    // tell gives `from`, which is always right.
    virtual uint16_t next_data(Handle h, uint64_t from, uint64_t& at) {
        static_cast<void>(h);
        at = from;
        return kDosOk;
    }
};

// The POSIX file service: O_CLOEXEC descriptors, fdatasync as commit, errno
// mapped to DOS error numbers, hardware-like failures (EIO, ENOSPC, EDQUOT,
// EROFS, ENXIO) passed to the critical-error handler when one is installed.
class PosixFileService : public FileService {
public:
    uint16_t open(const std::string& path, bool read_only, Handle& out) override;
    uint16_t create(const std::string& path, Handle& out) override;
    uint16_t read(Handle h, void* buf, size_t n, size_t& got) override;
    uint16_t write(Handle h, const void* buf, size_t n, size_t& put) override;
    uint16_t seek(Handle h, int64_t offset, Whence whence, uint64_t& pos) override;
    uint16_t commit(Handle h) override;
    void start_commit(Handle h) override;
    uint16_t close(Handle h) override;
    uint16_t lock_byte(Handle h, uint64_t offset, LockMode mode, int wait_ms) override;
    uint16_t probe_lock(Handle h, uint64_t offset, uint64_t length, bool exclusive, bool& held,
                        uint64_t& start) override;
    long lock_holder(Handle h, uint64_t offset) override;
    uint16_t find(const std::string& path, std::string& found) override;
    uint16_t open_append(const std::string& path, Handle& out, bool& created) override;
    uint16_t stat(Handle h, FileInfo& out) override;
    uint16_t stat_path(const std::string& path, FileInfo& out) override;
    uint16_t create_new(const std::string& path, Handle& out) override;
    uint16_t remove(const std::string& path) override;
    uint16_t rename(const std::string& from, const std::string& to, bool replace) override;
    uint16_t commit_folder(const std::string& folder) override;
    uint16_t lock_folder(const std::string& folder, bool exclusive, int wait_ms, Handle& out) override;
    uint16_t make_folder(const std::string& path) override;
    uint16_t remove_folder(const std::string& path) override;
    uint16_t list_folder(const std::string& path, std::vector<std::string>& names) override;
    uint16_t name_kind(const std::string& path, NameKind& kind) override;
    const uint8_t* map(Handle h, uint64_t length) override;
    bool maps() const override { return true; }
    // One system call per transfer (pread, pwrite) instead of a seek and a read.
    uint16_t read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t& got) override;
    uint16_t write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) override;
    uint16_t link(const std::string& existing, const std::string& name) override;
    // SEEK_DATA where the file system knows the holes.
    uint16_t next_data(Handle h, uint64_t from, uint64_t& at) override;

    // Commits can be switched off while tests build large fixtures.
    void set_commits(bool on) { commits_ = on; }

private:
    bool commits_ = true;
};

// DOS error number for an errno value.
uint16_t dos_error_from_errno(int err);
// Whether an errno value is one the critical-error prompt handles.
bool is_critical_errno(int err);
// Whether a DOS error is one of those the critical-error prompt is asked
// about (write-protected, not ready, general failure, disk full).
bool is_critical_error(uint16_t dos);
// Asks the installed critical-error handler about a failed call that gave
// the DOS error `dos`. True when the user chose Retry; false for Abort, for
// an error the prompt does not handle, or when no handler is installed.
// The caller then repeats what failed (for a failed commit: writes again
// everything written since the last commit that worked, then commits).
// With the failing handle, the prompt is told the file and the system's own
// error of the failed call.
bool critical_retry(uint16_t dos, bool write, Handle h = kNoHandle);
// Notes the system's error of a commit that failed on h, for the prompt
// critical_retry puts about it. The file services call it.
void note_failed_commit(Handle h, int err);
// Turns a DOS-style name into a POSIX path: '\' becomes '/'.
std::string to_posix_path(const std::string& dos_path);

FileService& files();
void set_files(FileService* fs);  // nullptr restores the POSIX service
void set_critical_handler(CriticalHandler h);
CriticalHandler critical_handler();

// No critical-error prompt while it lives: for writes whose failure is left
// to whoever made them (a hint, the dump file, the close's checkpoint),
// which would otherwise put a prompt about them before the user.
class NoCriticalPrompt {
public:
    NoCriticalPrompt() : saved_(critical_handler()) { set_critical_handler(nullptr); }
    ~NoCriticalPrompt() { set_critical_handler(saved_); }
    NoCriticalPrompt(const NoCriticalPrompt&) = delete;
    NoCriticalPrompt& operator=(const NoCriticalPrompt&) = delete;

private:
    CriticalHandler saved_;
};

}  // namespace vm::platform
