// DOS file services on POSIX descriptors.
//
// Handles are plain file descriptors opened with O_CLOEXEC. Read/write opens
// take no locks (DOS deny-none sharing). Names are DOS names: a path is tried
// exactly as given first, then its last part is matched without regard to
// case among the entries of its directory, so files copied from DOS media as
// "lendo.dat" are found as "LENDO.DAT".
//
// A read or write that fails for a hardware-like reason (EIO, ENOSPC, EDQUOT,
// EROFS, ENXIO) is put to the installed critical-error handler, as DOS raises
// INT 24h: Retry repeats the call, so a user who frees disk space loses
// nothing; Abort (or no handler) returns the DOS error to the caller.
//
// A commit is different: when fdatasync fails, the system may already have
// dropped the pages it could not write and marked them clean, so repeating
// the call would report success for data that never reached the disk. The
// commit returns its failure; the writer asks the handler (critical_retry),
// writes again what it wrote since its last good commit, and commits again.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // sync_file_range
#endif
#include "platform/file_service.h"
#include "platform/dos_names.h"
#include "platform/mapped_view.h"
#include "platform/path_parts.h"
#include "platform/state.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>

namespace vm::platform {

namespace {

constexpr mode_t kCreateMode = 0666;  // less the umask, as every new file
constexpr mode_t kFolderMode = 0700;  // the program's own folders: work in progress

// The errno -> DOS error table. Codes above 18 are DOS's extended errors
// (the ones INT 24h reports); open and create fold those into 5, as DOS's own
// open and create calls only ever return 1 to 18.
struct ErrnoMap {
    int err;
    uint16_t dos;
};
constexpr ErrnoMap kErrnoTable[] = {
    {ENOENT, kDosFileNotFound},    {ENOTDIR, kDosPathNotFound},    {ENAMETOOLONG, kDosPathNotFound},
    {ELOOP, kDosPathNotFound},     {EMFILE, kDosTooManyOpenFiles}, {ENFILE, kDosTooManyOpenFiles},
    {EACCES, kDosAccessDenied},    {EPERM, kDosAccessDenied},      {EISDIR, kDosAccessDenied},
    {ETXTBSY, kDosAccessDenied},   {EBADF, kDosInvalidHandle},     {ENOMEM, kDosInsufficientMemory},
    {EINVAL, kDosInvalidFunction}, {EOVERFLOW, kDosSeekError},     {ESPIPE, kDosSeekError},
    {EROFS, kDosWriteProtect},     {ENXIO, kDosNotReady},          {ENODEV, kDosNotReady},
    {EIO, kDosGeneralFailure},     {ENOSPC, kDosDiskFull},         {EDQUOT, kDosDiskFull},
    {EFBIG, kDosDiskFull},         {EBUSY, kDosSharingViolation},  {EAGAIN, kDosSharingViolation},
    {EEXIST, kDosFileExists},
};

// The highest DOS error the open and create calls report.
constexpr uint16_t kDosLastBasicError = 18;

uint16_t open_error(int err) {
    const uint16_t dos = dos_error_from_errno(err);
    return dos > kDosLastBasicError ? static_cast<uint16_t>(kDosAccessDenied) : dos;
}

// Asks the critical-error handler about a failed transfer. True: try again.
bool retry_after(int err, bool write, Handle h) {
    const CriticalHandler handler = state().critical;
    if (!is_critical_errno(err) || handler == nullptr) return false;
    CriticalError ce;
    ce.write = write;
    ce.write_protected = err == EROFS;
    ce.sys_errno = err;
    ce.handle = h;
    return handler(ce) == CriticalAnswer::kRetry;
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir == ".") return name;
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The entry of the path's directory that its last part means, as a DOS name
// (platform/dos_names.h): the exact name, else the case-insensitive match
// that sorts first byte-wise.
bool case_insensitive_match(const std::string& posix, std::string& found) {
    std::string dir, name, entry;
    split_path(posix, dir, name);
    if (!entry_for_dos_name(dir, name, entry)) return false;
    found = join_path(dir, entry);
    return true;
}

// Whether a failed fdatasync only says the file cannot be synced at all (a
// pipe or a character device): true only when the file is not a plain one.
bool unsyncable(Handle h) {
    struct stat st;
    return ::fstat(h, &st) == 0 && !S_ISREG(st.st_mode);
}

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The process holding a lock on a byte of the file open as h. The lock does
// not say (its owner is an open file description, not a process); every
// process's descriptor list does, in the "lock:" lines of /proc/PID/fdinfo:
//   lock:  1: OFDLCK  ADVISORY  WRITE -1 08:01:1234 START END
// A line names the file by device and inode and the range locked (END may
// be EOF). 0 when no other process can be found holding the byte.
long process_holding(Handle h, uint64_t offset) {
    struct stat st;
    if (::fstat(h, &st) != 0) return 0;
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const long self = static_cast<long>(::getpid());
    auto covers = [&](const char* line) {
        const char* at = std::strstr(line, want);
        if (std::strstr(line, "OFDLCK") == nullptr || at == nullptr) return false;
        at += std::strlen(want);
        if (*at != ' ') return false;
        char* end = nullptr;
        const unsigned long long start = std::strtoull(at, &end, 10);
        if (end == at) return false;
        while (*end == ' ') ++end;
        if (std::strncmp(end, "EOF", 3) == 0) return offset >= start;
        const unsigned long long last = std::strtoull(end, nullptr, 10);
        return offset >= start && offset <= last;
    };
    DIR* procs = ::opendir("/proc");
    if (procs == nullptr) return 0;
    long found = 0;
    while (found == 0) {
        const dirent* p = ::readdir(procs);
        if (p == nullptr) break;
        char* end = nullptr;
        const long pid = std::strtol(p->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string dir = std::string("/proc/") + p->d_name + "/fdinfo";
        DIR* fds = ::opendir(dir.c_str());
        if (fds == nullptr) continue;  // gone, or not ours to look at
        while (found == 0) {
            const dirent* f = ::readdir(fds);
            if (f == nullptr) break;
            if (f->d_name[0] == '.') continue;
            FILE* info = std::fopen((dir + "/" + f->d_name).c_str(), "re");
            if (info == nullptr) continue;
            char line[256];
            while (std::fgets(line, sizeof line, info) != nullptr) {
                if (std::strncmp(line, "lock:", 5) == 0 && covers(line)) {
                    found = pid;
                    break;
                }
            }
            std::fclose(info);
        }
        ::closedir(fds);
    }
    ::closedir(procs);
    return found;
}

// Whether a lock call failed only because the file system has no such locks.
bool no_locks_here(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP; }

void pause_for(long ns) {
    const timespec step{0, ns};
    ::nanosleep(&step, nullptr);
}

}  // namespace

uint16_t dos_error_from_errno(int err) {
    if (err == 0) return kDosOk;
    for (const ErrnoMap& m : kErrnoTable)
        if (m.err == err) return m.dos;
    return kDosGeneralFailure;
}

bool is_critical_errno(int err) { return err == EIO || err == ENOSPC || err == EDQUOT || err == EROFS || err == ENXIO; }

bool is_critical_error(uint16_t dos) {
    return dos == kDosWriteProtect || dos == kDosNotReady || dos == kDosGeneralFailure || dos == kDosDiskFull;
}

void note_failed_commit(Handle h, int err) { state().failed_commit = FailedCommit{h, err}; }

bool critical_retry(uint16_t dos, bool write, Handle h) {
    const State& s = state();
    if (!is_critical_error(dos) || s.critical == nullptr) return false;
    CriticalError ce;
    ce.write = write;
    ce.write_protected = dos == kDosWriteProtect;
    ce.handle = h;
    if (h != kNoHandle && h == s.failed_commit.handle) ce.sys_errno = s.failed_commit.err;
    return s.critical(ce) == CriticalAnswer::kRetry;
}

std::string to_posix_path(const std::string& dos_path) {
    std::string p = dos_path;
    for (char& c : p)
        if (c == '\\') c = '/';
    // "C:/..." names the one drive there is: the Linux root.
    if (p.size() >= 3 && p[1] == ':' && p[2] == '/' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
        return p.substr(2);
    return p;
}

uint16_t PosixFileService::open(const std::string& path, bool read_only, Handle& out) {
    out = kNoHandle;
    const std::string posix = to_posix_path(path);
    // Opened without waiting: a pipe opened for reading would otherwise wait
    // for a writer. Whoever opens a file that must be a plain one asks stat.
    const int flags = (read_only ? O_RDONLY : O_RDWR) | O_NONBLOCK;
    int fd = open_retrying(posix, flags);
    int err = fd < 0 ? errno : 0;
    if (fd < 0 && err == ENOENT) {
        std::string other;
        if (case_insensitive_match(posix, other)) {
            fd = open_retrying(other, flags);
            err = fd < 0 ? errno : 0;
        }
    }
    if (fd < 0) return open_error(err);
    // A folder is not a file: DOS refuses to open one.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kDosAccessDenied;
    }
    // Reading never changes a file, not even its access time: the files are
    // read without updating it where the system lets this program say so
    // (it owns them); elsewhere they are read as they are. This also spares
    // every read the check whether the access time is due.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0 && ::fcntl(fd, F_SETFL, (fl & ~O_NONBLOCK) | O_NOATIME) != 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    out = fd;
    return kDosOk;
}

uint16_t PosixFileService::create(const std::string& path, Handle& out) {
    out = kNoHandle;
    std::string posix = to_posix_path(path);
    // DOS names are case-insensitive: creating LENDO.K01 where lendo.k01
    // exists truncates that file rather than leaving a stale twin beside it.
    struct stat st;
    if (::stat(posix.c_str(), &st) != 0) {
        std::string other;
        if (case_insensitive_match(posix, other)) posix = other;
    }
    const int fd = open_retrying(posix, O_RDWR | O_CREAT | O_TRUNC, kCreateMode);
    if (fd < 0) return open_error(errno);
    out = fd;
    return kDosOk;
}

uint16_t PosixFileService::read(Handle h, void* buf, size_t n, size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t r = ::read(h, buf, n);
        if (r >= 0) {
            got = static_cast<size_t>(r);
            return kDosOk;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (retry_after(err, false, h)) continue;
        return dos_error_from_errno(err);
    }
}

uint16_t PosixFileService::write(Handle h, const void* buf, size_t n, size_t& put) {
    put = 0;
    for (;;) {
        const ssize_t r = ::write(h, buf, n);
        if (r >= 0) {
            put = static_cast<size_t>(r);
            return kDosOk;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (retry_after(err, true, h)) continue;
        return dos_error_from_errno(err);
    }
}

uint16_t PosixFileService::read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t& got) {
    got = 0;
    auto* p = static_cast<unsigned char*>(buf);
    while (got < n) {
        const ssize_t r = ::pread(h, p + got, n - got, static_cast<off_t>(offset + got));
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r == 0) break;  // the end of the file
        const int err = errno;
        if (err == EINTR) continue;
        if (retry_after(err, false, h)) continue;
        return dos_error_from_errno(err);
    }
    return kDosOk;
}

uint16_t PosixFileService::write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) {
    put = 0;
    const auto* p = static_cast<const unsigned char*>(buf);
    while (put < n) {
        const ssize_t r = ::pwrite(h, p + put, n - put, static_cast<off_t>(offset + put));
        if (r > 0) {
            put += static_cast<size_t>(r);
            continue;
        }
        if (r == 0) return kDosWriteFault;  // nothing moved and no reason given
        const int err = errno;
        if (err == EINTR) continue;
        if (retry_after(err, true, h)) continue;
        return dos_error_from_errno(err);
    }
    return kDosOk;
}

const uint8_t* PosixFileService::map(Handle h, uint64_t length) {
    if (length == 0 || length > static_cast<uint64_t>(SIZE_MAX)) return nullptr;
    catch_mapping_faults();
    void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, h, 0);
    if (p == MAP_FAILED) return nullptr;
    // Pages are read where they are wanted: a slot or a node here and there,
    // not the file in order.
    ::madvise(p, static_cast<size_t>(length), MADV_RANDOM);
    return static_cast<const uint8_t*>(p);
}

uint16_t PosixFileService::seek(Handle h, int64_t offset, Whence whence, uint64_t& pos) {
    pos = 0;
    const int w = whence == Whence::kSet ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(h, static_cast<off_t>(offset), w);
    if (r < 0) return dos_error_from_errno(errno);
    pos = static_cast<uint64_t>(r);
    return kDosOk;
}

void PosixFileService::start_commit(Handle h) {
    if (commits_) ::sync_file_range(h, 0, 0, SYNC_FILE_RANGE_WRITE);
}

uint16_t PosixFileService::commit(Handle h) {
    if (!commits_) return kDosOk;
    for (;;) {
        if (::fdatasync(h) == 0) return kDosOk;
        const int err = errno;
        if (err == EINTR) continue;
        // Pipes and character devices cannot be synced; there is nothing to
        // do. On a plain file the same errors are real failures: ext4 gives
        // EROFS once an error has made it read-only.
        if ((err == EINVAL || err == EROFS) && unsyncable(h)) return kDosOk;
        note_failed_commit(h, err);
        return dos_error_from_errno(err);
    }
}

uint16_t PosixFileService::close(Handle h) {
    if (h < 0) return kDosInvalidHandle;
    // Linux releases the descriptor even when close reports EINTR; never retry.
    if (::close(h) != 0 && errno != EINTR) return dos_error_from_errno(errno);
    return kDosOk;
}

uint16_t PosixFileService::lock_byte(Handle h, uint64_t offset, LockMode mode, int wait_ms) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = mode == LockMode::kShared ? F_RDLCK : mode == LockMode::kExclusive ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = 1;
    // A holder lets go within a few microseconds (an edit written in
    // place) or after a whole command: the wait is in short steps, growing
    // to 1 ms, up to wait_ms.
    long step_ns = 5000;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (::fcntl(h, F_OFD_SETLK, &fl) == 0) return kDosOk;
        const int err = errno;
        if (err == EINTR) continue;
        if (no_locks_here(err)) return kDosOk;
        if (err != EAGAIN && err != EACCES) return dos_error_from_errno(err);
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= wait_ms) return kDosSharingViolation;
        pause_for(step_ns);
        step_ns = std::min(step_ns * 2, 1000000L);
    }
}

uint16_t PosixFileService::probe_lock(Handle h, uint64_t offset, uint64_t length, bool exclusive, bool& held,
                                      uint64_t& start) {
    held = false;
    start = 0;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    if (::fcntl(h, F_OFD_GETLK, &fl) != 0) {
        const int err = errno;
        return no_locks_here(err) ? uint16_t{kDosOk} : dos_error_from_errno(err);
    }
    held = fl.l_type != F_UNLCK;
    if (held) start = static_cast<uint64_t>(fl.l_start);
    return kDosOk;
}

long PosixFileService::lock_holder(Handle h, uint64_t offset) { return process_holding(h, offset); }

namespace {

void fill_info(const struct stat& st, FileInfo& out) {
    out.regular = S_ISREG(st.st_mode);
    out.size = out.regular ? static_cast<uint64_t>(st.st_size) : 0;
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
}

}  // namespace

uint16_t PosixFileService::link(const std::string& existing, const std::string& name) {
    if (::link(to_posix_path(existing).c_str(), to_posix_path(name).c_str()) != 0) return dos_error_from_errno(errno);
    return kDosOk;
}

uint16_t PosixFileService::next_data(Handle h, uint64_t from, uint64_t& at) {
    at = from;
    // The file position is the sequential reads' own: it is put back.
    const off_t position = ::lseek(h, 0, SEEK_CUR);
    if (position < 0) return kDosOk;
    const off_t d = ::lseek(h, static_cast<off_t>(from), SEEK_DATA);
    const int err = errno;
    ::lseek(h, position, SEEK_SET);
    errno = err;
    if (d >= 0) {
        at = static_cast<uint64_t>(d);
    } else if (errno == ENXIO) {
        // Only a hole from here to the end.
        struct stat st;
        if (::fstat(h, &st) == 0 && static_cast<uint64_t>(st.st_size) > from) at = static_cast<uint64_t>(st.st_size);
    }
    return kDosOk;
}

uint16_t PosixFileService::stat(Handle h, FileInfo& out) {
    out = FileInfo{};
    struct stat st;
    if (::fstat(h, &st) != 0) return dos_error_from_errno(errno);
    fill_info(st, out);
    return kDosOk;
}

uint16_t PosixFileService::stat_path(const std::string& path, FileInfo& out) {
    out = FileInfo{};
    struct stat st;
    if (::stat(to_posix_path(path).c_str(), &st) != 0) return dos_error_from_errno(errno);
    fill_info(st, out);
    return kDosOk;
}

uint16_t PosixFileService::create_new(const std::string& path, Handle& out) {
    out = kNoHandle;
    const int fd = open_retrying(to_posix_path(path), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kCreateMode);
    if (fd < 0) return errno == EEXIST ? static_cast<uint16_t>(kDosFileExists) : open_error(errno);
    out = fd;
    return kDosOk;
}

uint16_t PosixFileService::remove(const std::string& path) {
    if (::unlink(to_posix_path(path).c_str()) != 0) return dos_error_from_errno(errno);
    return kDosOk;
}

uint16_t PosixFileService::rename(const std::string& from, const std::string& to, bool replace) {
    const std::string a = to_posix_path(from), b = to_posix_path(to);
    if (replace) {
        if (::rename(a.c_str(), b.c_str()) != 0) return dos_error_from_errno(errno);
        return kDosOk;
    }
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return kDosOk;
    if (errno != EINVAL && errno != ENOSYS) return dos_error_from_errno(errno);
    // A file system without the flag: a second link fails just as surely
    // when the name exists, and the first name is then removed.
    if (::link(a.c_str(), b.c_str()) != 0) return dos_error_from_errno(errno);
    ::unlink(a.c_str());
    return kDosOk;
}

uint16_t PosixFileService::commit_folder(const std::string& folder) {
    if (!commits_) return kDosOk;
    const int fd = open_retrying(to_posix_path(folder), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return open_error(errno);
    int err = 0;
    while (::fsync(fd) != 0) {
        err = errno;
        if (err != EINTR) break;
        err = 0;
    }
    ::close(fd);
    // Some file systems cannot sync a folder; their entries are as safe as
    // they will ever be.
    if (err == EINVAL) err = 0;
    return dos_error_from_errno(err);
}

uint16_t PosixFileService::lock_folder(const std::string& folder, bool exclusive, int wait_ms, Handle& out) {
    out = kNoHandle;
    const int fd = open_retrying(to_posix_path(folder), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return open_error(errno);
    // Another program making, switching or opening the files holds the lock
    // for a few milliseconds; the wait is in steps of 1 ms.
    constexpr int kStepMs = 1;
    for (int waited = 0;; waited += kStepMs) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
            out = fd;
            return kDosOk;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            // A file system without such locks: there is nothing to hold.
            if (no_locks_here(err)) return kDosOk;
            return dos_error_from_errno(err);
        }
        if (waited >= wait_ms) {
            ::close(fd);
            return kDosSharingViolation;
        }
        pause_for(kStepMs * 1000000L);
    }
}

uint16_t PosixFileService::make_folder(const std::string& path) {
    if (::mkdir(to_posix_path(path).c_str(), kFolderMode) != 0) return dos_error_from_errno(errno);
    return kDosOk;
}

uint16_t PosixFileService::remove_folder(const std::string& path) {
    if (::rmdir(to_posix_path(path).c_str()) != 0) return dos_error_from_errno(errno);
    return kDosOk;
}

uint16_t PosixFileService::list_folder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* d = ::opendir(to_posix_path(path).c_str());
    if (d == nullptr) return dos_error_from_errno(errno);
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return kDosOk;
}

uint16_t PosixFileService::name_kind(const std::string& path, NameKind& kind) {
    struct stat st;
    if (::lstat(to_posix_path(path).c_str(), &st) != 0) {
        const int err = errno;
        kind = err == ENOENT ? NameKind::kNone : NameKind::kOther;
        return err == ENOENT ? uint16_t{kDosOk} : dos_error_from_errno(err);
    }
    kind = S_ISDIR(st.st_mode)   ? NameKind::kFolder
           : S_ISREG(st.st_mode) ? NameKind::kFile
           : S_ISLNK(st.st_mode) ? NameKind::kLink
                                 : NameKind::kOther;
    return kDosOk;
}

uint16_t PosixFileService::find(const std::string& path, std::string& found) {
    found.clear();
    const std::string posix = to_posix_path(path);
    struct stat st;
    if (::stat(posix.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return kDosFileNotFound;
        found = posix;
        return kDosOk;
    }
    const int err = errno;
    if (err != ENOENT) return open_error(err);
    std::string other;
    if (case_insensitive_match(posix, other) && ::stat(other.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        found = other;
        return kDosOk;
    }
    std::string dir, name;
    split_path(posix, dir, name);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
    return kDosFileNotFound;
}

namespace {

// Opens a plain file for appending without following a link in its last
// part and without waiting on a pipe; anything else is closed again.
int open_plain_for_append(const std::string& posix, int extra, int& err) {
    const int fd = open_retrying(posix, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | extra, kCreateMode);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        err = EACCES;
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    err = 0;
    return fd;
}

}  // namespace

uint16_t PosixFileService::open_append(const std::string& path, Handle& out, bool& created) {
    out = kNoHandle;
    created = false;
    std::string posix = to_posix_path(path);
    int err = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open_plain_for_append(posix, 0, err);
        if (fd < 0 && err == ENOENT) {
            std::string other;
            if (case_insensitive_match(posix, other)) {
                posix = other;
                fd = open_plain_for_append(posix, 0, err);
            }
        }
        if (fd < 0 && err == ENOENT) {
            // None there: a new one, never one that appeared meanwhile.
            fd = open_plain_for_append(posix, O_CREAT | O_EXCL, err);
            if (fd >= 0) created = true;
            if (fd < 0 && err == EEXIST) continue;
        }
        if (fd < 0) break;
        out = fd;
        return kDosOk;
    }
    // O_NOFOLLOW refuses a link with ELOOP: a link is not the file.
    if (err == ELOOP) return kDosAccessDenied;
    return open_error(err);
}

FileService& files() {
    State& s = state();
    return s.files != nullptr ? *s.files : s.posix;
}
void set_files(FileService* fs) { state().files = fs; }
void set_critical_handler(CriticalHandler h) { state().critical = h; }
CriticalHandler critical_handler() { return state().critical; }

}  // namespace vm::platform
