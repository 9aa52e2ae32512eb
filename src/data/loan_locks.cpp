/*
 * Maps each named lock to one byte far past the data, and tells the journal's committed end by the
 * position of a shared-locked byte. The writer passes its previous end to publish_tail so that the
 * old byte can be let go; committed_tail recovers the number by probing the whole range. HeldLock
 * ties one lock to a scope.
 */
#include "data/loan_locks.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;

uint16_t take_lock(platform::Handle h, LoanLock l, platform::LockMode mode, int wait_ms) {
    return files().lock_byte(h, lock_offset(l), mode, wait_ms);
}

void drop_lock(platform::Handle h, LoanLock l) { files().lock_byte(h, lock_offset(l), platform::LockMode::kUnlock, 0); }

bool lock_held(platform::Handle h, LoanLock l, bool exclusive) {
    bool held = false;
    uint64_t start = 0;
    if (files().probe_lock(h, lock_offset(l), 1, exclusive, held, start) != kDosOk) return false;
    return held;
}

long lock_holder(platform::Handle h, LoanLock l) { return files().lock_holder(h, lock_offset(l)); }

void publish_tail(platform::Handle h, uint64_t before, uint64_t end) {
    // Without this return, an unchanged end would be locked and then unlocked on the same byte,
    // leaving no tail told.
    if (before == end) return;
    // The new place first, then the old one let go: a reader meanwhile
    // finds either, and both end committed records.
    files().lock_byte(h, kTailBase + end, platform::LockMode::kShared, 0);
    if (before != 0) files().lock_byte(h, kTailBase + before, platform::LockMode::kUnlock, 0);
}

bool committed_tail(platform::Handle h, uint64_t& end) {
    bool held = false;
    uint64_t start = 0;
    // Probed as exclusive, because a shared probe would not conflict with the writer's shared
    // lock.
    if (files().probe_lock(h, kTailBase, kTailRange, true, held, start) != kDosOk || !held) return false;
    if (start < kTailBase) return false;
    end = start - kTailBase;
    return true;
}

uint16_t HeldLock::take(platform::Handle h, LoanLock l, platform::LockMode mode, int wait_ms) {
    // The former lock goes first, so a failed take leaves nothing held.
    release();
    const uint16_t e = take_lock(h, l, mode, wait_ms);
    if (e == kDosOk) {
        h_ = h;
        lock_ = l;
    }
    return e;
}

void HeldLock::release() {
    if (h_ == platform::kNoHandle) return;
    drop_lock(h_, lock_);
    h_ = platform::kNoHandle;
}

}  // namespace vm::data
