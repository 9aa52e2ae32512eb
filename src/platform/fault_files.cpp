/*
 * Passes file calls on to a wrapped service while counting them, and makes one armed fault strike
 * at a chosen call. Arming clears the previous fault and sets a countdown; each counted operation
 * reports itself first, and the answer tells it whether to fail, shorten the transfer or go on. A
 * crash leaves a lasting flag that create, write and commit test on later calls, while the other
 * faults strike a single call.
 */
#include "platform/fault_files.h"

#include <errno.h>

namespace vm::platform {

namespace {

// Turns a one-bit mask into its place in the counter array by counting shifts: kWrite is 8, which
// takes three shifts to reach 1, so its index is 3.
int op_index(unsigned op) {
    int i = 0;
    while (op > 1) {
        op >>= 1;
        ++i;
    }
    return i;
}

}  // namespace

uint64_t FaultFileService::calls(unsigned ops) const {
    uint64_t n = 0;
    for (int i = 0; i < kOpKinds; ++i)
        if (ops & (1u << i)) n += counts_[i];
    return n;
}

void FaultFileService::reset_counts() {
    counts_.fill(0);
    changes_ = 0;
}

void FaultFileService::fail_at(uint64_t k, unsigned ops, int err, int times) {
    // Clearing comes first because it wipes the fields set below; it also ends an earlier crash
    // but leaves the call counters alone.
    clear_faults();
    kind_ = Kind::kFail;
    ops_ = ops;
    countdown_ = k;
    err_ = err;
    // At least one attempt has to fail: with 0 the loop in failure() would not run and the call
    // would go through.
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

void FaultFileService::clear_faults() {
    kind_ = Kind::kNone;
    ops_ = 0;
    countdown_ = 0;
    err_ = 0;
    times_ = 0;
    short_bytes_ = 0;
    crashed_ = false;
    fired_ = false;
}

bool FaultFileService::count(Op op) {
    // Counted before the fault is looked at, so the totals include calls that fail or are dropped.
    ++counts_[op_index(op)];
    if (kind_ == Kind::kNone || fired_ || (ops_ & op) == 0) return false;
    // With k = 3 the countdown goes 3, 2, 1, 0 and the third matching call is hit; calls of other
    // kinds returned above and do not move it.
    if (--countdown_ > 0) return false;
    fired_ = true;
    // Set before the caller tests the flag, so the call that triggers the crash is itself dropped.
    if (kind_ == Kind::kCrash) crashed_ = true;
    return true;
}

uint16_t FaultFileService::failure(bool write) {
    // Each attempt fails until `times` have failed; a critical errno asks the
    // handler between attempts, as the POSIX service does.
    while (times_ > 0) {
        --times_;
        const CriticalHandler h = critical_handler();
        if (!is_critical_errno(err_) || h == nullptr) return dos_error_from_errno(err_);
        CriticalError ce;
        ce.write = write;
        ce.write_protected = err_ == EROFS;
        ce.sys_errno = err_;
        if (h(ce) != CriticalAnswer::kRetry) return dos_error_from_errno(err_);
    }
    // Reached when the handler answered Retry after each failure: with times = 2 it is asked
    // twice, then kDosOk lets the caller fall through to the wrapped service.
    return kDosOk;
}

uint16_t FaultFileService::open(const std::string& path, bool read_only, Handle& out) {
    if (count(kOpen) && kind_ == Kind::kFail) {
        out = kNoHandle;
        if (uint16_t e = failure(false)) return e;
    }
    return inner_.open(path, read_only, out);
}

uint16_t FaultFileService::create(const std::string& path, Handle& out) {
    if (count(kCreate) && kind_ == Kind::kFail) {
        out = kNoHandle;
        if (uint16_t e = failure(true)) return e;
    }
    if (crashed_) {
        // The truncation never reaches the disk: an existing file is opened
        // as it is.
        if (inner_.open(path, false, out) == kDosOk) return kDosOk;
    }
    ++changes_;
    return inner_.create(path, out);
}

uint16_t FaultFileService::open_append(const std::string& path, Handle& out, bool& created) {
    created = false;
    if (count(kOpen) && kind_ == Kind::kFail) {
        out = kNoHandle;
        if (uint16_t e = failure(false)) return e;
    }
    const uint16_t e = inner_.open_append(path, out, created);
    if (created) {
        // Added directly, not through count(), because only the wrapped service knows whether a
        // file was made; this create therefore does not move a fault's countdown.
        ++counts_[op_index(kCreate)];
        ++changes_;
    }
    return e;
}

uint16_t FaultFileService::remove(const std::string& path) {
    ++changes_;
    return inner_.remove(path);
}

uint16_t FaultFileService::read(Handle h, void* buf, size_t n, size_t& got) {
    if (count(kRead)) {
        if (kind_ == Kind::kFail) {
            got = 0;
            if (uint16_t e = failure(false)) return e;
        } else if (kind_ == Kind::kShort && n > 0) {
            // The transfer always ends up shorter than asked: for n = 512, a limit of 100 gives
            // 100 and a limit of 600 gives 511. The n > 0 test keeps n - 1 from wrapping.
            n = short_bytes_ < n ? short_bytes_ : n - 1;
        }
    }
    return inner_.read(h, buf, n, got);
}

uint16_t FaultFileService::write(Handle h, const void* buf, size_t n, size_t& put) {
    const bool hit = count(kWrite);
    if (hit && kind_ == Kind::kFail) {
        put = 0;
        if (uint16_t e = failure(true)) return e;
    }
    if (crashed_) {
        // The data never reaches the disk, but the caller cannot tell. The
        // file position still moves, as it would have.
        uint64_t pos = 0;
        put = n;
        // Moving by n from the current position keeps later relative seeks and sequential reads
        // where a real write would have left them.
        return inner_.seek(h, static_cast<int64_t>(n), Whence::kCurrent, pos);
    }
    if (hit && kind_ == Kind::kShort && n > 0) n = short_bytes_ < n ? short_bytes_ : n - 1;
    ++changes_;
    return inner_.write(h, buf, n, put);
}

uint16_t FaultFileService::seek(Handle h, int64_t offset, Whence whence, uint64_t& pos) {
    if (count(kSeek) && kind_ == Kind::kFail) {
        pos = 0;
        if (uint16_t e = failure(false)) return e;
    }
    return inner_.seek(h, offset, whence, pos);
}

uint16_t FaultFileService::commit(Handle h) {
    if (count(kCommit) && kind_ == Kind::kFail) {
        if (uint16_t e = failure(true)) return e;
    }
    // Success is reported without a commit, and the change count stays as it was.
    if (crashed_) return kDosOk;
    ++changes_;
    return inner_.commit(h);
}

uint16_t FaultFileService::close(Handle h) {
    if (count(kClose) && kind_ == Kind::kFail) {
        if (uint16_t e = failure(false)) return e;
    }
    return inner_.close(h);
}

uint16_t FaultFileService::find(const std::string& path, std::string& found) {
    if (count(kFind) && kind_ == Kind::kFail) {
        found.clear();
        if (uint16_t e = failure(false)) return e;
    }
    return inner_.find(path, found);
}

}  // namespace vm::platform
