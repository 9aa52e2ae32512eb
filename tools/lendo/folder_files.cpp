/*
 * Finds, opens, copies and locks loan files directly through POSIX calls, with the platform file
 * service used for locking, positional reads and writes, commits and closing. The handles are
 * plain file descriptors, so one opened here can be passed to either side. Functions that can fail
 * return false and put a full message in error, while a name that does not exist is an ordinary
 * FolderFile result. A type seen by find_in_folder may be stale by the time of the open, so
 * open_regular tests the opened descriptor again.
 */
#include "folder_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace lendo {

using vm::platform::files;
using vm::platform::kDosOk;

namespace {

constexpr size_t kCopyChunk = 64 * 1024;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as every new file

std::string describe_mode(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

std::string last_error() { return std::strerror(errno); }

// Leaves kind at kMissing on both early returns, so f must come in with its defaults. The lstat
// sees the name itself and sets link; for a link the stat then overwrites st, so kind and what
// describe the target. A dangling link ends as kMissing with link still true.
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

}  // namespace

// For LENDO.DAT, "." gives "LENDO.DAT", "loans/" gives "loans/LENDO.DAT" and "loans" gives
// "loans/LENDO.DAT".
std::string path_in(const std::string& dir, const std::string& name) {
    if (dir == ".") return name;
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

FolderFile find_in_folder(const std::string& dir, const std::string& name) {
    FolderFile f;
    const std::string exact = path_in(dir, name);
    struct stat st;
    // lstat rather than stat: a dangling link under the exact name ends the search here, and no
    // other spelling is tried.
    if (::lstat(exact.c_str(), &st) == 0) {
        classify(exact, f);
        return f;
    }
    // With no match, or a folder that cannot be read, the caller still gets the path under which
    // the file would be created.
    f.path = exact;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return f;
    std::string best;
    while (const dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
        // The order of readdir is not defined, so the smallest name is kept to make the choice
        // repeatable: of "lendo.dat" and "Lendo.dat" the second wins, as 'L' sorts before 'l'.
        if (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
    }
    ::closedir(d);
    if (!best.empty()) classify(path_in(dir, best), f);
    return f;
}

std::string not_regular_message(const FolderFile& f, const std::string& dir) {
    const size_t slash = f.path.find_last_of('/');
    // The name is taken from the path as found, so the message shows the folder's own spelling.
    const std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
    return name + " in " + dir + " is " + f.what + (f.link ? " (through a link)" : "") +
           ", not a regular file; it was not opened";
}

// Clearing h_ makes a second close harmless, which put() and the destructor rely on.
void OpenFile::close() {
    if (h_ == kNoHandle) return;
    files().close(h_);
    h_ = kNoHandle;
}

bool open_regular(const std::string& path, bool write, OpenFile& f, std::string& error) {
    // O_NONBLOCK: an open of a FIFO returns at once instead of waiting for
    // the other end; the file is then refused by its type.
    const int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + (write ? " for writing: " : ": ") + last_error();
        return false;
    }
    struct stat st;
    std::memset(&st, 0, sizeof st);
    // The test is made on the descriptor, not the path, so a file exchanged after the lookup is
    // still caught.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is " + describe_mode(st.st_mode) + ", not a regular file";
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed for the open alone; later reads and writes get the ordinary mode back.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *f.put() = fd;
    return true;
}

bool lock_data_file(Handle h, bool exclusive, const std::string& dir, std::string& error) {
    long holder = 0;
    const uint16_t e = files().lock(h, exclusive, holder);
    if (e == kDosOk) return true;
    if (e == vm::platform::kDosSharingViolation) {
        error = "LENDO.DAT in " + dir + " is in use by another program";
        // The process number is added only when the service filled in a positive holder.
        if (holder > 0) error += " (process " + std::to_string(holder) + ")";
    } else {
        error = "cannot lock LENDO.DAT in " + dir + " (DOS error " + std::to_string(e) + ")";
    }
    return false;
}

bool create_new(const std::string& path, OpenFile& f, std::string& error) {
    struct stat st;
    // lstat makes the unlink below remove a link itself and leave its target alone. If the name
    // reappears before the open, O_EXCL makes that open fail instead of using the other file.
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

// A failed fstat also gives 0, so 0 does not prove that the file is empty.
uint64_t file_size(Handle h) {
    struct stat st;
    return ::fstat(h, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool read_whole(Handle h, std::string& out) {
    out.assign(file_size(h), '\0');
    size_t got = 0;
    if (files().read_at(h, 0, out.data(), out.size(), got) != kDosOk) return false;
    // Cuts off the zero filling if fewer bytes came back than the size promised.
    out.resize(got);
    return true;
}

bool copy_to_new(Handle from, const std::string& to, const std::string& dir, std::string& error) {
    OpenFile out;
    if (!create_new(to, out, error)) return false;
    // The length is taken once: the file is regular and locked, so the copy
    // is bounded by what it held when the copy began.
    const uint64_t size = file_size(from);
    std::vector<uint8_t> buf(kCopyChunk);
    bool ok = true;
    // A size of 150000 takes three rounds of 65536, 65536 and 18928 bytes. A short read or write
    // counts as failure, so a truncated copy is never reported as good.
    for (uint64_t at = 0; ok && at < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
        size_t got = 0, put = 0;
        ok = files().read_at(from, at, buf.data(), want, got) == kDosOk && got == want &&
             files().write_at(out.get(), at, buf.data(), got, put) == kDosOk && put == got;
        at += got;
    }
    // The contents are committed before the folder entry; the other order could leave a durable
    // name on an incomplete file. On failure the partial copy is removed.
    if (!ok || files().commit(out.get()) != kDosOk) {
        out.close();
        ::unlink(to.c_str());
        error = "cannot write the copy " + to;
        return false;
    }
    out.close();
    return commit_folder(dir, error);
}

bool commit_folder(const std::string& dir, std::string& error) {
    // A folder can be opened only for reading, and that descriptor is enough to commit its
    // entries.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the folder " + dir + ": " + last_error();
        return false;
    }
    const uint16_t e = files().commit(fd);
    ::close(fd);
    if (e != kDosOk) {
        error = "cannot commit the folder " + dir + " (DOS error " + std::to_string(e) + ")";
        return false;
    }
    return true;
}

}  // namespace lendo
