// The data file of a keyed file: its header copy and its record slots.
// Append, reuse of the free chain's head, rewrite and delete keep the header
// (counts, live range, free chain, update time and date) and rewrite it after
// every change. A failed or short slot transfer stops the program with code
// 36 naming the file.
//
// A change is planned first: the header copy, the cache and the images of
// the slot and the header to write are made in memory, and any damage that
// stops the program is met before anything is written. The plan is then
// handed on (write_plan): staged in the keyed file's pending writes, which
// journal it and write it in place, or, for a file that nobody else uses
// yet (a staged copy being filled), written at once.
//
// Every read goes through the pending writes when there are any, so that
// it sees what the journal holds and the file may not yet, and comes from a
// mapping of the file where the file service offers one.
//
// A write-through cache of 1,024 slots keeps recently read or written
// slots (all of a file of a thousand loans), so that reading a page of
// loans in key order does not go to the disk for every record. The file's
// bytes are exactly as without it.
//
// When a delete takes the last (or first) live slot, the new one is looked
// for among the slots below (above) it in large blocks, one read for many
// slots. The run of deleted slots such a search has passed over is kept,
// and kept exact as slots are reused, so that the next search steps over it
// without reading it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/data_format.h"
#include "data/pending_writes.h"
#include "platform/mapped_view.h"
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
    void set_header(const DataHeader& hdr);
    void close();
    bool is_open() const { return handle_ != platform::kNoHandle; }
    platform::Handle handle() const { return handle_; }
    const std::string& path() const { return path_; }
    const DataHeader& header() const { return hdr_; }
    uint32_t live_count() const { return hdr_.slot_count - hdr_.deleted_count; }
    size_t record_length() const { return hdr_.slot_length - kSlotHeaderSize; }

    // Reads slot n (1 to slot count): the slot header, and the record bytes
    // when the slot is live. False for a deleted slot, whose record is not read.
    bool read_slot(uint32_t n, uint8_t& status, uint32_t& link, uint8_t* record);

    // Plans the record as a new one, into the head of the free chain when
    // slots are reused and the chain is not empty, else appended. Returns the
    // record number.
    uint32_t plan_add(const uint8_t* record);
    // Plans rewriting record n with its slot header: the slot and the header.
    void plan_rewrite(uint32_t n, uint8_t status, uint32_t link, const uint8_t* record);
    // Plans marking record n deleted and putting it at the head of the free
    // chain: the slot header and the header.
    void plan_remove(uint32_t n, uint8_t status);
    // Hands the plan on: staged in the pending writes, or written now when
    // there are none.
    void write_plan();

    // Where writes go and reads come through: the keyed file's pending
    // writes, or none (every write straight to the file).
    void set_pending(PendingWrites* p) { pending_ = p; }
    // The file's length, with what the pending writes add.
    uint64_t size();

    // A hint that slot n is read soon: its bytes are asked for ahead.
    void prefetch_slot(uint32_t n) const {
        if (n >= 1 && n <= hdr_.slot_count) mapped_.prefetch(slot_offset(hdr_, n));
    }

private:
    struct Piece {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    [[noreturn]] void damaged(uint16_t dos) const;
    uint16_t read_bytes(uint64_t offset, void* buf, size_t n, size_t& got);
    // The live range: the highest slot not deleted from `from` down to 1,
    // and the lowest from `from` up to the slot count; 0 when there is none.
    uint32_t live_at_or_below(uint32_t from);
    uint32_t live_at_or_above(uint32_t from);
    // Reads the slots lo..hi into buf (all of hi's slot but its status byte
    // may be left out) and gives how many bytes came.
    size_t read_slots(uint32_t lo, uint32_t hi, std::vector<uint8_t>& buf);
    void note_dead(uint32_t lo, uint32_t hi);  // slots lo..hi are all deleted
    void note_live(uint32_t n);                // slot n holds a record now
    bool known_dead(uint32_t n) const { return n >= dead_lo_ && n <= dead_hi_; }
    Piece header_piece();  // the header copy, stamped now
    Piece slot_piece(uint32_t n, const uint8_t* slot, size_t len);

    // The slot cache: direct-mapped by record number.
    static constexpr size_t kCacheSlots = 1024;
    static constexpr size_t kCachedSlotMax = 76;  // bytes of one cached slot (a loan slot is 75)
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
    std::vector<Piece> plan_;  // the planned change, in the order it is written
    PendingWrites* pending_ = nullptr;
    platform::MappedView mapped_;  // the file's bytes, read without a system call each
    CachedSlot cache_[kCacheSlots];
    // Slots dead_lo_ to dead_hi_ are all deleted (none when dead_lo_ >
    // dead_hi_): what the last searches for the live range passed over.
    uint32_t dead_lo_ = 1, dead_hi_ = 0;
};

// The header image of a new data file for a declaration, stamped with the
// time and date now, followed by the descriptor area.
std::vector<uint8_t> new_data_file_image(const FileDecl& decl);

}  // namespace vm::data
