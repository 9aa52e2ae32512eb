#include "data/data_file.h"

#include <cstring>
#include <vector>

#include "data/date_stamp.h"
#include "data/error_codes.h"
#include "platform/le.h"
#include "platform/failure.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;
using platform::get32, platform::put32;

namespace {
// Slots are held on the stack; open refuses any length but the declared one.
constexpr size_t kMaxSlotLength = 1024;
}  // namespace

void DataFile::attach(platform::Handle h, const std::string& path, const DataHeader& hdr) {
    close();
    handle_ = h;
    path_ = path;
    hdr_ = hdr;
    changed_ = false;
    clear_cache();
}

void DataFile::close() {
    clear_cache();
    if (handle_ == platform::kNoHandle) return;
    files().close(handle_);
    handle_ = platform::kNoHandle;
}

void DataFile::clear_cache() {
    for (CachedSlot& c : cache_) c.n = 0;
}

DataFile::CachedSlot* DataFile::cached(uint32_t n) {
    CachedSlot& c = cache_[n % kCacheSlots];
    return c.n == n ? &c : nullptr;
}

// Keeps bytes just read or written: a whole slot takes the cache entry; a
// part (a slot header) only updates an entry already holding that slot.
void DataFile::cache_store(uint32_t n, size_t at, const uint8_t* p, size_t len, bool whole) {
    if (hdr_.record_length > kCachedSlotMax) return;
    CachedSlot& c = cache_[n % kCacheSlots];
    if (whole) {
        c.n = n;
    } else if (c.n != n) {
        return;
    }
    std::memcpy(c.b + at, p, len);
}

void DataFile::damaged(uint16_t dos) const {
    set_dos_error(dos);
    halt(kInvalidDataFile, path_);
}

void DataFile::write_at(uint64_t offset, const void* p, size_t n) {
    size_t put = 0;
    const uint16_t e = files().write_at(handle_, offset, p, n, put);
    if (e != kDosOk || put != n) damaged(e);
    changed_ = true;
}

bool DataFile::read_slot(uint32_t n, uint8_t& status, uint32_t& link, uint8_t* record) {
    // One read brings the slot header and the record; the record bytes count
    // only when the slot is live, so a deleted last slot cut short after its
    // header is still read as the format allows.
    uint8_t slot[kMaxSlotLength];
    const size_t len = hdr_.record_length;
    const uint8_t* s = slot;
    if (const CachedSlot* c = cached(n)) {
        s = c->b;
    } else {
        size_t got = 0;
        const uint16_t e = files().read_at(handle_, slot_offset(hdr_, n), slot, len, got);
        if (e != kDosOk || got < kSlotHeaderSize) damaged(e);
        if (!(slot[0] & kSlotDeleted) && got < len) damaged(e);
        if (got == len) cache_store(n, 0, slot, len, true);
    }
    status = s[0];
    link = get32(s + 1);
    if (status & kSlotDeleted) return false;
    std::memcpy(record, s + kSlotHeaderSize, len - kSlotHeaderSize);
    return true;
}

uint8_t DataFile::read_status(uint32_t n) {
    if (const CachedSlot* c = cached(n)) return c->b[0];
    uint8_t status = 0;
    size_t got = 0;
    const uint16_t e = files().read_at(handle_, slot_offset(hdr_, n), &status, 1, got);
    if (e != kDosOk || got != 1) damaged(e);
    return status;
}

void DataFile::write_header() {
    const platform::DateTime t = now();
    hdr_.update_time = stamp_time(t);
    hdr_.update_date = stamp_date(t);
    uint8_t image[kDataHeaderSize];
    encode_data_header(hdr_, image);
    write_at(0, image, sizeof image);
}

uint32_t DataFile::add(const uint8_t* record) {
    const size_t rlen = record_length();
    uint8_t slot[kMaxSlotLength];
    slot[0] = kSlotAdded;
    put32(slot + 1, 0);  // every add writes 0 in the link
    std::memcpy(slot + kSlotHeaderSize, record, rlen);

    uint32_t n;
    if ((hdr_.attributes & kAttrReuseSlots) && hdr_.free_head != 0) {
        n = hdr_.free_head;
        // The chain's head must be a deleted slot of this file: taking a live
        // one would overwrite a loan.
        if (n > hdr_.slot_count || hdr_.deleted_count == 0) damaged(kDosOk);
        uint8_t head[kSlotHeaderSize];
        size_t got = 0;
        const uint16_t e = files().read_at(handle_, slot_offset(hdr_, n), head, sizeof head, got);
        if (e != kDosOk || got != sizeof head) damaged(e);
        if (!(head[0] & kSlotDeleted)) damaged(kDosOk);
        write_at(slot_offset(hdr_, n), slot, kSlotHeaderSize + rlen);
        cache_store(n, 0, slot, kSlotHeaderSize + rlen, true);
        hdr_.free_head = get32(head + 1);
        --hdr_.deleted_count;
    } else {
        if (hdr_.slot_count == UINT32_MAX) damaged(kDosOk);
        n = hdr_.slot_count + 1;
        write_at(slot_offset(hdr_, n), slot, kSlotHeaderSize + rlen);
        cache_store(n, 0, slot, kSlotHeaderSize + rlen, true);
        hdr_.slot_count = n;
    }
    if (n > hdr_.last_live) hdr_.last_live = n;
    if (hdr_.first_live == 0 || n < hdr_.first_live) hdr_.first_live = n;
    write_header();
    return n;
}

void DataFile::rewrite(uint32_t n, uint8_t status, uint32_t link, const uint8_t* record) {
    const size_t rlen = record_length();
    uint8_t slot[kMaxSlotLength];
    slot[0] = status;
    put32(slot + 1, link);
    std::memcpy(slot + kSlotHeaderSize, record, rlen);
    write_at(slot_offset(hdr_, n), slot, kSlotHeaderSize + rlen);
    cache_store(n, 0, slot, kSlotHeaderSize + rlen, true);
    write_header();
}

void DataFile::remove(uint32_t n, uint8_t status) {
    uint8_t head[kSlotHeaderSize];
    head[0] = static_cast<uint8_t>((status | kSlotDeleted) & ~kSlotHeld);
    put32(head + 1, hdr_.free_head);
    write_at(slot_offset(hdr_, n), head, sizeof head);
    cache_store(n, 0, head, sizeof head, false);
    hdr_.free_head = n;
    ++hdr_.deleted_count;
    if (n == hdr_.last_live) {
        uint32_t m = n - 1;
        while (m > 0 && (read_status(m) & kSlotDeleted)) --m;
        hdr_.last_live = m;
    }
    if (n == hdr_.first_live) {
        uint32_t m = n + 1;
        while (m <= hdr_.slot_count && (read_status(m) & kSlotDeleted)) ++m;
        hdr_.first_live = m <= hdr_.slot_count ? m : 0;
    }
    write_header();
}

void DataFile::start_commit() {
    if (changed_) files().start_commit(handle_);
}

uint16_t DataFile::commit() {
    if (!changed_) return kDosOk;
    const uint16_t e = files().commit(handle_);
    if (e == kDosOk) changed_ = false;
    return e;
}

std::vector<uint8_t> new_data_file_image(const FileDecl& decl) {
    DataHeader h = new_data_header(decl);
    const platform::DateTime t = now();
    h.update_time = stamp_time(t);
    h.update_date = stamp_date(t);
    std::vector<uint8_t> image(kDataHeaderSize);
    encode_data_header(h, image.data());
    const std::vector<uint8_t> desc = descriptor_area(decl);
    image.insert(image.end(), desc.begin(), desc.end());
    return image;
}

}  // namespace vm::data
