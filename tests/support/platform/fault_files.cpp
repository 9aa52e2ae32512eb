/*
 * Stands between a caller and a wrapped file service: a call is counted, then meets the one armed
 * fault or goes on to inner(). With the power-loss notes on, handles_ leads from a handle to a
 * file in files_, whose log holds its writes, while folder_log_ holds the name changes made on top
 * of durable_names_. Successful commits turn those notes durable. materialise() rebuilds the real
 * files from the notes with direct system calls, so this work is neither counted nor hit by a
 * fault.
 */
#include "support/platform/fault_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>

namespace vm::platform {

namespace {

// Turns a single Op bit into its place in counts_: kWrite, 1 << 3, gives 3. It is not meant for a
// mask of several kinds, where the highest bit would win.
int op_index(unsigned op) {
    int i = 0;
    while (op > 1) {
        op >>= 1;
        ++i;
    }
    return i;
}

// A name as the disk knows it: the real path of its folder and its last part.
std::string canonical(const std::string& name) {
    const std::string p = to_posix_path(name);
    const size_t slash = p.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    char real[PATH_MAX];
    // Only the folder has to exist, so a file about to be created gets its key too. A link as the
    // last part is not followed.
    if (::realpath(dir.c_str(), real) == nullptr) return p;
    std::string r = real;
    if (r.back() != '/') r += '/';
    return r + last;
}

// The path a descriptor was opened under.
std::string path_of(Handle h) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", h);
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    target[n] = '\0';
    return target;
}

bool read_whole(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    struct stat st;
    // Checked before the open, because opening a FIFO for reading would wait for a writer. A
    // missing name and one that is no regular file both give false.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    ::close(fd);
    return true;
}

void write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
    struct stat st;
    // lstat looks at the name itself, so a symbolic link is replaced by a regular file instead of
    // its target being overwritten.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        at += static_cast<size_t>(w);
    }
    ::close(fd);
}

}  // namespace

// The loop reaches bit 16, so kStartCommit is added when the mask asks for it; the default kAnyOp
// stops at bit 15 and leaves it out.
uint64_t FaultFileService::calls(unsigned ops) const {
    uint64_t n = 0;
    for (int i = 0; i < kOpKinds; ++i)
        if (ops & (1u << i)) n += counts_[i];
    return n;
}

// Leaves an armed fault, its countdown and the power-loss notes as they are.
void FaultFileService::reset_counts() {
    counts_.fill(0);
    changes_ = 0;
}

void FaultFileService::fail_at(uint64_t k, unsigned ops, int err, int times) {
    clear_faults();
    kind_ = Kind::kFail;
    ops_ = ops;
    countdown_ = k;
    err_ = err;
    times_ = times < 1 ? 1 : times;
}

void FaultFileService::short_at(uint64_t k, unsigned ops, size_t bytes) {
    clear_faults();
    kind_ = Kind::kShort;
    ops_ = ops;
    countdown_ = k;
    short_bytes_ = bytes;
}

void FaultFileService::crash_at(uint64_t k, unsigned ops) {
    clear_faults();
    kind_ = Kind::kCrash;
    ops_ = ops;
    countdown_ = k;
}

// Also lifts a crash, so later changes reach the disk again. The counts and the power-loss notes
// stay, which lets a test still ask for the unsynced writes afterwards.
void FaultFileService::clear_faults() {
    kind_ = Kind::kNone;
    ops_ = 0;
    countdown_ = 0;
    err_ = 0;
    times_ = 0;
    short_bytes_ = 0;
    crashed_ = false;
    fired_ = false;
    again_left_ = 0;
    again_handle_ = kNoHandle;
}

// Failed and dropped calls are counted as well, since the count comes before the fault. An armed
// fault fires once: after that this returns false, and a crash lives on only in crashed_, which
// callers must test for themselves.
bool FaultFileService::count(Op op) {
    ++counts_[op_index(op)];
    if (kind_ == Kind::kNone || fired_ || (ops_ & op) == 0) return false;
    // With k = 3 two matching calls leave 2 and then 1, and the third reaches 0 and is hit. k must
    // be at least 1, because 0 would wrap round.
    if (--countdown_ > 0) return false;
    fired_ = true;
    if (kind_ == Kind::kCrash) crashed_ = true;
    return true;
}

// With times 2, a critical errno and a handler that answers Retry twice, the handler is asked
// twice and kDosOk comes back; the caller then goes on to the real call. Without a handler, or
// with an ordinary errno, the first attempt returns the error.
uint16_t FaultFileService::failure(bool write, Handle h) {
    // Each attempt fails until `times` have failed; a critical errno asks the
    // handler between attempts, as the POSIX service does.
    while (times_ > 0) {
        --times_;
        const CriticalHandler handler = critical_handler();
        if (!is_critical_errno(err_) || handler == nullptr) return dos_error_from_errno(err_);
        CriticalError ce;
        ce.write = write;
        ce.write_protected = err_ == EROFS;
        ce.sys_errno = err_;
        ce.handle = h;
        if (handler(ce) != CriticalAnswer::kRetry) return dos_error_from_errno(err_);
    }
    return kDosOk;
}

// Asks no handler. With times 3 the call that is hit fails, and so do the next two of the same
// kind on the same handle; other calls in between do not use these up. Calls on a name pass
// kNoHandle, so there a call on another name counts as a repeat. A crash returns kDosOk here and
// is left to the caller.
uint16_t FaultFileService::plain_failure(Op op, Handle h) {
    const bool hit = count(op);
    if (hit && kind_ == Kind::kFail) {
        again_op_ = op;
        again_handle_ = h;
        again_left_ = times_ - 1;
        return dos_error_from_errno(err_);
    }
    if (!hit && again_left_ > 0 && again_op_ == op && again_handle_ == h) {
        --again_left_;
        return dos_error_from_errno(err_);
    }
    return kDosOk;
}

bool FaultFileService::short_write(size_t& n) const {
    if (n == 0) return false;
    // Always cuts at least one byte: for n = 4 a limit of 2 gives 2, and a limit of 10 gives 3.
    n = short_bytes_ < n ? short_bytes_ : n - 1;
    return true;
}

// ------------------------------------------------------------- power loss

int FaultFileService::meet(const std::string& name) {
    // Looks the name up with the uncommitted changes applied, so a file renamed a moment ago is
    // found under its new name with its log. A name removed meanwhile gives -1 without a look at
    // the disk.
    const std::map<std::string, int> now = names_now();
    auto it = now.find(name);
    if (it != now.end()) return it->second;
    File f;
    f.first_name = name;
    // The base is what the disk holds right now, so callers that truncate, remove or rename must
    // come here before they pass the change on.
    if (!read_whole(name, f.base)) {
        // The absence is recorded too: it tells materialise() to unlink the name when its later
        // creation is lost.
        durable_names_[name] = -1;
        return -1;
    }
    files_.push_back(std::move(f));
    const int id = static_cast<int>(files_.size()) - 1;
    durable_names_[name] = id;
    return id;
}

int FaultFileService::file_of(Handle h) const {
    auto it = handles_.find(h);
    return it == handles_.end() ? -1 : it->second;
}

void FaultFileService::note_write(Handle h, uint64_t offset, const void* buf, size_t n) {
    // A write that moved nothing (it failed in the service below) changes nothing.
    if (!power_loss_ || n == 0) return;
    const int id = file_of(h);
    // A handle opened while the notes were off has no log.
    if (id < 0) return;
    Entry e;
    e.offset = offset;
    e.bytes.assign(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + n);
    files_[static_cast<size_t>(id)].log.push_back(std::move(e));
}

// What a folder change does to the files' names (-1: no file).
void FaultFileService::apply_to_names(const FolderChange& c, std::map<std::string, int>& names) {
    switch (c.kind) {
    case FolderChange::kCreate:
        names[c.a] = c.id;
        break;
    case FolderChange::kRemove:
        // Set to -1 rather than erased, so that materialise() still visits the name and unlinks
        // it.
        names[c.a] = -1;
        break;
    case FolderChange::kRename:
        // A file replaced by the rename loses its name but stays in files_, so a state without
        // this rename can bring it back.
        names[c.b] = names.count(c.a) ? names[c.a] : -1;
        names[c.a] = -1;
        break;
    case FolderChange::kMakeFolder:
    case FolderChange::kRemoveFolder:
        break;  // no file's name
    }
}

std::map<std::string, int> FaultFileService::names_now() const {
    std::map<std::string, int> names = durable_names_;
    for (const FolderChange& c : folder_log_) apply_to_names(c, names);
    return names;
}

std::vector<FaultFileService::Unsynced> FaultFileService::unsynced() const {
    std::vector<Unsynced> out;
    // Grouped by file in the order of files_, and by time within each file. content() numbers the
    // entries in the same order, and the two must stay in step for a keep mask to fit. Truncations
    // are listed too, with offset and length 0.
    for (const File& f : files_)
        for (const Entry& e : f.log)
            if (e.state != Entry::kDurable) out.push_back({f.first_name, e.offset, e.bytes.size()});
    return out;
}

std::vector<std::string> FaultFileService::unsynced_folder_changes() const {
    std::vector<std::string> out;
    for (const FolderChange& c : folder_log_) {
        switch (c.kind) {
        case FolderChange::kCreate:
            out.push_back("create " + c.a);
            break;
        case FolderChange::kRemove:
            out.push_back("remove " + c.a);
            break;
        case FolderChange::kRename:
            out.push_back("rename " + c.a + " " + c.b);
            break;
        case FolderChange::kMakeFolder:
            out.push_back("make folder " + c.a);
            break;
        case FolderChange::kRemoveFolder:
            out.push_back("remove folder " + c.a);
            break;
        }
    }
    return out;
}

// Rebuilds one file by replaying its log over its base in the order of the calls, so a later write
// wins where two overlap. keep_at runs on from file to file: if file 0 has two unsynced entries,
// file 1 starts at keep[2]. Durable entries take no number, and a null keep applies everything.
std::vector<uint8_t> FaultFileService::content(int id, const std::vector<bool>* keep, size_t& keep_at) const {
    const File& f = files_[static_cast<size_t>(id)];
    std::vector<uint8_t> b = f.base;
    for (const Entry& e : f.log) {
        bool apply = e.state == Entry::kDurable;
        size_t length = e.bytes.size();
        if (!apply) {
            apply = keep == nullptr || (keep_at < keep->size() && (*keep)[keep_at]);
            // The torn write goes in whatever its place in the mask says, but only with its first
            // torn_bytes_ bytes.
            if (keep != nullptr && keep_at == torn_) {
                apply = true;
                length = std::min(length, torn_bytes_);
            }
            ++keep_at;
        }
        if (!apply) continue;
        // When a truncation is lost, the old bytes show through: writing "xy" at 0 over "ABCDE"
        // gives "xyCDE" without it and "xy" with it.
        if (e.kind == Entry::kTruncate) {
            b.clear();
            continue;
        }
        const size_t end = static_cast<size_t>(e.offset) + length;
        // A write past the end leaves a gap of zeros: 2 bytes at offset 10 of a 4-byte file make
        // 12 bytes, with 4 to 9 zero.
        if (b.size() < end) b.resize(end, 0);
        std::memcpy(b.data() + e.offset, e.bytes.data(), length);
    }
    return b;
}

// Only reads the notes, so it can be called again and again with other choices after one stop.
void FaultFileService::materialise(const std::vector<bool>& keep, size_t folder_changes) {
    std::vector<std::vector<uint8_t>> bytes(files_.size());
    size_t at = 0;
    // Done for each file, even one that ends up without a name, because its entries must use up
    // their places in the mask.
    for (size_t id = 0; id < files_.size(); ++id) bytes[id] = content(static_cast<int>(id), &keep, at);
    std::map<std::string, int> names = durable_names_;
    // The folders made or removed since the last commit: whether each stands
    // after the cut. Before its first change it stood when that change
    // removes it.
    std::map<std::string, bool> folders;
    for (size_t i = 0; i < folder_log_.size(); ++i) {
        const FolderChange& c = folder_log_[i];
        const bool kept = i < folder_changes;
        if (c.kind == FolderChange::kMakeFolder || c.kind == FolderChange::kRemoveFolder) {
            if (!folders.count(c.a)) folders[c.a] = c.kind == FolderChange::kRemoveFolder;
            if (kept) folders[c.a] = c.kind == FolderChange::kMakeFolder;
            continue;
        }
        // Changes past the chosen prefix leave the names alone, but the loop runs on, since
        // folders needs to know of later folder changes too.
        if (!kept) continue;
        apply_to_names(c, names);
    }
    // Folders come before the files written into them. The map is sorted, so a parent such as "a"
    // is made before "a/b"; mkdir on a folder that already stands fails and changes nothing.
    for (const auto& [folder, stands] : folders)
        if (stands) ::mkdir(folder.c_str(), 0700);
    for (const auto& [name, id] : names) {
        if (id < 0) {
            ::unlink(name.c_str());
        } else {
            write_whole(name, bytes[static_cast<size_t>(id)]);
        }
    }
    // A folder the cut took away goes with everything in it.
    for (const auto& [folder, stands] : folders) {
        std::error_code ec;
        if (!stands) std::filesystem::remove_all(folder, ec);
    }
}

void FaultFileService::materialise_torn(const std::vector<bool>& keep, size_t folder_changes, size_t torn,
                                        size_t bytes) {
    torn_ = torn;
    torn_bytes_ = bytes;
    materialise(keep, folder_changes);
    // Back to the value no entry number reaches, so that the next plain materialise() tears
    // nothing.
    torn_ = SIZE_MAX;
}

void FaultFileService::materialise_all() {
    // Writes left uncertain by a failed commit are kept as well, as unsynced() lists them.
    materialise(std::vector<bool>(unsynced().size(), true), folder_log_.size());
}

// ------------------------------------------------------------------ calls

uint16_t FaultFileService::open(const std::string& path, bool read_only, Handle& out) {
    // count() stands first so that it runs on each call, hit or not. When failure() gives kDosOk
    // after a retry, control falls through to the real call; the other methods that use failure()
    // rely on the same path.
    if (count(kOpen) && kind_ == Kind::kFail) {
        out = kNoHandle;
        if (uint16_t e = failure(false)) return e;
    }
    const uint16_t e = inner().open(path, read_only, out);
    // The name is taken from the descriptor, not from path, so it is the one the file was really
    // opened under. Opening changes no bytes, so meeting the file afterwards still gives its true
    // base.
    if (e == kDosOk && power_loss_) handles_[out] = meet(canonical(path_of(out)));
    return e;
}

uint16_t FaultFileService::create(const std::string& path, Handle& out) {
    if (count(kCreate) && kind_ == Kind::kFail) {
        out = kNoHandle;
        if (uint16_t e = failure(true)) return e;
    }
    if (crashed_) {
        // The truncation never reaches the disk: an existing file is opened
        // as it is.
        if (inner().open(path, false, out) == kDosOk) return kDosOk;
    }
    int id = -1;
    std::string name;
    if (power_loss_) {
        std::string found;
        // Uses the name find() reports for an existing file, so that one file does not get two
        // entries under two spellings.
        name = canonical(inner().find(path, found) == kDosOk ? found : path);
        // Must come before the create, which empties the file: its old bytes are needed for the
        // state where the truncation was lost.
        id = meet(name);
        if (id >= 0) {
            Entry t;
            t.kind = Entry::kTruncate;
            files_[static_cast<size_t>(id)].log.push_back(std::move(t));
        }
    }
    ++changes_;
    const uint16_t e = inner().create(path, out);
    if (e == kDosOk && power_loss_) {
        // No file stood here, so the new one starts with an empty base, and its name depends on a
        // folder change of its own.
        if (id < 0) {
            File f;
            f.first_name = name;
            files_.push_back(std::move(f));
            id = static_cast<int>(files_.size()) - 1;
            folder_log_.push_back({FolderChange::kCreate, name, "", id});
        }
        handles_[out] = id;
    }
    return e;
}

uint16_t FaultFileService::create_new(const std::string& path, Handle& out) {
    out = kNoHandle;
    if (uint16_t e = plain_failure(kCreate, kNoHandle)) return e;
    if (crashed_) {
        // Nothing reaches the disk; the caller gets a handle to write to.
        out = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        return out >= 0 ? kDosOk : kDosTooManyOpenFiles;
    }
    std::string name;
    if (power_loss_) {
        name = canonical(path);
        // Called for its side effect: a name not met before is recorded as absent, so a cut before
        // the create takes the file away again.
        meet(name);
    }
    ++changes_;
    const uint16_t e = inner().create_new(path, out);
    if (e == kDosOk && power_loss_) {
        File f;
        f.first_name = name;
        files_.push_back(std::move(f));
        const int id = static_cast<int>(files_.size()) - 1;
        folder_log_.push_back({FolderChange::kCreate, name, "", id});
        handles_[out] = id;
    }
    return e;
}

uint16_t FaultFileService::open_append(const std::string& path, Handle& out, bool& created) {
    created = false;
    if (count(kOpen) && kind_ == Kind::kFail) {
        out = kNoHandle;
        if (uint16_t e = failure(false)) return e;
    }
    const uint16_t e = inner().open_append(path, out, created);
    if (created) {
        // Only the wrapped service knows whether a file was made, so this is added after the call
        // and past count(): a fault armed for kCreate is neither advanced nor hit here.
        ++counts_[op_index(kCreate)];
        ++changes_;
    }
    return e;
}

uint16_t FaultFileService::read(Handle h, void* buf, size_t n, size_t& got) {
    if (count(kRead)) {
        if (kind_ == Kind::kFail) {
            got = 0;
            if (uint16_t e = failure(false, h)) return e;
        } else if (kind_ == Kind::kShort && n > 0) {
            // The caller sees the short count and has to ask for the rest itself, unlike in
            // read_at().
            n = short_bytes_ < n ? short_bytes_ : n - 1;
        }
    }
    return inner().read(h, buf, n, got);
}

uint16_t FaultFileService::read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t& got) {
    got = 0;
    if (count(kRead)) {
        if (kind_ == Kind::kFail) {
            if (uint16_t e = failure(false, h)) return e;
        } else if (kind_ == Kind::kShort && n > 0) {
            // A transfer cut short: the POSIX service reads on for the rest,
            // as it does when the kernel delivers less than asked.
            const size_t part = short_bytes_ < n ? short_bytes_ : n - 1;
            size_t first = 0;
            if (uint16_t e = inner().read_at(h, offset, buf, part, first)) return e;
            if (first == 0) return kDosOk;  // the end of the file
            size_t rest = 0;
            // With n = 100 and a limit of 30, the first transfer brings 30 bytes and this one asks
            // for 70 at offset + 30; got is the sum.
            const uint16_t e = inner().read_at(h, offset + first, static_cast<uint8_t*>(buf) + first, n - first, rest);
            got = first + rest;
            return e;
        }
    }
    return inner().read_at(h, offset, buf, n, got);
}

uint16_t FaultFileService::write(Handle h, const void* buf, size_t n, size_t& put) {
    const bool hit = count(kWrite);
    if (hit && kind_ == Kind::kFail) {
        put = 0;
        if (uint16_t e = failure(true, h)) return e;
    }
    // Also true on the very call the crash hits, since count() has just set it; that write is
    // dropped too.
    if (crashed_) {
        // The data never reaches the disk, but the caller cannot tell. The
        // file position still moves, as it would have.
        uint64_t pos = 0;
        put = n;
        return inner().seek(h, static_cast<int64_t>(n), Whence::kCurrent, pos);
    }
    if (hit && kind_ == Kind::kShort) short_write(n);
    uint64_t at = 0;
    // Asked before the write moves the position, as the note needs the place where the data went.
    // It goes straight to inner() and is not counted as a seek.
    if (power_loss_) inner().seek(h, 0, Whence::kCurrent, at);
    ++changes_;
    const uint16_t e = inner().write(h, buf, n, put);
    // Notes only the bytes that really moved, even when the write also reports an error.
    if (put > 0) note_write(h, at, buf, put);
    return e;
}

uint16_t FaultFileService::write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) {
    put = 0;
    const bool hit = count(kWrite);
    if (hit && kind_ == Kind::kFail) {
        if (uint16_t e = failure(true, h)) return e;
    }
    if (crashed_) {
        put = n;
        return kDosOk;
    }
    ++changes_;
    if (hit && kind_ == Kind::kShort && n > 0) {
        if (short_bytes_ == 0) return kDosWriteFault;  // nothing moved and no reason given
        // The rest follows in a second transfer, as the POSIX service writes
        // on after a short write.
        const size_t part = short_bytes_ < n ? short_bytes_ : n - 1;
        size_t first = 0, rest = 0;
        if (uint16_t e = inner().write_at(h, offset, buf, part, first)) return e;
        // Each transfer becomes an entry of its own, so a power cut can keep the first 30 bytes of
        // a 100-byte write and lose the other 70. Both together count as one change.
        note_write(h, offset, buf, first);
        const auto* p = static_cast<const uint8_t*>(buf) + first;
        const uint16_t e = inner().write_at(h, offset + first, p, n - first, rest);
        note_write(h, offset + first, p, rest);
        put = first + rest;
        return e;
    }
    const uint16_t e = inner().write_at(h, offset, buf, n, put);
    note_write(h, offset, buf, put);
    return e;
}

uint16_t FaultFileService::seek(Handle h, int64_t offset, Whence whence, uint64_t& pos) {
    // A crash does not stop seeks, as they change nothing on the disk.
    if (count(kSeek) && kind_ == Kind::kFail) {
        pos = 0;
        if (uint16_t e = failure(false, h)) return e;
    }
    return inner().seek(h, offset, whence, pos);
}

uint16_t FaultFileService::commit(Handle h) {
    const uint16_t failed = plain_failure(kCommit, h);
    const int id = power_loss_ ? file_of(h) : -1;
    if (failed != kDosOk) {
        note_failed_commit(h, err_);
        // What the failed commit was to write is not on the disk, and a
        // later commit will not write it either.
        if (id >= 0)
            for (Entry& e : files_[static_cast<size_t>(id)].log)
                if (e.state == Entry::kPending) e.state = Entry::kUncertain;
        return failed;
    }
    // Reports success but marks nothing durable, so the notes still show what was unsynced at the
    // stop.
    if (crashed_) return kDosOk;
    ++changes_;
    const uint16_t e = inner().commit(h);
    if (e == kDosOk && id >= 0)
        for (Entry& en : files_[static_cast<size_t>(id)].log)
            if (en.state == Entry::kPending) en.state = Entry::kDurable;
    return e;
}

void FaultFileService::start_commit(Handle h) {
    // Goes past count(), so it advances no countdown and triggers no crash. It makes no entry
    // durable; only commit() does.
    ++counts_[op_index(kStartCommit)];
    if (!crashed_) inner().start_commit(h);
}

uint16_t FaultFileService::close(Handle h) {
    if (count(kClose) && kind_ == Kind::kFail) {
        // Returns before the handle is forgotten or closed, so the caller can still use it and
        // close it later.
        if (uint16_t e = failure(false, h)) return e;
    }
    // The number may be given to the next file opened. The file's log stays in files_, as closing
    // commits nothing.
    handles_.erase(h);
    return inner().close(h);
}

uint16_t FaultFileService::lock_byte(Handle h, uint64_t offset, LockMode mode, int wait_ms) {
    // Counted as every lock call; letting go never fails (the kernel drops
    // the lock however the program ends).
    const uint16_t e = plain_failure(kLock, h);
    // An unlock drops the error but has still been counted, and it can use up the armed fault.
    if (e != 0 && mode != LockMode::kUnlock) return e;
    return inner().lock_byte(h, offset, mode, wait_ms);
}

uint16_t FaultFileService::find(const std::string& path, std::string& found) {
    if (count(kFind) && kind_ == Kind::kFail) {
        found.clear();
        if (uint16_t e = failure(false)) return e;
    }
    return inner().find(path, found);
}

uint16_t FaultFileService::stat(Handle h, FileInfo& out) {
    // Cleared first, so a failing call leaves no old values behind.
    out = FileInfo{};
    if (uint16_t e = plain_failure(kStat, h)) return e;
    return inner().stat(h, out);
}

uint16_t FaultFileService::remove(const std::string& path) {
    if (uint16_t e = plain_failure(kRemove, kNoHandle)) return e;
    if (crashed_) return kDosOk;
    std::string name;
    if (power_loss_) {
        name = canonical(path);
        // Reads the bytes while the file still stands, so that a state without the removal can
        // write it back.
        meet(name);
    }
    ++changes_;
    const uint16_t e = inner().remove(path);
    if (e == kDosOk && power_loss_) folder_log_.push_back({FolderChange::kRemove, name, "", -1});
    return e;
}

uint16_t FaultFileService::rename(const std::string& from, const std::string& to, bool replace) {
    if (uint16_t e = plain_failure(kRename, kNoHandle)) return e;
    if (crashed_) return kDosOk;
    std::string a, b;
    if (power_loss_) {
        a = canonical(from);
        b = canonical(to);
        // Both are met before the rename: the source for its own bytes, the target for those a
        // replace destroys. After renaming "new" to "old", a cut without the change shows both
        // files as they were; one that keeps it shows "old" with the durable and chosen writes of
        // "new", so uncommitted data can be missing under the final name.
        meet(a);
        meet(b);
    }
    ++changes_;
    const uint16_t e = inner().rename(from, to, replace);
    if (e == kDosOk && power_loss_) folder_log_.push_back({FolderChange::kRename, a, b, -1});
    return e;
}

uint16_t FaultFileService::commit_folder(const std::string& folder) {
    if (uint16_t e = plain_failure(kFolder, kNoHandle)) return e;
    if (crashed_) return kDosOk;
    ++changes_;
    const uint16_t e = inner().commit_folder(folder);
    if (e == kDosOk && power_loss_) {
        // Names only: the writes in the files' logs stay unsynced until their own commit.
        // names_now() replays folder_log_, so the log may be cleared only afterwards.
        durable_names_ = names_now();
        folder_log_.clear();
    }
    return e;
}

uint16_t FaultFileService::make_folder(const std::string& path) {
    if (uint16_t e = plain_failure(kMakeFolder, kNoHandle)) return e;
    if (crashed_) return kDosOk;
    ++changes_;
    const uint16_t e = inner().make_folder(path);
    // Needs no meet(), as a folder has no bytes to save; materialise() works out from the first
    // change whether it stood before.
    if (e == kDosOk && power_loss_) folder_log_.push_back({FolderChange::kMakeFolder, canonical(path), "", -1});
    return e;
}

uint16_t FaultFileService::remove_folder(const std::string& path) {
    if (uint16_t e = plain_failure(kRemoveFolder, kNoHandle)) return e;
    if (crashed_) return kDosOk;
    std::string name;
    if (power_loss_) name = canonical(path);
    ++changes_;
    const uint16_t e = inner().remove_folder(path);
    // If this removal is lost, the folder is made again empty, and files removed from it earlier
    // come back through their own notes.
    if (e == kDosOk && power_loss_) folder_log_.push_back({FolderChange::kRemoveFolder, name, "", -1});
    return e;
}

uint16_t FaultFileService::list_folder(const std::string& path, std::vector<std::string>& names) {
    if (count(kList) && kind_ == Kind::kFail) {
        names.clear();
        if (uint16_t e = failure(false)) return e;
    }
    return inner().list_folder(path, names);
}

uint16_t FaultFileService::name_kind(const std::string& path, NameKind& kind) {
    // Shares kList with list_folder(), so calls to either bring an armed fault nearer.
    if (count(kList) && kind_ == Kind::kFail) {
        kind = NameKind::kOther;
        if (uint16_t e = failure(false)) return e;
    }
    return inner().name_kind(path, kind);
}

}  // namespace vm::platform
