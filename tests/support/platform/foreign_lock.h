// Locks on a file as another program of the system holds them: through an
// open file description of its own in this process, or in a process of its
// own, whose id the program can find and name. Each is held until it goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace vm::test {

// The lock taken through a description of its own: exclusive with the file
// open for writing, shared with it open for reading.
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

// Whether another holder could take a new lock on the file now.
bool lock_free(const std::string& path, bool exclusive);

}  // namespace vm::test
