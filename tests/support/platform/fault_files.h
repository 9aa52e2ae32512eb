// A file service for tests that wraps another one, counts every call and, at
// a chosen call, injects a fault: a failure with an errno (hardware-like ones
// go through the critical-error handler as real failures do), a short
// transfer, or a crash after which every change is silently dropped while
// reads still work, so a test can reopen the files as after a power cut.
//
// Positioned reads and writes, locks and commits go on to the wrapped
// service's own calls, so a test runs the same code as the program does.
//
// Power-loss mode. The disk keeps only what a commit has made durable: the
// service notes, per file, every write since that file's last commit, and
// per folder every create, rename and remove (of files and of folders) since
// the folder's last commit.
// After the crash point a test can make the folder what the disk might hold
// after the power went: every durable write, any chosen subset of the writes
// that were not yet committed, and the folder changes up to a chosen one
// (the file system keeps those in order). Choosing everything gives the
// state after a crash of the program alone. A commit that fails leaves the
// writes before it uncertain, as Linux does: a later commit that succeeds
// does not make them durable; only writing them again does.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_service.h"
#include "platform/forwarding_files.h"

namespace vm::platform {

class FaultFileService : public ForwardingFileService {
public:
    // The kinds of call, as a bit mask for choosing which calls a fault counts.
    enum Op : unsigned {
        kOpen = 1u << 0,
        kCreate = 1u << 1,  // create and create_new
        kRead = 1u << 2,    // read and read_at
        kWrite = 1u << 3,   // write and write_at
        kSeek = 1u << 4,
        kCommit = 1u << 5,
        kClose = 1u << 6,
        kFind = 1u << 7,
        kLock = 1u << 8,
        kStat = 1u << 9,
        kRemove = 1u << 10,
        kRename = 1u << 11,
        kFolder = 1u << 12,  // commit_folder
        kMakeFolder = 1u << 13,
        kRemoveFolder = 1u << 14,
        kList = 1u << 15,  // list_folder and name_kind
        // The calls a fault can hit (start_commit returns nothing: it is
        // counted and logged, never failed).
        kAnyOp = (1u << 16) - 1,
        kStartCommit = 1u << 16,
        // The calls that change what is on the disk.
        kChanges = kCreate | kWrite | kCommit | kRemove | kRename | kFolder | kMakeFolder | kRemoveFolder,
    };

    explicit FaultFileService(FileService& inner) : ForwardingFileService(inner) {}
    // Never copied: one wrapped in another is given as a FileService&, which
    // a copy would silently take the place of.
    FaultFileService(const FaultFileService&) = delete;
    FaultFileService& operator=(const FaultFileService&) = delete;

    // Calls made so far: all of them, or those of the kinds in a mask.
    uint64_t calls(unsigned ops = kAnyOp) const;
    // Calls that would change a file: writes, creates, commits, removes and
    // renames that got through to the wrapped service.
    uint64_t changes() const { return changes_; }
    void reset_counts();

    // Arms one fault (replacing any armed before). k counts, from 1 and from
    // now, the calls of the kinds in `ops`.
    //
    // The k-th call fails with errno err. On a read or a write a
    // hardware-like errno is first put to the critical-error handler, as the
    // POSIX service does; Retry repeats the call, which fails again until
    // `times` attempts have failed and then goes through. A failing commit
    // (or any other call) returns its error; the next `times - 1` calls of
    // the same kind on the same handle fail the same way.
    void fail_at(uint64_t k, unsigned ops, int err, int times = 1);
    // The k-th call (a read or a write) moves at most `bytes` bytes; a write
    // of 0 bytes is refused with the write-fault error, as the POSIX service
    // refuses a write that moves nothing.
    void short_at(uint64_t k, unsigned ops, size_t bytes);
    // From the k-th call on (that call included), every write, truncation,
    // create, rename, remove and commit is dropped (reported as done), and
    // reads still see the files as they were when the power went.
    void crash_at(uint64_t k, unsigned ops = kAnyOp);
    void clear_faults();

    bool crashed() const { return crashed_; }
    // Whether the armed fault has been met.
    bool fired() const { return fired_; }

    // ------------------------------------------------------------ power loss

    // Switches the power-loss notes on; files already on the disk when a
    // name is first met count as durable.
    void set_power_loss(bool on) { power_loss_ = on; }
    // The writes that were not yet committed when the power went (or that a
    // failed commit left uncertain), in the order they were made: the file
    // they went to (its name when first met) and their place.
    struct Unsynced {
        std::string file;
        uint64_t offset;
        size_t length;
    };
    std::vector<Unsynced> unsynced() const;
    // Folder changes not yet committed, in order ("create NAME", "rename A
    // B", "remove NAME", "make folder NAME", "remove folder NAME").
    std::vector<std::string> unsynced_folder_changes() const;
    // Makes the files the service has met what the disk holds after the
    // power cut: the durable state, the unsynced writes whose entry in
    // `keep` is true (keep is indexed like unsynced()), and the first
    // `folder_changes` unsynced folder changes.
    void materialise(const std::vector<bool>& keep, size_t folder_changes);
    // The same with one of the unsynced writes, number `torn` (as indexed in
    // unsynced()), on the disk only in part: its first `bytes` bytes, as a
    // write a power cut broke off between two sectors.
    void materialise_torn(const std::vector<bool>& keep, size_t folder_changes, size_t torn, size_t bytes);
    // Everything that was asked for before the crash point: the state after
    // a crash of the program alone.
    void materialise_all();

    uint16_t open(const std::string& path, bool read_only, Handle& out) override;
    uint16_t create(const std::string& path, Handle& out) override;
    uint16_t read(Handle h, void* buf, size_t n, size_t& got) override;
    uint16_t write(Handle h, const void* buf, size_t n, size_t& put) override;
    uint16_t seek(Handle h, int64_t offset, Whence whence, uint64_t& pos) override;
    uint16_t commit(Handle h) override;
    void start_commit(Handle h) override;
    uint16_t close(Handle h) override;
    uint16_t lock_byte(Handle h, uint64_t offset, LockMode mode, int wait_ms) override;
    uint16_t find(const std::string& path, std::string& found) override;
    // Counted as an open (a fault there fails it) and as a create when it
    // makes a new file.
    uint16_t open_append(const std::string& path, Handle& out, bool& created) override;
    uint16_t stat(Handle h, FileInfo& out) override;
    uint16_t create_new(const std::string& path, Handle& out) override;
    uint16_t remove(const std::string& path) override;
    uint16_t rename(const std::string& from, const std::string& to, bool replace) override;
    uint16_t commit_folder(const std::string& folder) override;
    uint16_t make_folder(const std::string& path) override;
    uint16_t remove_folder(const std::string& path) override;
    uint16_t list_folder(const std::string& path, std::vector<std::string>& names) override;
    uint16_t name_kind(const std::string& path, NameKind& kind) override;
    uint16_t read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t& got) override;
    uint16_t write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) override;

private:
    enum class Kind { kNone, kFail, kShort, kCrash };
    static constexpr int kOpKinds = 17;

    // Counts a call of kind op; true when the armed fault hits this call.
    bool count(Op op);
    // Runs the failure of an armed fail_at fault on a read or a write: the
    // DOS error to return, or kDosOk when the handler asked for a retry after
    // the last failing attempt. The handler is told the failing handle, as
    // the POSIX service tells it (kNoHandle for a call on a name).
    uint16_t failure(bool write, Handle h = kNoHandle);
    // A call of kind op on handle h that fails on its own: the error of an
    // armed or continuing fail_at fault, else kDosOk.
    uint16_t plain_failure(Op op, Handle h);
    bool short_write(size_t& n) const;

    // Power-loss notes.
    struct Entry {
        enum Kind { kWrite, kTruncate } kind = kWrite;
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
        enum State { kDurable, kPending, kUncertain } state = kPending;
    };
    struct File {
        std::string first_name;
        std::vector<uint8_t> base;  // its bytes when first met (durable)
        std::vector<Entry> log;
    };
    struct FolderChange {
        enum Kind { kCreate, kRename, kRemove, kMakeFolder, kRemoveFolder } kind;
        std::string a, b;
        int id = -1;
    };
    int meet(const std::string& name);  // the file under a name when first met (-1: none)
    int file_of(Handle h) const;        // -1 when not noted
    void note_write(Handle h, uint64_t offset, const void* buf, size_t n);
    std::map<std::string, int> names_now() const;  // every folder change applied
    static void apply_to_names(const FolderChange& c, std::map<std::string, int>& names);
    std::vector<uint8_t> content(int id, const std::vector<bool>* keep, size_t& keep_at) const;
    size_t torn_ = SIZE_MAX, torn_bytes_ = 0;  // an unsynced write kept in part

    std::array<uint64_t, kOpKinds> counts_{};
    uint64_t changes_ = 0;

    Kind kind_ = Kind::kNone;
    unsigned ops_ = 0;
    uint64_t countdown_ = 0;  // matching calls left before the fault
    int err_ = 0;
    int times_ = 0;
    size_t short_bytes_ = 0;
    bool crashed_ = false;
    bool fired_ = false;
    // A fault on a call the caller repeats itself (a commit): how many more
    // calls of that kind on that handle fail.
    Op again_op_ = kOpen;
    Handle again_handle_ = kNoHandle;
    int again_left_ = 0;

    bool power_loss_ = false;
    std::vector<File> files_;
    std::map<std::string, int> durable_names_;  // name -> file (-1: no such name)
    std::vector<FolderChange> folder_log_;      // since the last folder commit
    std::map<Handle, int> handles_;
};

}  // namespace vm::platform
