// The data file of a keyed file: its header copy and its record slots.
// Append, reuse of the free chain's head, rewrite and delete keep the header
// (counts, live range, free chain, update time and date) and rewrite it after
// every change. A failed or short slot transfer stops the program with code
// 36 naming the file.
//
// A small write-through cache keeps recently read or written slots, so that
// reading a page of loans in key order does not go to the disk for every
// record. Every write goes to the disk at once and updates the cache; the
// file's bytes are exactly as without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/data_format.h"
#include "platform/file_service.h"

namespace vm::data {

class DataFile {
public:
    DataFile() = default;
    ~DataFile() { close(); }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    // Takes over an open handle.
    void attach(platform::Handle h, const std::string& path, const DataHeader& hdr);
    void set_header(const DataHeader& hdr) { hdr_ = hdr; }
    void close();
    bool is_open() const { return handle_ != platform::kNoHandle; }
    platform::Handle handle() const { return handle_; }
    const std::string& path() const { return path_; }
    const DataHeader& header() const { return hdr_; }
    uint32_t live_count() const { return hdr_.slot_count - hdr_.deleted_count; }
    size_t record_length() const { return hdr_.record_length - kSlotHeaderSize; }

    // Reads slot n (1 to slot count): the slot header, and the record bytes
    // when the slot is live. False for a deleted slot, whose record is not read.
    bool read_slot(uint32_t n, uint8_t& status, uint32_t& link, uint8_t* record);

    // Writes the record as a new one, into the head of the free chain when
    // slots are reused and the chain is not empty, else appended. Returns the
    // record number.
    uint32_t add(const uint8_t* record);
    // Rewrites record n with its slot header.
    void rewrite(uint32_t n, uint8_t status, uint32_t link, const uint8_t* record);
    // Marks record n deleted and puts it at the head of the free chain.
    void remove(uint32_t n, uint8_t status);

    void start_commit();  // begins writing the changes out; commit waits for them
    uint16_t commit();
    bool needs_commit() const { return changed_; }

private:
    [[noreturn]] void damaged(uint16_t dos) const;
    void write_at(uint64_t offset, const void* p, size_t n);
    uint8_t read_status(uint32_t n);
    void write_header();

    // The slot cache: direct-mapped by record number.
    static constexpr size_t kCacheSlots = 256;
    static constexpr size_t kCachedSlotMax = 128;  // bytes of one cached slot
    struct CachedSlot {
        uint32_t n = 0;  // 0: empty
        uint8_t b[kCachedSlotMax];
    };
    CachedSlot* cached(uint32_t n);
    void cache_store(uint32_t n, size_t at, const uint8_t* p, size_t len, bool whole);
    void clear_cache();

    platform::Handle handle_ = platform::kNoHandle;
    std::string path_;
    DataHeader hdr_;
    bool changed_ = false;
    CachedSlot cache_[kCacheSlots];
};

// The header image of a new data file for a declaration, stamped with the
// time and date now, followed by the descriptor area.
std::vector<uint8_t> new_data_file_image(const FileDecl& decl);

}  // namespace vm::data
