// Locks on a data file as another program of the system holds them:
// through an open file description of its own in this process, or in a
// process of its own, whose id the program can find and name. Each is held
// until it goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vm::test {

// The bytes of the data file the programs lock (data/loan_locks.h; a test
// of the data layer holds the two to the same numbers): the writer lock,
// and the files lock a reader holds shared.
constexpr uint64_t kWriterLockByte = (uint64_t{1} << 62) + 0;
constexpr uint64_t kFilesLockByte = (uint64_t{1} << 62) + 1;

// The lock taken through a description of its own: exclusive, the writer
// lock of another writer, with the file open for writing; shared, the files
// lock of a reader, with it open for reading.
class ForeignLock {
public:
    explicit ForeignLock(const std::string& path, bool exclusive = true);
    ~ForeignLock() { release(); }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Lets go before it goes.
    void release();

private:
    int fd_ = -1;
};

// The lock held by a child process until this goes.
class LockingProcess {
public:
    explicit LockingProcess(const std::string& path, bool exclusive = true);
    ~LockingProcess();
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;
    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }

private:
    int release_ = -1;  // the child holds on while this stays open
    pid_t pid_ = -1;
    bool locked_ = false;
};

// Whether another program could take the writer lock now (exclusive), or
// the files lock shared, as a reader (not exclusive).
bool lock_free(const std::string& path, bool exclusive);
// Whether another program could take the files lock exclusive now, as the
// writer does to write in place: no reader holds it, nor a writer writing.
bool files_lock_free(const std::string& path);

}  // namespace vm::test
