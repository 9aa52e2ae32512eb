#include "data/loan_locks.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;

uint16_t take_lock(platform::Handle h, LoanLock l, platform::LockMode mode, int wait_ms, long& holder) {
    return files().lock_byte(h, lock_offset(l), mode, wait_ms, holder);
}

void drop_lock(platform::Handle h, LoanLock l) {
    long holder = 0;
    files().lock_byte(h, lock_offset(l), platform::LockMode::kUnlock, 0, holder);
}

bool lock_held(platform::Handle h, LoanLock l, bool exclusive, long& holder) {
    bool held = false;
    holder = 0;
    if (files().probe_lock(h, lock_offset(l), exclusive, held, holder) != kDosOk) return false;
    return held;
}

uint16_t HeldLock::take(platform::Handle h, LoanLock l, platform::LockMode mode, int wait_ms, long& holder) {
    release();
    const uint16_t e = take_lock(h, l, mode, wait_ms, holder);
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
