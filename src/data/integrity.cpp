#include "data/integrity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "data/data_format.h"
#include "data/declaration.h"
#include "data/dos_path.h"
#include "data/journal_replay.h"
#include "data/key_format.h"
#include "data/read_ahead.h"
#include "platform/le.h"
#include "platform/file_service.h"

namespace vm::data {

using platform::files;
using platform::Handle;
using platform::kDosOk;
using platform::kNoHandle;
using platform::get32;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr uint64_t kReservedSlots = 1 << 24;   // the most the scan makes room for at once
constexpr uint64_t kBlocksPerProgress = 2048;  // key blocks read between two words of progress
constexpr uint32_t kMaxLevels = 32;

// A read-only handle, closed on every way out. Reads come through the
// journal's committed records when a reader laid them over the files.
class ReadOnlyFile {
public:
    ~ReadOnlyFile() {
        if (h_ != kNoHandle) files().close(h_);
    }
    uint16_t open(const std::string& path, const PendingWrites* through, LoanFile file) {
        through_ = through;
        file_ = file;
        return files().open(path, true, h_);
    }
    uint64_t size() {
        uint64_t end = 0;
        if (files().seek(h_, 0, platform::Whence::kEnd, end) != kDosOk) return 0;
        return through_ != nullptr ? through_->size(file_, end) : end;
    }
    // The first offset at or after `from` that is not in a hole.
    uint64_t next_data(uint64_t from) {
        // Ranges laid over the file may fill its holes: none is skipped then.
        if (through_ != nullptr && !through_->committed(file_).empty()) return from;
        uint64_t at = from;
        return files().next_data(h_, from, at) == kDosOk && at > from ? at : from;
    }
    // Reads up to n bytes at offset; the number read.
    size_t read(uint64_t offset, void* buf, size_t n) {
        size_t got = 0;
        const uint16_t e = through_ != nullptr ? through_->read(file_, h_, offset, buf, n, got)
                                               : files().read_at(h_, offset, buf, n, got);
        return e == kDosOk ? got : 0;
    }

private:
    Handle h_ = kNoHandle;
    const PendingWrites* through_ = nullptr;
    LoanFile file_ = LoanFile::kData;
};

std::string num(uint64_t v) { return std::to_string(v); }

// A 64-bit hash of a key value, to match leaf entries with records without
// holding every value: eight bytes at a time, each word mixed in.
uint64_t hash_value(const uint8_t* v, size_t n) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t h = n * kMul;
    for (size_t i = 0; i < n; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, v + i, std::min<size_t>(8, n - i));
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    return h ^ (h >> 32);
}

// The bits a status byte of a slot may hold.
constexpr uint8_t kStatusBits = kSlotAdded | kSlotChanged | kSlotDeleted | kSlotHeld;

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Whether a slot is one the record operations write: its status byte holds
// only their bits, the added bit among them.
bool slot_sound(uint8_t status) { return (status & ~kStatusBits) == 0 && (status & kSlotAdded); }

std::string hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

std::string slots_text(uint32_t first, uint32_t last) {
    return first == last ? "slot " + num(first) : "slots " + num(first) + " to " + num(last);
}

struct Checker {
    explicit Checker(IntegrityReport& report) : r(report) {}
    IntegrityReport& r;
    const FileDecl& decl = loan_declaration();
    const KeyDecl& key = decl.keys[0];
    const size_t k = key.length();
    const size_t esize = k + kEntryLinkSize;
    const size_t cap = node_capacity(esize);

    // Per slot that is not all zero (scan->used, by the same index): the
    // key value's hash of a live record, whether it is blank, and the leaf
    // entries naming it (saturating). Zero slots are known by their absence.
    const DataScan* scan = nullptr;
    std::vector<uint64_t> key_hash;
    std::vector<uint8_t> blank;
    std::vector<uint8_t> entries_for;
    bool have_data = false;
    // The index in scan->used of slot n, or -1 for a zero slot.
    long used_index(uint32_t n) const {
        // Where no slot before n is all zero, slot n is at its own place.
        if (n > 0 && n <= scan->used.size() && scan->used[n - 1].n == n) return static_cast<long>(n - 1);
        const UsedSlot* u = scan->find(n);
        return u == nullptr ? -1 : u - scan->used.data();
    }

    void problem(const char* file, std::string where, std::string text) {
        r.problems.push_back({file, std::move(where), std::move(text)});
    }
    void data_problem(std::string where, std::string text) { problem("data", std::move(where), std::move(text)); }
    void key_problem(std::string where, std::string text) { problem("key", std::move(where), std::move(text)); }

    const PendingWrites* through = nullptr;  // the journal's records over the files
    ReadProgress progress;                   // told the bytes read so far
    uint64_t data_bytes = 0;                 // of the data file, read before the key

    void check_data(const std::string& path, DataScan& s);
    void check_header(const DataScan& s);
    void check_counts(const DataScan& s);
    void check_key(const std::string& path);
};

}  // namespace

uint16_t declared_slot_length() { return static_cast<uint16_t>(loan_declaration().record_length + kSlotHeaderSize); }

uint32_t declared_first_slot() {
    static const uint32_t first = new_data_header(loan_declaration()).first_slot_offset;
    return first;
}

uint8_t normal_status(uint8_t s) {
    const uint8_t kept = static_cast<uint8_t>(kSlotAdded | (s & kSlotChanged));
    return s & kSlotDeleted ? static_cast<uint8_t>(kept | kSlotDeleted) : kept;
}

const UsedSlot* DataScan::find(uint32_t n) const {
    auto it = std::lower_bound(used.begin(), used.end(), n, [](const UsedSlot& u, uint32_t v) { return u.n < v; });
    return it != used.end() && it->n == n ? &*it : nullptr;
}

DataScan scan_data_file(const std::string& path, const SlotVisitor& visit, const PendingWrites* through,
                        const ReadProgress& progress) {
    DataScan s;
    ReadOnlyFile f;
    if (f.open(path, through, LoanFile::kData) != kDosOk) return s;
    s.opened = true;
    s.size = f.size();
    s.header_bytes = f.read(0, s.raw_header, kDataHeaderSize);
    s.header = decode_data_header(s.raw_header);
    const FileDecl& decl = loan_declaration();
    const uint16_t len = declared_slot_length();
    const uint32_t first = declared_first_slot();
    s.layout_declared = s.header_bytes == kDataHeaderSize && s.header.signature == kDataSignature &&
                        s.header.slot_length == len && s.header.first_slot_offset == first;

    const std::vector<uint8_t> want = descriptor_area(decl);
    std::vector<uint8_t> desc(want.size());
    s.descriptor_bytes = s.header_bytes == kDataHeaderSize ? f.read(kDataHeaderSize, desc.data(), desc.size()) : 0;
    s.descriptors_declared = s.descriptor_bytes == want.size() && desc == want;

    const uint64_t room = s.size > first ? s.size - first : 0;
    s.slots = static_cast<uint32_t>(std::min<uint64_t>(room / len, UINT32_MAX));
    s.tail = static_cast<uint32_t>(room / len > UINT32_MAX ? 0 : room % len);

    // Every slot once, in chunks; the whole slots in a hole of the file are
    // zero slots without reading them. Room for the slots is taken once (a
    // file of slots of zeros takes none of it but its address space).
    s.used.reserve(std::min<uint64_t>(s.slots, kReservedSlots));
    const size_t per_chunk = kReadChunk / len;
    std::vector<uint8_t> buf(per_chunk * len);
    for (uint32_t n = 1; n <= s.slots;) {
        const uint64_t at = first + static_cast<uint64_t>(n - 1) * len;
        const uint64_t data = f.next_data(at);
        if (data >= at + len) {
            const uint32_t holed = static_cast<uint32_t>(std::min<uint64_t>((data - at) / len, s.slots - n + 1));
            s.zero_slots += holed;
            n += holed;
            continue;
        }
        const uint32_t batch = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, s.slots - n + 1));
        const size_t bytes = static_cast<size_t>(batch) * len;
        if (f.read(at, buf.data(), bytes) != bytes) {
            s.read_failed = n;
            return s;
        }
        if (progress) progress(at + bytes);
        for (uint32_t i = 0; i < batch; ++i, ++n) {
            const uint8_t* p = buf.data() + static_cast<size_t>(i) * len;
            if (all_zero(p, len)) {
                ++s.zero_slots;
                continue;
            }
            UsedSlot u;
            u.n = n;
            u.status = p[0];
            u.link = get32(p + 1);
            u.kind = p[0] & kSlotDeleted ? SlotKind::kDeleted : SlotKind::kLive;
            u.odd = !slot_sound(p[0]);
            if (u.odd) {
                ++s.disagreeing;
                if (s.unsound_slot == 0) s.unsound_slot = n;
            } else {
                ++s.agreeing;
            }
            s.used.push_back(u);
            if (visit && u.kind == SlotKind::kLive) visit(n, p + kSlotHeaderSize);
        }
    }
    return s;
}

namespace {

// The constant fields of the header against the declaration.
void Checker::check_header(const DataScan& s) {
    const DataHeader& h = s.header;
    const DataHeader fresh = new_data_header(decl);
    if (s.header_bytes < kDataHeaderSize) {
        data_problem("header", "cut short: " + num(s.header_bytes) + " of " + num(kDataHeaderSize) + " bytes");
        return;
    }
    if (h.signature != kDataSignature) data_problem("header", "signature is not C3");
    if (h.attributes & kAttrLocked) {
        r.station_lock = true;
        data_problem("header",
                     "locked by a station (attribute bit 0x0001): VOLMARIS waits for as long as it is set; when no "
                     "other station uses the files, 'lendo rebuild --clear-lock' clears it");
    }
    if (h.attributes & kAttrForbidden) data_problem("header", "attribute bit 0x0010 set");
    const uint16_t attrs = static_cast<uint16_t>(h.attributes & ~(kAttrLocked | kAttrForbidden));
    if (attrs != fresh.attributes)
        data_problem("header", "attribute word " + hex4(h.attributes) + ", declared " + hex4(fresh.attributes));
    if (h.key_count != fresh.key_count)
        data_problem("header", "key count " + num(h.key_count) + ", declared " + num(fresh.key_count));
    if (h.field_count != fresh.field_count)
        data_problem("header", "field count " + num(h.field_count) + ", declared " + num(fresh.field_count));
    if (h.picture_count != 0) data_problem("header", "picture count " + num(h.picture_count) + ", declared 0");
    if (h.array_count != 0) data_problem("header", "array count " + num(h.array_count) + ", declared 0");
    if (h.slot_length != fresh.slot_length)
        data_problem("header", "record length " + num(h.slot_length) + " is not " + num(fresh.slot_length));
    if (h.first_slot_offset != fresh.first_slot_offset)
        data_problem("header",
                     "first slot offset " + num(h.first_slot_offset) + " is not " + num(fresh.first_slot_offset));
    if (std::memcmp(h.record_label, fresh.record_label, kLabelWidth) != 0)
        data_problem("header", "record label is not " + std::string(decl.record_label));
    if (std::memcmp(h.memo_label, fresh.memo_label, kLabelWidth) != 0)
        data_problem("header", "memo label is not blank");
    if (std::memcmp(h.prefix, fresh.prefix, kPrefixWidth) != 0)
        data_problem("header", "prefix is not " + std::string(decl.prefix));
    if (std::memcmp(h.second_prefix, fresh.second_prefix, kPrefixWidth) != 0)
        data_problem("header", "second prefix is not blank");
    if (h.memo_size != 0 || h.memo_word != 0) data_problem("header", "memo size or memo word is not 0");
    if (!all_zero(s.raw_header + data_header_field::kReserved,
                  data_header_field::kUpdateTime - data_header_field::kReserved))
        data_problem("header", "reserved bytes are not zero");
    if (h.header_check != 0) data_problem("header", "header check " + num(h.header_check) + ", declared 0");
    const size_t desc_size = declared_first_slot() - kDataHeaderSize;
    if (s.descriptor_bytes < desc_size)
        data_problem("descriptor area", "cut short: " + num(s.descriptor_bytes) + " of " + num(desc_size) + " bytes");
    else if (!s.descriptors_declared) data_problem("descriptor area", "differs from the declaration");
}

// The header's counts, live range and free chain against the slots.
void Checker::check_counts(const DataScan& s) {
    const DataHeader& h = s.header;
    const uint32_t slots = s.slots;
    if (h.slot_count > slots) {
        data_problem("file", "ends before slot " + num(static_cast<uint64_t>(slots) + 1) + " of " + num(h.slot_count));
    } else if (h.slot_count < slots) {
        data_problem("file", "holds " + num(slots) + " whole slots, the header counts " + num(h.slot_count));
    }
    if (h.deleted_count != r.deleted_count)
        data_problem("header", "deleted count " + num(h.deleted_count) + ", slots deleted " + num(r.deleted_count));
    uint32_t first_live = 0, last_live = 0;
    for (const UsedSlot& u : s.used) {
        if (u.kind != SlotKind::kLive) continue;
        if (first_live == 0) first_live = u.n;
        last_live = u.n;
    }
    if (h.first_live != first_live)
        data_problem("header", "first live record " + num(h.first_live) + ", found " + num(first_live));
    if (h.last_live != last_live)
        data_problem("header", "last live record " + num(h.last_live) + ", found " + num(last_live));

    // The free chain: only deleted slots, each once, as many as are deleted.
    // A zero slot's link is 0, so the chain ends there; a circle runs
    // through slots that are not all zero.
    std::vector<uint8_t> on_chain(s.used.size(), 0);
    uint32_t n = h.free_head;
    while (n != 0) {
        if (n > slots) {
            data_problem("free chain", "names slot " + num(n) + " beyond the file");
            break;
        }
        const long i = used_index(n);
        if (i >= 0 && on_chain[static_cast<size_t>(i)]) {
            data_problem("free chain", "runs in a circle at slot " + num(n));
            break;
        }
        ++r.free_chain_length;
        if (i < 0) {
            data_problem("free chain", "holds slot " + num(n) + ", which is all zero");
            break;
        }
        on_chain[static_cast<size_t>(i)] = 1;
        if (s.used[static_cast<size_t>(i)].kind == SlotKind::kLive)
            data_problem("free chain", "holds live slot " + num(n));
        n = s.used[static_cast<size_t>(i)].link;
    }
    if (r.free_chain_length != r.deleted_count)
        data_problem("free chain", "length " + num(r.free_chain_length) + ", slots deleted " + num(r.deleted_count));
}

void Checker::check_data(const std::string& path, DataScan& s) {
    // The key value's hash of every live record (0: blank), noted as the
    // scan passes it, in the order of the live slots.
    std::vector<uint8_t> value(k);
    std::vector<uint64_t> seen;
    s = scan_data_file(
        path,
        [&](uint32_t, const uint8_t* record) {
            build_key_value(key, record, value.data());
            seen.push_back(key_value_blank(value.data(), k) ? 0 : hash_value(value.data(), k) | 1);
        },
        through, progress);
    data_bytes = s.size;
    scan = &s;
    if (!s.opened) {
        data_problem("file", "cannot be opened");
        return;
    }
    if (s.read_failed != 0) {
        check_header(s);
        data_problem("slot " + num(s.read_failed), "cannot be read");
        return;
    }
    if (!s.usable()) {
        // Not a loan file: only the fields that give the layout are worth
        // naming.
        const DataHeader& h = s.header;
        if (h.signature != kDataSignature) data_problem("header", "signature is not C3");
        if (h.slot_length != declared_slot_length())
            data_problem("header", "record length " + num(h.slot_length) + " is not " + num(declared_slot_length()));
        if (h.first_slot_offset != declared_first_slot())
            data_problem("header",
                         "first slot offset " + num(h.first_slot_offset) + " is not " + num(declared_first_slot()));
        const UsedSlot* odd = s.find(s.unsound_slot);
        data_problem("slot " + num(s.unsound_slot),
                     "status byte " + num(odd != nullptr ? odd->status : 0) + ", and " + num(s.disagreeing) + " of " +
                         num(s.agreeing + s.disagreeing) +
                         " slots with data like it: the slots are not those of a loan file laid out as declared");
        return;
    }
    check_header(s);
    if (!s.layout_declared)
        data_problem("header", "unreadable; " + num(s.agreeing) + " of " + num(s.agreeing + s.disagreeing) +
                                   " slots with data read as the declaration lays them out");
    r.data_readable = true;
    const uint32_t slots = s.slots;
    r.slot_count = slots;
    if (s.tail != 0)
        data_problem("file", "last slot cut short: " + num(s.tail) + " of " + num(declared_slot_length()) + " bytes");

    key_hash.assign(s.used.size(), 0);
    blank.assign(s.used.size(), 0);
    entries_for.assign(s.used.size(), 0);
    size_t j = 0;
    for (size_t i = 0; i < s.used.size() && j < seen.size(); ++i) {
        if (s.used[i].kind != SlotKind::kLive) continue;
        key_hash[i] = seen[j];
        blank[i] = seen[j] == 0;
        ++j;
    }
    seen = std::vector<uint64_t>();
    r.zero_slots = s.zero_slots;
    uint32_t next = 1;  // the slot after the last one not all zero
    auto zero_run = [&](uint32_t upto) {
        if (upto > next) data_problem(slots_text(next, upto - 1), "all zero: free space, not a loan");
    };
    for (size_t i = 0; i < s.used.size(); ++i) {
        const UsedSlot& u = s.used[i];
        zero_run(u.n);
        next = u.n + 1;
        const uint8_t st = u.status;
        const std::string where = "slot " + num(u.n);
        const bool undefined = (st & ~kStatusBits) != 0;
        if (u.kind == SlotKind::kDeleted) {
            ++r.deleted_count;
            if (undefined)
                data_problem(where,
                             "deleted with status byte " + num(st) + ", which has bits the format does not define");
            else if (st != normal_status(st)) data_problem(where, "deleted with status byte " + num(st));
            continue;
        }
        ++r.live_count;
        if (undefined)
            data_problem(where, "live with status byte " + num(st) + ", which has bits the format does not define");
        else if (st != normal_status(st)) data_problem(where, "live with status byte " + num(st));
        if (blank[i]) ++r.blank_records;
    }
    if (slots >= next) zero_run(slots + 1);
    have_data = true;
    if (s.header_bytes == kDataHeaderSize) check_counts(s);
}

// The levels of the tree, told by the nodes rather than the header: the
// header's depth, unless the first node of its last level holds nodes that
// name it as their parent (then it is no leaf, and the tree is deeper). A
// leaf's entries name records, and no node names a leaf as its parent.
uint32_t tree_levels(ReadOnlyFile& f, const KeyHeader& h, uint32_t nodes) {
    const size_t esize = h.entry_size;
    std::vector<uint8_t> b(kBlockSize), c(kBlockSize);
    auto read_node = [&](uint32_t n, std::vector<uint8_t>& into) {
        return n != 0 && n <= nodes &&
               f.read(static_cast<uint64_t>(n) * kBlockSize, into.data(), kBlockSize) == kBlockSize;
    };
    uint32_t node = h.root;
    for (uint32_t level = 1; level < h.depth; ++level) {
        if (!read_node(node, b) || b[key_node_field::kCount] == 0) return h.depth;
        node = get32(b.data() + key_node_field::kEntries);
    }
    uint32_t levels = h.depth;
    while (levels < kMaxLevels && read_node(node, b)) {
        const int count =
            std::min<int>(b[key_node_field::kCount], static_cast<int>((kBlockSize - key_node_field::kEntries) / esize));
        int probed = 0, named = 0;
        for (int e = 0; e < count; ++e) {
            const uint32_t child = get32(b.data() + key_node_field::kEntries + e * esize);
            if (child == node || !read_node(child, c)) continue;
            ++probed;
            if (get32(c.data() + key_node_field::kParent) == node) ++named;
        }
        if (probed == 0 || named != probed) break;
        ++levels;
        node = get32(b.data() + key_node_field::kEntries);
    }
    return levels;
}

void Checker::check_key(const std::string& path) {
    ReadOnlyFile f;
    if (f.open(path, through, LoanFile::kKey) != kDosOk) {
        key_problem("file", "cannot be opened");
        return;
    }
    uint8_t block[kBlockSize];
    if (f.read(0, block, kBlockSize) != kBlockSize) {
        key_problem("header", "shorter than one block");
        return;
    }
    const KeyHeader h = decode_key_header(block);
    if (h.entry_size != esize) {
        key_problem("header", "entry size " + num(h.entry_size) + " is not " + num(esize));
        return;
    }
    if (h.capacity != cap) {
        key_problem("header", "capacity " + num(h.capacity) + " is not " + num(cap));
        return;
    }
    if (h.flags != key.flags) key_problem("header", "key flags " + num(h.flags) + " are not " + num(key.flags));
    if (h.components != key.components.size()) key_problem("header", "component count " + num(h.components));
    for (size_t i = key_header_field::kDepth + 2; i < kBlockSize; ++i) {
        if (block[i] != 0) {
            key_problem("header", "reserved bytes are not zero");
            break;
        }
    }
    const uint64_t blocks = f.size() / kBlockSize;
    if (f.size() % kBlockSize != 0) key_problem("file", "length is not a whole number of blocks");
    if (blocks == 0 || h.node_count > blocks - 1)
        key_problem("header", "node count " + num(h.node_count) + " beyond the file's " + num(blocks ? blocks - 1 : 0));
    const uint32_t nodes = static_cast<uint32_t>(std::min<uint64_t>(h.node_count, blocks ? blocks - 1 : 0));
    if (h.root == 0 || h.root > nodes) {
        key_problem("header", "root " + num(h.root) + " out of range");
        return;
    }
    if (h.depth == 0 || h.depth > kMaxLevels) {
        key_problem("header", "depth " + num(h.depth) + " out of range");
        return;
    }
    r.key_readable = true;
    const uint32_t levels = tree_levels(f, h, nodes);

    // Level by level from the root: each level's nodes in the order their
    // parents' entries give them. A node is visited once at most. Blocks
    // come through a read-ahead window: a key whose nodes lie in the order
    // of their level is read in a few large reads.
    ReadAhead window([&f](uint64_t at, uint8_t* buf, size_t n) { return f.read(at, buf, n); });
    auto read_block = [&window](uint32_t n, uint8_t* into) {
        const uint8_t* p = window.at(static_cast<uint64_t>(n) * kBlockSize, kBlockSize);
        if (p != nullptr) std::memcpy(into, p, kBlockSize);
        return p != nullptr;
    };
    std::vector<uint8_t> seen(static_cast<size_t>(nodes) + 1, 0);
    uint64_t blocks_read = 0;
    std::vector<uint32_t> level{h.root};
    std::vector<uint32_t> parents{0};
    // The value each node's parent entry gives it (none for the root).
    std::vector<uint8_t> expect_max(k, 0);
    bool root_level = true;
    std::vector<uint8_t> prev_value(k);
    uint32_t prev_rec = 0;
    bool any_entry = false;
    uint32_t first_rec = 0, last_rec = 0, last_leaf = 0;
    std::unique_ptr<uint8_t[]> nb(new uint8_t[kBlockSize]);
    uint8_t* b = nb.get();
    uint8_t folded[kBlockSize];

    for (uint32_t depth = 1; !level.empty(); ++depth) {
        const bool leaf = depth == levels;
        auto lv = [depth] { return "level " + num(depth); };
        r.depth = depth;
        std::vector<uint32_t> next_level, next_parents;
        std::vector<uint8_t> next_expect;
        uint32_t chain_prev = 0;
        for (size_t i = 0; i < level.size(); ++i) {
            const uint32_t n = level[i];
            auto where = [n] { return "node " + num(n); };
            if (n == 0 || n > nodes) {
                key_problem(lv(), "entry names node " + num(n) + " out of range");
                continue;
            }
            if (seen[n]) {
                key_problem(where(), "reached twice");
                continue;
            }
            seen[n] = 1;
            if (progress && ++blocks_read % kBlocksPerProgress == 0) progress(data_bytes + blocks_read * kBlockSize);
            if (!read_block(n, b)) {
                key_problem(where(), "cannot be read");
                continue;
            }
            const int count = b[key_node_field::kCount];
            const uint32_t nx = get32(b + key_node_field::kNext), pv = get32(b + key_node_field::kPrevious),
                           par = get32(b + key_node_field::kParent);
            leaf ? ++r.leaf_nodes : ++r.upper_nodes;
            if (static_cast<size_t>(count) > cap) {
                key_problem(where(), "count " + num(count) + " above the capacity");
                continue;
            }
            if (count == 0 && !(leaf && n == h.root))
                key_problem(where(), "is empty (a removed block still referenced)");
            if (par != parents[i]) key_problem(where(), "parent " + num(par) + ", held by " + num(parents[i]));
            if (pv != chain_prev) key_problem(where(), "previous " + num(pv) + ", expected " + num(chain_prev));
            const uint32_t want_next = i + 1 < level.size() ? level[i + 1] : 0;
            if (nx != want_next) key_problem(where(), "next " + num(nx) + ", expected " + num(want_next));
            chain_prev = n;
            if (!all_zero(b + key_node_field::kEntries + count * esize,
                          kBlockSize - key_node_field::kEntries - count * esize))
                key_problem(where(), "bytes after the last entry are not zero");
            if (count > 0 && !root_level) {
                const uint8_t* last_v = b + key_node_field::kEntries + (count - 1) * esize + kEntryLinkSize;
                if (std::memcmp(last_v, expect_max.data() + i * k, k) != 0)
                    key_problem(where(), "highest value differs from its parent's entry");
            }
            // A leaf's records lie anywhere in the data file: what the scan
            // found of each is asked for at once, before it is looked at.
            for (int e = 0; leaf && have_data && e < count; ++e) {
                const uint32_t lnk = get32(b + key_node_field::kEntries + e * esize);
                if (lnk == 0 || lnk > scan->used.size()) continue;
                __builtin_prefetch(&scan->used[lnk - 1]);
                __builtin_prefetch(&key_hash[lnk - 1]);
                __builtin_prefetch(&entries_for[lnk - 1], 1);
            }
            for (int e = 0; e < count; ++e) {
                const uint8_t* ent = b + key_node_field::kEntries + e * esize;
                const uint32_t lnk = get32(ent);
                const uint8_t* v = ent + kEntryLinkSize;
                auto ew = [&where, e] { return where() + " entry " + num(e); };
                if (!leaf) {
                    if (e > 0 && std::memcmp(v, ent - esize + kEntryLinkSize, k) < 0)
                        key_problem(ew(), "value below the entry before it");
                    next_level.push_back(lnk);
                    next_parents.push_back(n);
                    next_expect.insert(next_expect.end(), v, v + k);
                    continue;
                }
                // Leaves: strictly ascending by value, then record number.
                ++r.entry_count;
                if (any_entry) {
                    const int c = std::memcmp(prev_value.data(), v, k);
                    if (c > 0 || (c == 0 && prev_rec >= lnk)) key_problem(ew(), "out of key order");
                } else {
                    first_rec = lnk;
                }
                any_entry = true;
                std::memcpy(prev_value.data(), v, k);
                prev_rec = lnk;
                last_rec = lnk;
                if (!(h.flags & kKeyBlanks) && key_value_blank(v, k)) key_problem(ew(), "blank value in the key");
                std::memcpy(folded, v, k);
                fold_case(folded, k);
                if (std::memcmp(folded, v, k) != 0) key_problem(ew(), "value not case-folded");
                if (!have_data) continue;
                const long ui = lnk == 0 || lnk > scan->slots ? -2 : used_index(lnk);
                const UsedSlot* u = ui >= 0 ? &scan->used[static_cast<size_t>(ui)] : nullptr;
                if (ui == -2) {
                    key_problem(ew(), "names record " + num(lnk) + " beyond the data file");
                    r.lost.push_back({lnk, std::vector<uint8_t>(v, v + k), {}});
                } else if (u == nullptr) {
                    key_problem(ew(), "names record " + num(lnk) + ", a slot of zeros");
                    r.lost.push_back({lnk, std::vector<uint8_t>(v, v + k), {}});
                } else if (u->kind == SlotKind::kDeleted && u->odd && (u->status & ~kStatusBits) != 0) {
                    // Bits the format does not define: no delete wrote this
                    // byte, and the key still lists the loan.
                    key_problem(ew(), "names record " + num(lnk) + ", whose status byte " + num(u->status) +
                                          " marks it deleted with bits the format does not define: a loan, kept");
                    if (entries_for[static_cast<size_t>(ui)]++ == 0) r.named_odd.push_back(lnk);
                } else if (u->kind == SlotKind::kDeleted) {
                    key_problem(ew(), "names deleted record " + num(lnk));
                    r.lost.push_back({lnk, std::vector<uint8_t>(v, v + k), {}});
                } else {
                    const size_t i = static_cast<size_t>(ui);
                    if (entries_for[i] < 255) ++entries_for[i];
                    if (blank[i]) key_problem(ew(), "names record " + num(lnk) + " whose key value is blank");
                    else if (key_hash[i] != (hash_value(v, k) | 1))
                        key_problem(ew(), "value differs from record " + num(lnk));
                }
            }
            if (leaf) last_leaf = n;
        }
        if (leaf) {
            if (!next_level.empty()) key_problem(lv(), "leaves have children");
            break;
        }
        if (next_level.empty()) {
            key_problem(lv(), "no nodes below level " + num(depth) + " of " + num(h.depth));
            break;
        }
        level.swap(next_level);
        parents.swap(next_parents);
        expect_max.swap(next_expect);
        root_level = false;
    }
    if (r.depth != h.depth) key_problem("header", "depth " + num(h.depth) + ", levels found " + num(r.depth));

    if (h.entry_count > static_cast<uint64_t>(nodes) * cap)
        key_problem("header",
                    "entry count " + num(h.entry_count) + " is more than its " + num(nodes) + " nodes can hold");
    else if (h.entry_count != r.entry_count)
        key_problem("header", "entry count " + num(h.entry_count) + ", entries found " + num(r.entry_count));
    if (h.first_record != (any_entry ? first_rec : 0))
        key_problem("header", "first record " + num(h.first_record) + ", found " + num(any_entry ? first_rec : 0));
    if (h.last_record != (any_entry ? last_rec : 0))
        key_problem("header", "last record " + num(h.last_record) + ", found " + num(any_entry ? last_rec : 0));
    if (last_leaf != 0 && h.last_leaf != last_leaf)
        key_problem("header", "last leaf " + num(h.last_leaf) + ", found " + num(last_leaf));

    // Blocks no node refers to are removed ones: all zero.
    for (uint32_t n = 1; n <= nodes; ++n) {
        if (seen[n]) continue;
        if (!read_block(n, b)) {
            key_problem("node " + num(n), "cannot be read");
            continue;
        }
        bool zero = true;
        for (size_t j = 0; j < kBlockSize && zero; ++j) zero = b[j] == 0;
        if (zero) ++r.zeroed_nodes;
        else key_problem("node " + num(n), "not reachable from the root and not zeroed");
    }

    // Every live record with a non-blank key value has exactly one entry.
    if (have_data) {
        for (size_t i = 0; i < scan->used.size(); ++i) {
            const UsedSlot& u = scan->used[i];
            if (u.kind != SlotKind::kLive || blank[i]) continue;
            if (entries_for[i] == 0) key_problem("record " + num(u.n), "has no key entry");
            else if (entries_for[i] > 1)
                key_problem("record " + num(u.n), "has " + num(entries_for[i]) + " key entries");
        }
    }
}

bool find_in(const std::string& folder, const char* name, std::string& found) {
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += "/";
    return files().find(dir + name, found) == kDosOk;
}

}  // namespace

std::string IntegrityReport::summary() const {
    std::string s;
    for (const IntegrityProblem& p : problems) s += p.file + " " + p.location + ": " + p.text + "\n";
    return s;
}

IntegrityReport check_files(const std::string& data_path, const std::string& key_path, DataScan* scan,
                            const PendingWrites* through, const ReadProgress& progress) {
    IntegrityReport r;
    Checker c(r);
    c.through = through;
    c.progress = progress;
    DataScan own;
    c.check_data(data_path, scan != nullptr ? *scan : own);
    c.check_key(key_path);
    return r;
}

IntegrityReport check_folder(const std::string& folder) {
    const std::string data_name = loan_declaration().name;
    std::string data_path, key_path;
    if (!find_in(folder, data_name.c_str(), data_path)) {
        IntegrityReport r;
        r.problems.push_back({"data", "file", data_name + " not found"});
        return r;
    }
    const std::string key_name = key_file_path(data_name, 1);
    if (!find_in(folder, key_name.c_str(), key_path)) key_path = key_file_path(data_path, 1);
    // The journal's committed records over the files, as any reader sees them.
    PendingWrites through;
    Handle dat = kNoHandle;
    if (files().open(data_path, true, dat) == kDosOk) {
        JournalScan journal;
        bool laid = false;
        read_journal_over(dat, data_path, through, journal, laid);
        files().close(dat);
    }
    return check_files(data_path, key_path, nullptr, &through);
}

}  // namespace vm::data
