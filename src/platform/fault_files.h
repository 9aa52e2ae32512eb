// A file service for tests that wraps another one, counts every call and, at
// a chosen call, injects a fault: a failure with an errno (hardware-like ones
// go through the critical-error handler as real failures do), a short
// transfer, or a crash after which every write is silently dropped while
// reads still work, so a test can reopen the files as after a power cut.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/file_service.h"

namespace vm::platform {

class FaultFileService : public FileService {
public:
    // The kinds of call, as a bit mask for choosing which calls a fault counts.
    enum Op : unsigned {
        kOpen = 1u << 0,
        kCreate = 1u << 1,
        kRead = 1u << 2,
        kWrite = 1u << 3,
        kSeek = 1u << 4,
        kCommit = 1u << 5,
        kClose = 1u << 6,
        kFind = 1u << 7,
        kAnyOp = 0xFFu,
    };

    explicit FaultFileService(FileService& inner) : inner_(inner) {}

    // Calls made so far: all of them, or those of the kinds in a mask.
    uint64_t calls(unsigned ops = kAnyOp) const;
    // Calls that would change a file: writes, creates and commits that got
    // through to the wrapped service.
    uint64_t changes() const { return changes_; }
    void reset_counts();

    // Arms one fault (replacing any armed before). k counts, from 1 and from
    // now, the calls of the kinds in `ops`.
    //
    // The k-th call fails with errno err. A hardware-like errno is first put
    // to the critical-error handler; Retry repeats the call, which fails
    // again until `times` attempts have failed and then goes through.
    void fail_at(uint64_t k, unsigned ops, int err, int times = 1);
    // The k-th call (a read or a write) moves at most `bytes` bytes.
    void short_at(uint64_t k, unsigned ops, size_t bytes);
    // From the k-th call on, every write and truncation is dropped (reported
    // as done), commits do nothing, and reads still see the files as they
    // were when the power went.
    void crash_at(uint64_t k, unsigned ops = kAnyOp);
    void clear_faults();

    bool crashed() const { return crashed_; }
    // Whether the armed fault has been met.
    bool fired() const { return fired_; }

    uint16_t open(const std::string& path, bool read_only, Handle& out) override;
    uint16_t create(const std::string& path, Handle& out) override;
    uint16_t read(Handle h, void* buf, size_t n, size_t& got) override;
    uint16_t write(Handle h, const void* buf, size_t n, size_t& put) override;
    uint16_t seek(Handle h, int64_t offset, Whence whence, uint64_t& pos) override;
    uint16_t commit(Handle h) override;
    uint16_t close(Handle h) override;
    uint16_t lock(Handle h, bool exclusive, long& holder) override { return inner_.lock(h, exclusive, holder); }
    uint16_t find(const std::string& path, std::string& found) override;
    // Counted as an open (a fault there fails it) and as a create when it
    // makes a new file.
    uint16_t open_append(const std::string& path, Handle& out, bool& created) override;
    uint16_t remove(const std::string& path) override;

private:
    enum class Kind { kNone, kFail, kShort, kCrash };
    static constexpr int kOpKinds = 8;

    // Counts a call of kind op; true when the armed fault hits this call.
    bool count(Op op);
    // Runs the failure of an armed fail_at fault: the DOS error to return, or
    // kDosOk when the handler asked for a retry after the last failing attempt.
    uint16_t failure(bool write);

    FileService& inner_;
    std::array<uint64_t, kOpKinds> counts_{};
    uint64_t changes_ = 0;

    Kind kind_ = Kind::kNone;
    unsigned ops_ = 0;
    uint64_t countdown_ = 0;  // matching calls left before the fault
    int err_ = 0;
    int times_ = 0;
    size_t short_bytes_ = 0;
    bool crashed_ = false;
    bool fired_ = false;
};

}  // namespace vm::platform
