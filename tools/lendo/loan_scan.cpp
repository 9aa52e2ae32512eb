#include "loan_scan.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "data/data_format.h"
#include "data/declaration.h"
#include "data/error_codes.h"
#include "data/key_format.h"
#include "data/key_node.h"
#include "data/read_ahead.h"
#include "platform/failure.h"

namespace lendo {

namespace key_node = vm::data::key_node;
using vm::data::LoanFile;
using vm::platform::kDosOk;

namespace {

constexpr size_t kBlockBytes = 1024 * 1024;       // of slots read at a time in record order
constexpr size_t kBatchBytes = 16 * 1024 * 1024;  // of the records of a batch in the table's order
constexpr uint32_t kGapSlots = 64;                // slots not wanted that a read of a batch reads past
constexpr size_t kMaxKey = 255;
constexpr uint64_t kFewSlots = 65536;  // slots read in large blocks whatever the loans

constexpr uint64_t kHigh = 0x8080808080808080ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kFromA = 0x1F1F1F1F1F1F1F1Full;  // a byte of 'a' or more reaches 0x80
constexpr uint64_t kPastZ = 0x0505050505050505ull;  // a byte past 'z' reaches 0x80
// Odd multipliers, one for each word of a value, and the last mix.
constexpr uint64_t kMul[] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                             0xD6E8FEB86659FD93ull};
constexpr uint64_t kFinal = 0xFF51AFD7ED558CCDull;

// The eight bytes of v from i, zeros past n: a value's last word is read as
// the eight bytes that end it, shifted down.
uint64_t word_at(const uint8_t* v, size_t i, size_t n) {
    uint64_t w = 0;
    if (i + 8 <= n) {
        std::memcpy(&w, v + i, 8);
    } else if (n >= 8) {
        std::memcpy(&w, v + n - 8, 8);
        w >>= 8 * (8 - (n - i));
    } else {
        std::memcpy(&w, v + i, n - i);
    }
    return w;
}

uint64_t folded_word(uint64_t w) {
    const uint64_t t = w & kLow7;
    const uint64_t lower = (t + kFromA) & ~(t + kPastZ) & ~w & kHigh;
    return w ^ (lower >> 2);
}

// A 64-bit hash of a key value: each word of eight bytes multiplied by a
// constant of its own (the products do not wait for each other), their sum
// rotated and mixed. With `fold`, of the value with a to z folded to upper
// case as the key folds it, without the copy.
template <bool fold>
uint64_t hash_of(const uint8_t* v, size_t n) {
    uint64_t h = n;
    for (size_t i = 0, w = 0; i < n; i += 8, ++w) {
        const uint64_t word = fold ? folded_word(word_at(v, i, n)) : word_at(v, i, n);
        const uint64_t x = word * kMul[w % 4] + w;
        h += (x << 31) | (x >> 33);
        h ^= x;
    }
    h *= kFinal;
    return h ^ (h >> 33);
}

uint64_t hash_value(const uint8_t* v, size_t n) { return hash_of<false>(v, n); }
uint64_t hash_folded(const uint8_t* v, size_t n) { return hash_of<true>(v, n); }

}  // namespace

LoanScan::LoanScan(vm::data::KeyedFile& f) : f_(f) {
    const vm::data::DataHeader& h = f_.df.header();
    slots_ = h.slot_count;
    first_ = h.first_slot_offset;
    len_ = h.slot_length;
}

template <class SlotVisit>
bool LoanScan::each_slot(SlotVisit&& visit, const BlockVisit& blocks) {
    const size_t per_block = std::max<size_t>(1, kBlockBytes / len_);
    block_.resize(per_block * len_);
    for (uint32_t n = 1; n <= slots_;) {
        const uint32_t batch = static_cast<uint32_t>(std::min<uint64_t>(per_block, uint64_t{slots_} - n + 1));
        const size_t want = batch * len_;
        size_t got = 0;
        if (f_.read_through(LoanFile::kData, slot_at(n), block_.data(), want, got) != kDosOk || got != want)
            return false;
        if (blocks) blocks(n, batch, block_.data(), len_);
        for (uint32_t i = 0; i < batch; ++i, ++n) visit(n, block_.data() + static_cast<size_t>(i) * len_);
    }
    return true;
}

template <class EntryVisit, class Ahead>
bool LoanScan::each_entry(EntryVisit&& visit, Ahead&& ahead) {
    vm::data::KeyFile& kf = f_.key(0).kf;
    const vm::data::KeyHeader& h = kf.header();
    const size_t esize = h.entry_size, k = esize - vm::data::kEntryLinkSize;
    const int cap = h.capacity;
    vm::data::ReadAhead window([this](uint64_t at, uint8_t* buf, size_t n) {
        size_t got = 0;
        return f_.read_through(LoanFile::kKey, at, buf, n, got) == kDosOk ? got : 0;
    });
    uint8_t node[vm::data::kBlockSize];
    // A node as the key's walk takes it: in range, read whole, its count
    // within the capacity, its links neither itself nor beyond the nodes,
    // no entry naming 0.
    auto load = [&](uint32_t n) {
        if (n == 0 || n > h.node_count) return false;
        const uint8_t* p = window.at(static_cast<uint64_t>(n) * vm::data::kBlockSize, vm::data::kBlockSize);
        if (p == nullptr) return false;
        std::memcpy(node, p, vm::data::kBlockSize);
        if (key_node::count(node) > cap) return false;
        for (uint32_t linked : {key_node::next(node), key_node::prev(node), key_node::parent(node)})
            if (linked == n || linked > h.node_count) return false;
        for (int i = 0; i < key_node::count(node); ++i)
            if (key_node::link(node, esize, i) == 0) return false;
        return true;
    };
    if (!load(h.root)) return false;
    for (int level = h.depth; level > 1; --level) {
        if (key_node::count(node) == 0) return false;
        if (!load(key_node::link(node, esize, 0))) return false;
    }
    uint64_t hops = uint64_t{h.node_count} + 1;
    uint8_t prev[kMaxKey];
    uint32_t prev_rec = 0;
    bool any = false;
    // Each entry after the one before it: (value, record) ascending.
    auto ascends = [k](const uint8_t* v1, uint32_t r1, const uint8_t* v2, uint32_t r2) {
        const int order = std::memcmp(v1, v2, k);
        return order < 0 || (order == 0 && r1 < r2);
    };
    for (;;) {
        const int count = key_node::count(node);
        for (int i = 0; i < count; ++i) ahead(key_node::link(node, esize, i));
        for (int i = 0; i < count; ++i) {
            const uint32_t rec = key_node::link(node, esize, i);
            const uint8_t* value = key_node::value(node, esize, i);
            const bool in_order =
                i > 0 ? ascends(key_node::value(node, esize, i - 1), key_node::link(node, esize, i - 1), value, rec)
                      : !any || ascends(prev, prev_rec, value, rec);
            if (!in_order || !visit(rec, value)) return false;
        }
        if (count > 0) {
            std::memcpy(prev, key_node::value(node, esize, count - 1), k);
            prev_rec = key_node::link(node, esize, count - 1);
            any = true;
        }
        const uint32_t next = key_node::next(node);
        if (next == 0) return true;
        if (hops-- == 0 || !load(next)) return false;
    }
}

LoanScan::Proof LoanScan::prove(const Visit& each, const BlockVisit& blocks) {
    const vm::data::KeyDecl& key = f_.decl().keys.at(0);
    const size_t k = key.length();
    proved_ = false;
    live_ = blank_ = 0;
    if (f_.key_count() != 1 || k > kMaxKey || len_ != f_.decl().record_length + vm::data::kSlotHeaderSize)
        return Proof::kNotProved;
    // A file of far more slots than loans (deleted ones, or a sparse file
    // of zeros) is read through the record operations, which take memory
    // and reads for its loans alone.
    if (slots_ > 2 * uint64_t{f_.df.live_count()} + kFewSlots) return Proof::kNotProved;
    state_.assign(static_cast<size_t>(slots_) + 1, kDead);
    hash_.assign(static_cast<size_t>(slots_) + 1, 0);
    uint8_t value[kMaxKey];
    const bool blanks_kept = (key.flags & vm::data::kKeyBlanks) != 0;
    // The key of the loan file is one part, the borrower, folded: its hash
    // is taken from the record as it is.
    const bool borrower_folded =
        key.components.size() == 1 && key.components[0].offset == 0 && (key.flags & vm::data::kKeyFoldCase) != 0;
    constexpr size_t kBorrower = sizeof(vm::data::LoanRecord::borrow);
    const bool whole = each_slot(
        [&](uint32_t n, const uint8_t* slot) {
            if (slot[0] & vm::data::kSlotDeleted) return;
            const uint8_t* record = slot + vm::data::kSlotHeaderSize;
            ++live_;
            const bool blank = vm::data::field_blank(reinterpret_cast<const char*>(record), kBorrower);
            if (blank) ++blank_;
            state_[n] = blank ? kBlank : kNamed;
            // A value the key keeps is listed; one it leaves out (blank) is
            // not.
            if (borrower_folded && k == kBorrower) {
                if (blanks_kept || !blank) hash_[n] = hash_folded(record, k) | 1;
            } else {
                vm::data::build_key_value(key, record, value);
                if (blanks_kept || !vm::data::key_value_blank(value, k)) hash_[n] = hash_value(value, k) | 1;
            }
            if (each) each(n, *reinterpret_cast<const vm::data::LoanRecord*>(record));
        },
        blocks);
    if (!whole) return Proof::kNotProved;
    if (live_ != f_.df.live_count()) return Proof::kDamaged;
    // Each entry's hash (its low bit set) goes into the hash of the slot it
    // names, which the loan's own hash (its low bit set) began. Every slot
    // ends at 0 exactly when each loan the key lists has an odd number of
    // entries with its value and every other slot an even number; with as
    // many entries as such loans, that is one each and none for any other.
    // Nothing the walk reads waits on a slot's state.
    uint64_t entries = 0;
    const bool chain = each_entry(
        [&](uint32_t rec, const uint8_t* v) {
            if (rec > slots_) return false;
            hash_[rec] ^= hash_value(v, k) | 1;
            ++entries;
            return true;
        },
        // The slots a leaf names lie anywhere: asked for at once.
        [&](uint32_t rec) {
            if (rec <= slots_) __builtin_prefetch(&hash_[rec], 1);
        });
    if (!chain) return Proof::kNotProved;
    uint64_t listed = 0, left = 0;
    for (uint32_t n = 1; n <= slots_; ++n) {
        left |= hash_[n];
        listed += state_[n] == kNamed;
    }
    if (left != 0 || entries != listed) return Proof::kNotProved;
    for (uint32_t n = 1; n <= slots_; ++n)
        if (state_[n] == kNamed) state_[n] |= kListed;
    proved_ = true;
    return Proof::kSound;
}

void LoanScan::fetch(const std::vector<uint32_t>& records, const Visit& visit) {
    const size_t rlen = len_ - vm::data::kSlotHeaderSize;
    loans_.resize(records.size() * rlen);
    order_.resize(records.size());
    std::iota(order_.begin(), order_.end(), 0u);
    std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return records[a] < records[b]; });
    const size_t max_slots = std::max<size_t>(1, kBlockBytes / len_);
    for (size_t i = 0; i < order_.size();) {
        // One read for the slots from this one up to the last within reach
        // that is no more than kGapSlots after the one before it.
        const uint32_t lo = records[order_[i]];
        size_t j = i + 1;
        while (j < order_.size() && records[order_[j]] - records[order_[j - 1]] <= kGapSlots &&
               records[order_[j]] - lo < max_slots)
            ++j;
        const uint32_t hi = records[order_[j - 1]];
        const size_t want = static_cast<size_t>(hi - lo + 1) * len_;
        if (group_.size() < want) group_.resize(want);
        size_t got = 0;
        const uint16_t e = f_.read_through(LoanFile::kData, slot_at(lo), group_.data(), want, got);
        if (e != kDosOk || got != want) {
            vm::platform::set_dos_error(e);
            vm::platform::halt(vm::data::kInvalidDataFile, f_.df.path());
        }
        for (; i < j; ++i) {
            const uint32_t n = records[order_[i]];
            std::memcpy(loans_.data() + static_cast<size_t>(order_[i]) * rlen,
                        group_.data() + static_cast<size_t>(n - lo) * len_ + vm::data::kSlotHeaderSize, rlen);
        }
    }
    for (size_t i = 0; i < records.size(); ++i)
        visit(records[i], *reinterpret_cast<const vm::data::LoanRecord*>(loans_.data() + i * rlen));
}

void LoanScan::visit_records(const std::vector<uint32_t>& records, const Visit& visit) {
    if (!proved_) return;
    const size_t batch = std::max<size_t>(1, kBatchBytes / (len_ + sizeof(uint32_t)));
    std::vector<uint32_t> part;
    for (size_t at = 0; at < records.size(); at += batch) {
        part.assign(records.begin() + static_cast<std::ptrdiff_t>(at),
                    records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), at + batch)));
        fetch(part, visit);
    }
}

void LoanScan::table_order(const Visit& visit, const std::vector<bool>* only) {
    if (!proved_) return;
    const size_t batch = std::max<size_t>(1, kBatchBytes / (len_ + sizeof(uint32_t)));
    std::vector<uint32_t> records;
    records.reserve(std::min<size_t>(batch, slots_));
    auto take = [&](uint32_t n) {
        if (only != nullptr && (n >= only->size() || !(*only)[n])) return;
        records.push_back(n);
        if (records.size() == batch) {
            fetch(records, visit);
            records.clear();
        }
    };
    // The chain was proved: it reads the same again unless the disk fails.
    if (!each_entry(
            [&](uint32_t rec, const uint8_t*) {
                if (rec > slots_) return false;
                take(rec);
                return true;
            },
            [](uint32_t) {}))
        vm::platform::halt(vm::data::kInvalidKeyFile, f_.key(0).kf.path());
    for (uint32_t n = 1; n <= slots_; ++n)
        if ((state_[n] & ~kListed) != kDead && !(state_[n] & kListed)) take(n);
    if (!records.empty()) fetch(records, visit);
}

void LoanScan::record_order(const Visit& visit) {
    if (!proved_) return;
    const bool whole = each_slot([&](uint32_t n, const uint8_t* slot) {
        if (state_[n] == kDead) return;
        visit(n, *reinterpret_cast<const vm::data::LoanRecord*>(slot + vm::data::kSlotHeaderSize));
    });
    if (!whole) vm::platform::halt(vm::data::kInvalidDataFile, f_.df.path());
}

}  // namespace lendo
