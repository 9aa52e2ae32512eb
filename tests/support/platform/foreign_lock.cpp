/*
 * Takes one-byte locks on a data file and probes for them, through a newly opened descriptor each
 * time. The locks belong to the open file description, so two of them conflict even inside one
 * process. ForeignLock keeps the descriptor itself, while LockingProcess has a forked child take
 * the lock and steers it through two pipes, one for the result and one to hold it.
 */
#include "support/platform/foreign_lock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace vm::test {

namespace {

// The writer lock, or a reader's files lock, owned by the open file
// description, as the programs take them. The descriptor holding it, or -1.
int take_lock(const std::string& path, bool exclusive) {
    const int fd = ::open(path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock fl;
    // The F_OFD commands require l_pid to be 0.
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(exclusive ? kWriterLockByte : kFilesLockByte);
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ForeignLock::ForeignLock(const std::string& path, bool exclusive) : fd_(take_lock(path, exclusive)) {}

void ForeignLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

LockingProcess::LockingProcess(const std::string& path, bool exclusive) {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(go, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        const char ok = take_lock(path, exclusive) >= 0 ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
        char c;
        // Blocks until end of file, which needs the write end of go closed everywhere, hence the
        // child closing its own copy first.
        while (::read(go[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    release_ = go[1];
    char ok = 'n';
    // A child that dies before answering gives end of file here, which counts as not locked.
    if (pid_ > 0 && ::read(ready[0], &ok, 1) != 1) ok = 'n';
    ::close(ready[0]);
    locked_ = ok == 'y';
}

LockingProcess::~LockingProcess() {
    // Must come before waitpid, since the child ends only once this pipe closes.
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

namespace {

bool free_byte(const std::string& path, uint64_t byte, bool exclusive) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(byte);
    fl.l_len = 1;
    // F_OFD_GETLK takes no lock: it sets l_type to F_UNLCK when the lock could be granted.
    const bool free = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
    ::close(fd);
    return free;
}

}  // namespace

bool lock_free(const std::string& path, bool exclusive) {
    return free_byte(path, exclusive ? kWriterLockByte : kFilesLockByte, exclusive);
}

bool files_lock_free(const std::string& path) { return free_byte(path, kFilesLockByte, true); }

}  // namespace vm::test
