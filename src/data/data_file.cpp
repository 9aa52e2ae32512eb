#include "data/data_file.h"

#include <algorithm>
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
// Bytes read at a time when the live range is looked for among the slots.
constexpr size_t kScanBytes = 64 * 1024;
}  // namespace

void DataFile::attach(platform::Handle h, const std::string& path, const DataHeader& hdr) {
    close();
    handle_ = h;
    path_ = path;
    hdr_ = hdr;
    clear_cache();
    mapped_.map(h);
}

void DataFile::set_header(const DataHeader& hdr) {
    hdr_ = hdr;
    clear_cache();
}

void DataFile::close() {
    clear_cache();
    plan_.clear();
    mapped_.unmap();
    if (handle_ == platform::kNoHandle) return;
    files().close(handle_);
    handle_ = platform::kNoHandle;
}

void DataFile::clear_cache() {
    for (CachedSlot& c : cache_) c.n = 0;
    dead_lo_ = 1;
    dead_hi_ = 0;
}

DataFile::CachedSlot* DataFile::cached(uint32_t n) {
    CachedSlot& c = cache_[n % kCacheSlots];
    return c.n == n ? &c : nullptr;
}

// Keeps bytes just read or written: a whole slot takes the cache entry; a
// part (a slot header) only updates an entry already holding that slot.
void DataFile::cache_store(uint32_t n, size_t at, const uint8_t* p, size_t len, bool whole) {
    if (hdr_.slot_length > kCachedSlotMax) return;
    CachedSlot& c = cache_[n % kCacheSlots];
    if (whole) {
        c.n = n;
    } else if (c.n != n) {
        return;
    }
    std::memcpy(c.b + at, p, len);
}

void DataFile::damaged(uint16_t dos) const {
    platform::set_dos_error(dos);
    platform::halt(kInvalidDataFile, path_);
}

uint16_t DataFile::read_bytes(uint64_t offset, void* buf, size_t n, size_t& got) {
    const uint16_t e = mapped_.read(handle_, offset, buf, n, got);
    if (e == kDosOk && pending_ != nullptr) pending_->lay_over(LoanFile::kData, offset, buf, n, got);
    return e;
}

uint64_t DataFile::size() {
    platform::FileInfo info;
    if (uint16_t e = files().stat(handle_, info)) damaged(e);
    return pending_ != nullptr ? pending_->size(LoanFile::kData, info.size) : info.size;
}

bool DataFile::read_slot(uint32_t n, uint8_t& status, uint32_t& link, uint8_t* record) {
    // One read brings the slot header and the record; the record bytes count
    // only when the slot is live, so a deleted last slot cut short after its
    // header is still read as the format allows.
    uint8_t slot[kMaxSlotLength];
    const size_t len = hdr_.slot_length;
    const uint8_t* s = slot;
    if (const CachedSlot* c = cached(n)) {
        s = c->b;
    } else {
        size_t got = 0;
        const uint16_t e = read_bytes(slot_offset(hdr_, n), slot, len, got);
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

size_t DataFile::read_slots(uint32_t lo, uint32_t hi, std::vector<uint8_t>& buf) {
    const size_t want = static_cast<size_t>(hi - lo) * hdr_.slot_length + 1;
    if (buf.size() < want) buf.resize(want);
    size_t got = 0;
    const uint16_t e = read_bytes(slot_offset(hdr_, lo), buf.data(), want, got);
    if (e != kDosOk) damaged(e);
    return got;
}

void DataFile::note_dead(uint32_t lo, uint32_t hi) {
    if (lo > hi) return;
    // Two runs that meet or overlap are one; otherwise the longer is kept.
    if (dead_lo_ > dead_hi_) {
        dead_lo_ = lo;
        dead_hi_ = hi;
    } else if (lo <= uint64_t{dead_hi_} + 1 && uint64_t{hi} + 1 >= dead_lo_) {
        dead_lo_ = std::min(dead_lo_, lo);
        dead_hi_ = std::max(dead_hi_, hi);
    } else if (hi - lo > dead_hi_ - dead_lo_) {
        dead_lo_ = lo;
        dead_hi_ = hi;
    }
}

void DataFile::note_live(uint32_t n) {
    if (!known_dead(n)) return;
    // The longer side of the run stays known.
    if (n - dead_lo_ >= dead_hi_ - n) dead_hi_ = n - 1;
    else dead_lo_ = n + 1;
}

// Slots are read in blocks from the top down; only the status bytes count.
// A slot whose status byte cannot be read stops the program, as reading it
// alone would.
uint32_t DataFile::live_at_or_below(uint32_t from) {
    const uint32_t per = static_cast<uint32_t>(std::max<size_t>(1, kScanBytes / hdr_.slot_length));
    std::vector<uint8_t> buf;
    uint32_t hi = from;
    while (hi > 0) {
        if (known_dead(hi)) {
            hi = dead_lo_ - 1;
            continue;
        }
        uint32_t lo = hi >= per ? hi - per + 1 : 1;
        if (dead_lo_ <= dead_hi_ && dead_hi_ >= lo && dead_hi_ < hi) lo = dead_hi_ + 1;
        const size_t got = read_slots(lo, hi, buf);
        for (uint32_t m = hi;; --m) {
            const size_t at = static_cast<size_t>(m - lo) * hdr_.slot_length;
            if (at >= got) damaged(kDosOk);
            if (!(buf[at] & kSlotDeleted)) {
                note_dead(m + 1, from);
                return m;
            }
            if (m == lo) break;
        }
        hi = lo - 1;
    }
    note_dead(1, from);
    return 0;
}

uint32_t DataFile::live_at_or_above(uint32_t from) {
    const uint32_t per = static_cast<uint32_t>(std::max<size_t>(1, kScanBytes / hdr_.slot_length));
    std::vector<uint8_t> buf;
    uint32_t lo = from;
    while (lo <= hdr_.slot_count) {
        if (known_dead(lo)) {
            lo = dead_hi_ + 1;
            continue;
        }
        uint32_t hi = hdr_.slot_count - lo >= per ? lo + per - 1 : hdr_.slot_count;
        if (dead_lo_ <= dead_hi_ && dead_lo_ <= hi && dead_lo_ > lo) hi = dead_lo_ - 1;
        const size_t got = read_slots(lo, hi, buf);
        for (uint32_t m = lo; m <= hi; ++m) {
            const size_t at = static_cast<size_t>(m - lo) * hdr_.slot_length;
            if (at >= got) damaged(kDosOk);
            if (!(buf[at] & kSlotDeleted)) {
                note_dead(from, m - 1);
                return m;
            }
        }
        if (hi == UINT32_MAX) break;
        lo = hi + 1;
    }
    note_dead(from, hdr_.slot_count);
    return 0;
}

DataFile::Piece DataFile::header_piece() {
    const platform::DateTime t = now();
    hdr_.update_time = stamp_time(t);
    hdr_.update_date = stamp_date(t);
    Piece p{0, std::vector<uint8_t>(kDataHeaderSize)};
    encode_data_header(hdr_, p.bytes.data());
    return p;
}

DataFile::Piece DataFile::slot_piece(uint32_t n, const uint8_t* slot, size_t len) {
    cache_store(n, 0, slot, len, len == hdr_.slot_length);
    return Piece{slot_offset(hdr_, n), std::vector<uint8_t>(slot, slot + len)};
}

uint32_t DataFile::plan_add(const uint8_t* record) {
    const size_t rlen = record_length();
    uint8_t slot[kMaxSlotLength];
    slot[0] = kSlotAdded;
    put32(slot + 1, 0);  // every add writes 0 in the link
    std::memcpy(slot + kSlotHeaderSize, record, rlen);

    plan_.clear();
    uint32_t n;
    if ((hdr_.attributes & kAttrReuseSlots) && hdr_.free_head != 0) {
        n = hdr_.free_head;
        // The chain's head must be a deleted slot of this file: taking a live
        // one would overwrite a loan.
        if (n > hdr_.slot_count || hdr_.deleted_count == 0) damaged(kDosOk);
        uint8_t head[kSlotHeaderSize];
        size_t got = 0;
        const uint16_t e = read_bytes(slot_offset(hdr_, n), head, sizeof head, got);
        if (e != kDosOk || got != sizeof head) damaged(e);
        if (!(head[0] & kSlotDeleted)) damaged(kDosOk);
        hdr_.free_head = get32(head + 1);
        --hdr_.deleted_count;
    } else {
        if (hdr_.slot_count == UINT32_MAX) damaged(kDosOk);
        n = hdr_.slot_count + 1;
        hdr_.slot_count = n;
    }
    note_live(n);
    if (n > hdr_.last_live) hdr_.last_live = n;
    if (hdr_.first_live == 0 || n < hdr_.first_live) hdr_.first_live = n;
    plan_.push_back(slot_piece(n, slot, kSlotHeaderSize + rlen));
    plan_.push_back(header_piece());
    return n;
}

void DataFile::plan_rewrite(uint32_t n, uint8_t status, uint32_t link, const uint8_t* record) {
    const size_t rlen = record_length();
    uint8_t slot[kMaxSlotLength];
    slot[0] = status;
    put32(slot + 1, link);
    std::memcpy(slot + kSlotHeaderSize, record, rlen);
    note_live(n);
    plan_.clear();
    plan_.push_back(slot_piece(n, slot, kSlotHeaderSize + rlen));
    plan_.push_back(header_piece());
}

void DataFile::plan_remove(uint32_t n, uint8_t status) {
    uint8_t head[kSlotHeaderSize];
    head[0] = static_cast<uint8_t>((status | kSlotDeleted) & ~kSlotHeld);
    put32(head + 1, hdr_.free_head);
    plan_.clear();
    plan_.push_back(slot_piece(n, head, sizeof head));
    hdr_.free_head = n;
    ++hdr_.deleted_count;
    // The slots between the one deleted and the new end of the live range
    // are all deleted: the searches keep them known, with this one.
    if (n == hdr_.last_live) {
        hdr_.last_live = live_at_or_below(n - 1);
        note_dead(n, n);
    }
    if (n == hdr_.first_live) {
        hdr_.first_live = n < hdr_.slot_count ? live_at_or_above(n + 1) : 0;
        note_dead(n, n);
    }
    plan_.push_back(header_piece());
}

void DataFile::write_plan() {
    for (const Piece& p : plan_) {
        if (pending_ != nullptr) {
            pending_->stage(LoanFile::kData, p.offset, p.bytes.data(), p.bytes.size());
            continue;
        }
        size_t put = 0;
        const uint16_t e = files().write_at(handle_, p.offset, p.bytes.data(), p.bytes.size(), put);
        if (e != kDosOk || put != p.bytes.size()) damaged(e);
    }
    plan_.clear();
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
