// A read-only view of an open file's bytes in memory, so that the loan
// files' slots and key nodes are read without a system call each: a page of
// the loan table is sixteen slots and a leaf or two, and one pread apiece
// costs more than the rest of the page together.
//
// The view maps the file as it was when it was mapped (its length then);
// reads beyond that length (what was appended since) go through the file
// service, and the view maps again once the file has grown well beyond it.
// A read the mapping cannot give (the file shortened under the view by
// another program, or the disk failing under the page) faults; the fault is
// caught in the copy and the read goes through the file service instead,
// which reports it as a read does. No signal ever ends the program for it.
//
// A file service that does not offer mappings (the test doubles, which must
// see every read) leaves the view empty: every read goes through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_service.h"

namespace vm::platform {

// Copies n bytes from src (within a mapping) to dst; false when touching
// them faulted (the copy is then incomplete).
bool guarded_copy(void* dst, const void* src, size_t n);
// Puts the handler that catches a fault in guarded_copy in place (once, and
// again when another has taken its place since); the file service calls it
// with every mapping it makes.
void catch_mapping_faults();

class MappedView {
public:
    MappedView() = default;
    ~MappedView() { unmap(); }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    // Maps the file open as h, as long as it is now (nothing when the file
    // service offers no mapping, or the file is empty).
    void map(Handle h);
    void unmap();
    bool mapped() const { return base_ != nullptr; }

    // Reads as read_at does: up to n bytes at offset until the file ends;
    // got tells how many.
    uint16_t read(Handle h, uint64_t offset, void* buf, size_t n, size_t& got);
    // Asks the processor to bring the bytes at offset into its cache ahead
    // of a read (a hint: it never faults, and does nothing unmapped).
    void prefetch(uint64_t offset) const {
        if (base_ != nullptr && offset < length_) __builtin_prefetch(base_ + offset);
    }

private:
    const uint8_t* base_ = nullptr;
    uint64_t length_ = 0;  // mapped, and known to be in the file
    uint64_t beyond_ = 0;  // bytes read through the service past length_ since the last map
};

}  // namespace vm::platform
