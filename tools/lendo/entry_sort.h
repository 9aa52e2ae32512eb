// Key entries (record number, key value) put in key order in bounded memory,
// for a key file built whole (data/key_build.h): ascending by key value,
// then by record number, as the leaves list them.
//
// The entries are gathered a run at a time. A run that fills its memory is
// sorted and written to a spill file, a file of the loan folder's disk that
// has no name (it goes when it is closed, however lendo ends); at the end
// the runs are merged as they are read back. Entries that come already in
// key order are never sorted. Memory holds one run and a read buffer per
// spilled run, whatever the entry count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_service.h"

namespace lendo {

class EntrySorter {
public:
    static constexpr size_t kRunBytes = 16 * 1024 * 1024;  // RepairOptions::sort_memory is the same

    // Entries of key_length bytes of value; the spill file is made in
    // folder when a run fills.
    EntrySorter(size_t key_length, const std::string& folder, size_t run_bytes = kRunBytes);
    ~EntrySorter();
    EntrySorter(const EntrySorter&) = delete;
    EntrySorter& operator=(const EntrySorter&) = delete;

    // Adds an entry: 0, or the DOS error of a spill file that cannot be
    // made or written (nothing more is added then).
    uint16_t add(uint32_t rec, const uint8_t* value);
    uint32_t count() const { return count_; }
    // Hands every entry to visit in key order, once; stops at visit's first
    // non-zero result and gives it, or the DOS error of a failed reading of
    // the spill file.
    using Visit = std::function<uint16_t(uint32_t rec, const uint8_t* value)>;
    uint16_t each(const Visit& visit);

    // The most the spill file takes for a number of entries.
    static uint64_t spill_bytes(uint64_t entries, size_t key_length);

private:
    struct Ref {
        uint64_t prefix;  // the entry's first 8 bytes, big-endian
        uint32_t at;      // its index in the run
    };
    struct Run {
        uint64_t offset = 0, entries = 0;  // in the spill file
    };
    size_t esize() const { return k_ + 4; }
    uint16_t spill();
    void sort_run();
    uint16_t merge(const Visit& visit);

    size_t k_;
    std::string folder_;
    size_t run_capacity_;  // entries a run holds
    std::vector<uint8_t> run_;
    std::vector<Ref> refs_;
    bool sorted_ = true;  // the run's entries came in key order
    bool visited_ = false;
    uint32_t count_ = 0;
    uint16_t failed_ = 0;
    vm::platform::Handle spill_ = vm::platform::kNoHandle;
    uint64_t spilled_ = 0;  // bytes
    std::vector<Run> runs_;
};

}  // namespace lendo
