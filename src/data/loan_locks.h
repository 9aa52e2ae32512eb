// How the programs of the system share one folder's loan files: by locks on
// bytes of LENDO.DAT far beyond its data (outside the file format: the
// files' bytes are not touched, and other programs that do not ask for the
// locks are not kept out).
//
//   writer   held exclusive by the one program that writes the files
//            (VOLMARIS, lendo import, lendo rebuild) for as long as it has
//            them; a second writer is refused, naming the first.
//   files    held shared by each reader (lendo check, export, find,
//            report) for its whole reading, so that the files stay as they
//            were when it began; held exclusive by the writer only while it
//            writes in place what the journal already holds, and while it
//            checkpoints. The writer never waits for it: while a reader
//            holds it, committed edits stay in the journal (and the
//            writer's memory) until the reader lets go.
//   tail     where the journal's committed records end, told by where the
//            writer holds a shared lock: one byte in a range of its own, at
//            the offset just past the last record whose flush has returned.
//            The writer moves it after each such flush; a reader asks the
//            kernel where it is and reads the journal no further.
//
// A reader that starts reads the journal's committed records and lays them
// over the files as they are: one consistent state made of committed edits
// only, whatever the writer does meanwhile. The writer never waits for a
// reader; a reader waits at most for the writer's writing of the edits in
// place, or one checkpoint.
#pragma once

#include <cstdint>

#include "platform/file_service.h"

namespace vm::data {

enum class LoanLock : uint64_t { kWriter = 0, kFiles = 1 };

// The byte of LENDO.DAT each lock is held on, and the range of the tail.
constexpr uint64_t kLoanLockBase = uint64_t{1} << 62;
constexpr uint64_t lock_offset(LoanLock l) { return kLoanLockBase + static_cast<uint64_t>(l); }
constexpr uint64_t kTailBase = kLoanLockBase + (uint64_t{1} << 32);
constexpr uint64_t kTailRange = uint64_t{1} << 41;  // far beyond any journal

// How long a reader waits for the writer to finish writing edits in place
// or a checkpoint; beyond this the holder is not one edit away from letting
// go. The writer's close waits as long for readers before it leaves its
// edits to the journal.
constexpr int kReaderWaitMs = 2000;

// Takes, or lets go of, one of the locks on the data file open as h: 0, or
// kDosSharingViolation when another program's lock stayed in the way for
// wait_ms.
uint16_t take_lock(platform::Handle h, LoanLock l, platform::LockMode mode, int wait_ms);
void drop_lock(platform::Handle h, LoanLock l);
// Whether another program holds the lock in a way that a new exclusive (or
// shared) one would conflict with.
bool lock_held(platform::Handle h, LoanLock l, bool exclusive);
// The id of the process holding the lock, for the words that name it (0
// when it cannot be told).
long lock_holder(platform::Handle h, LoanLock l);

// The writer: the journal's committed records end at `end` now (they ended
// at `before`, 0 for none told yet).
void publish_tail(platform::Handle h, uint64_t before, uint64_t end);
// A reader: where the writer says the journal's committed records end;
// false when no writer says it.
bool committed_tail(platform::Handle h, uint64_t& end);

// A lock held until it goes.
class HeldLock {
public:
    HeldLock() = default;
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    uint16_t take(platform::Handle h, LoanLock l, platform::LockMode mode, int wait_ms);
    void release();
    bool held() const { return h_ != platform::kNoHandle; }

private:
    platform::Handle h_ = platform::kNoHandle;
    LoanLock lock_ = LoanLock::kWriter;
};

}  // namespace vm::data
