#include "data/integrity.h"

#include <cstring>
#include <memory>

#include "data/data_format.h"
#include "data/declaration.h"
#include "data/dos_path.h"
#include "data/key_format.h"
#include "data/le.h"
#include "platform/file_service.h"

namespace vm::data {

using platform::files;
using platform::Handle;
using platform::kDosOk;
using platform::kNoHandle;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr uint32_t kMaxLevels = 32;

// A read-only handle, closed on every way out.
class ReadOnlyFile {
public:
    ~ReadOnlyFile() {
        if (h_ != kNoHandle) files().close(h_);
    }
    uint16_t open(const std::string& path) { return files().open(path, true, h_); }
    uint64_t size() {
        uint64_t end = 0;
        return files().seek(h_, 0, platform::Whence::kEnd, end) == kDosOk ? end : 0;
    }
    // Reads up to n bytes at offset; the number read.
    size_t read(uint64_t offset, void* buf, size_t n) {
        size_t got = 0;
        return files().read_at(h_, offset, buf, n, got) == kDosOk ? got : 0;
    }

private:
    Handle h_ = kNoHandle;
};

std::string num(uint64_t v) { return std::to_string(v); }

// A 64-bit FNV-1a hash of a key value, to match leaf entries with records
// without holding every value.
uint64_t hash_value(const uint8_t* v, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= v[i];
        h *= 1099511628211ull;
    }
    return h;
}

struct Checker {
    explicit Checker(IntegrityReport& report) : r(report) {}
    IntegrityReport& r;
    const FileDecl& decl = loan_declaration();
    const KeyDecl& key = decl.keys[0];
    const size_t k = key.length();
    const size_t esize = k + kEntryLinkSize;
    const size_t cap = node_capacity(esize);

    // Per slot of the data file: 0 none/out of file, 1 deleted, 2 live.
    std::vector<uint8_t> state;
    std::vector<uint64_t> key_hash;   // of live records
    std::vector<uint8_t> blank;       // live record with a blank key value
    std::vector<uint8_t> entries_for;  // leaf entries naming the slot (saturating)
    bool have_data = false;

    void problem(const char* file, std::string where, std::string text) {
        r.problems.push_back({file, std::move(where), std::move(text)});
    }
    void data_problem(std::string where, std::string text) { problem("data", std::move(where), std::move(text)); }
    void key_problem(std::string where, std::string text) { problem("key", std::move(where), std::move(text)); }

    void check_data(const std::string& path);
    void check_key(const std::string& path);
};

void Checker::check_data(const std::string& path) {
    ReadOnlyFile f;
    if (f.open(path) != kDosOk) {
        data_problem("file", "cannot be opened");
        return;
    }
    uint8_t image[kDataHeaderSize];
    if (f.read(0, image, sizeof image) != sizeof image) {
        data_problem("header", "shorter than 85 bytes");
        return;
    }
    const DataHeader h = decode_data_header(image);
    if (h.signature != kDataSignature) {
        data_problem("header", "signature is not C3");
        return;
    }
    if (h.attributes & kAttrForbidden) data_problem("header", "attribute bit 0x0010 set");
    if (h.record_length != decl.record_length + kSlotHeaderSize) {
        data_problem("header", "record length " + num(h.record_length) + " is not " +
                                   num(decl.record_length + kSlotHeaderSize));
        return;
    }
    const DataHeader fresh = new_data_header(decl);
    if (h.first_slot_offset != fresh.first_slot_offset) {
        data_problem("header", "first slot offset " + num(h.first_slot_offset) + " is not " +
                                   num(fresh.first_slot_offset));
        if (h.first_slot_offset < kDataHeaderSize) return;
    }
    r.data_readable = true;

    const uint64_t size = f.size();
    const uint64_t room = size > h.first_slot_offset ? size - h.first_slot_offset : 0;
    uint64_t in_file = room / h.record_length;
    if (in_file > UINT32_MAX) in_file = UINT32_MAX;
    const uint64_t expected_size = h.first_slot_offset + static_cast<uint64_t>(h.slot_count) * h.record_length;
    if (size < expected_size) {
        data_problem("file", "ends before slot " + num(in_file + 1) + " of " + num(h.slot_count));
    } else if (size > expected_size) {
        data_problem("file", num(size - expected_size) + " bytes after the last slot");
    }
    const uint32_t slots = static_cast<uint32_t>(in_file < h.slot_count ? in_file : h.slot_count);
    r.slot_count = slots;

    state.assign(static_cast<size_t>(slots) + 1, 0);
    key_hash.assign(static_cast<size_t>(slots) + 1, 0);
    blank.assign(static_cast<size_t>(slots) + 1, 0);
    entries_for.assign(static_cast<size_t>(slots) + 1, 0);
    std::vector<uint32_t> link(static_cast<size_t>(slots) + 1, 0);

    // Every slot once, in chunks.
    const size_t per_chunk = kReadChunk / h.record_length;
    std::vector<uint8_t> buf(per_chunk * h.record_length);
    std::vector<uint8_t> value(k);
    uint32_t first_live = 0, last_live = 0;
    for (uint32_t n = 1; n <= slots;) {
        const uint32_t batch = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, slots - n + 1));
        const size_t want = static_cast<size_t>(batch) * h.record_length;
        if (f.read(slot_offset(h, n), buf.data(), want) != want) {
            data_problem("slot " + num(n), "cannot be read");
            return;
        }
        for (uint32_t i = 0; i < batch; ++i, ++n) {
            const uint8_t* s = buf.data() + static_cast<size_t>(i) * h.record_length;
            link[n] = get32(s + 1);
            if (s[0] & kSlotDeleted) {
                state[n] = 1;
                ++r.deleted_count;
                if (s[0] != (kSlotAdded | kSlotDeleted) && s[0] != (kSlotAdded | kSlotChanged | kSlotDeleted))
                    data_problem("slot " + num(n), "deleted with status byte " + num(s[0]));
                continue;
            }
            state[n] = 2;
            ++r.live_count;
            if (s[0] != kSlotAdded && s[0] != (kSlotAdded | kSlotChanged))
                data_problem("slot " + num(n), "live with status byte " + num(s[0]));
            if (first_live == 0) first_live = n;
            last_live = n;
            build_key_value(key, s + kSlotHeaderSize, value.data());
            if (key_value_blank(value.data(), k)) {
                blank[n] = 1;
                ++r.blank_records;
            } else {
                key_hash[n] = hash_value(value.data(), k);
            }
        }
    }
    have_data = true;

    if (h.deleted_count != r.deleted_count)
        data_problem("header", "deleted count " + num(h.deleted_count) + ", slots deleted " + num(r.deleted_count));
    if (h.first_live != first_live)
        data_problem("header", "first live record " + num(h.first_live) + ", found " + num(first_live));
    if (h.last_live != last_live)
        data_problem("header", "last live record " + num(h.last_live) + ", found " + num(last_live));

    // The free chain: only deleted slots, each once, as many as are deleted.
    std::vector<uint8_t> on_chain(static_cast<size_t>(slots) + 1, 0);
    uint32_t n = h.free_head;
    while (n != 0) {
        if (n > slots) {
            data_problem("free chain", "names slot " + num(n) + " beyond the file");
            break;
        }
        if (on_chain[n]) {
            data_problem("free chain", "runs in a circle at slot " + num(n));
            break;
        }
        on_chain[n] = 1;
        ++r.free_chain_length;
        if (state[n] != 1) data_problem("free chain", "holds live slot " + num(n));
        n = link[n];
    }
    if (r.free_chain_length != r.deleted_count)
        data_problem("free chain", "length " + num(r.free_chain_length) + ", slots deleted " + num(r.deleted_count));
}

void Checker::check_key(const std::string& path) {
    ReadOnlyFile f;
    if (f.open(path) != kDosOk) {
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
    for (size_t i = kh::kDepth + 2; i < kBlockSize; ++i) {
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

    // Level by level from the root: each level's nodes in the order their
    // parents' entries give them. A node is visited once at most.
    std::vector<uint8_t> seen(static_cast<size_t>(nodes) + 1, 0);
    std::vector<uint32_t> level{h.root};
    std::vector<uint32_t> parents{0};
    std::vector<std::vector<uint8_t>> expect_max{{}};  // value the parent's entry says
    std::vector<uint8_t> prev_value;
    uint32_t prev_rec = 0;
    bool any_entry = false;
    uint32_t first_rec = 0, last_rec = 0, last_leaf = 0;
    std::unique_ptr<uint8_t[]> nb(new uint8_t[kBlockSize]);
    uint8_t* b = nb.get();

    for (uint32_t depth = 1; !level.empty(); ++depth) {
        const bool leaf = depth == h.depth;
        const std::string lv = "level " + num(depth);
        r.depth = depth;
        std::vector<uint32_t> next_level, next_parents;
        std::vector<std::vector<uint8_t>> next_expect;
        uint32_t chain_prev = 0;
        for (size_t i = 0; i < level.size(); ++i) {
            const uint32_t n = level[i];
            const std::string where = "node " + num(n);
            if (n == 0 || n > nodes) {
                key_problem(lv, "entry names node " + num(n) + " out of range");
                continue;
            }
            if (seen[n]) {
                key_problem(where, "reached twice");
                continue;
            }
            seen[n] = 1;
            if (f.read(static_cast<uint64_t>(n) * kBlockSize, b, kBlockSize) != kBlockSize) {
                key_problem(where, "cannot be read");
                continue;
            }
            const int count = b[kn::kCount];
            const uint32_t nx = get32(b + kn::kNext), pv = get32(b + kn::kPrevious), par = get32(b + kn::kParent);
            leaf ? ++r.leaf_nodes : ++r.upper_nodes;
            if (static_cast<size_t>(count) > cap) {
                key_problem(where, "count " + num(count) + " above the capacity");
                continue;
            }
            if (count == 0 && !(leaf && n == h.root)) key_problem(where, "is empty (a removed block still referenced)");
            if (par != parents[i]) key_problem(where, "parent " + num(par) + ", held by " + num(parents[i]));
            if (pv != chain_prev) key_problem(where, "previous " + num(pv) + ", expected " + num(chain_prev));
            const uint32_t want_next = i + 1 < level.size() ? level[i + 1] : 0;
            if (nx != want_next) key_problem(where, "next " + num(nx) + ", expected " + num(want_next));
            chain_prev = n;
            for (size_t j = kn::kEntries + count * esize; j < kBlockSize; ++j) {
                if (b[j] != 0) {
                    key_problem(where, "bytes after the last entry are not zero");
                    break;
                }
            }
            if (count > 0 && !expect_max[i].empty()) {
                const uint8_t* last_v = b + kn::kEntries + (count - 1) * esize + kEntryLinkSize;
                if (std::memcmp(last_v, expect_max[i].data(), k) != 0)
                    key_problem(where, "highest value differs from its parent's entry");
            }
            for (int e = 0; e < count; ++e) {
                const uint8_t* ent = b + kn::kEntries + e * esize;
                const uint32_t lnk = get32(ent);
                const uint8_t* v = ent + kEntryLinkSize;
                const std::string ew = where + " entry " + num(e);
                if (!leaf) {
                    if (e > 0 && std::memcmp(v, ent - esize + kEntryLinkSize, k) < 0)
                        key_problem(ew, "value below the entry before it");
                    next_level.push_back(lnk);
                    next_parents.push_back(n);
                    next_expect.emplace_back(v, v + k);
                    continue;
                }
                // Leaves: strictly ascending by value, then record number.
                ++r.entry_count;
                if (any_entry) {
                    const int c = std::memcmp(prev_value.data(), v, k);
                    if (c > 0 || (c == 0 && prev_rec >= lnk)) key_problem(ew, "out of key order");
                } else {
                    first_rec = lnk;
                }
                any_entry = true;
                prev_value.assign(v, v + k);
                prev_rec = lnk;
                last_rec = lnk;
                if (key_value_blank(v, k) && !(h.flags & kKeyBlanks)) key_problem(ew, "blank value in the key");
                std::vector<uint8_t> folded(v, v + k);
                fold_case(folded.data(), k);
                if (std::memcmp(folded.data(), v, k) != 0) key_problem(ew, "value not case-folded");
                if (!have_data) continue;
                if (lnk == 0 || lnk >= state.size() || state[lnk] == 0) {
                    key_problem(ew, "names record " + num(lnk) + " beyond the data file");
                } else if (state[lnk] == 1) {
                    key_problem(ew, "names deleted record " + num(lnk));
                } else {
                    if (entries_for[lnk] < 255) ++entries_for[lnk];
                    if (blank[lnk]) key_problem(ew, "names record " + num(lnk) + " whose key value is blank");
                    else if (key_hash[lnk] != hash_value(v, k))
                        key_problem(ew, "value differs from record " + num(lnk));
                }
            }
            if (leaf) last_leaf = n;
        }
        if (leaf) {
            if (!next_level.empty()) key_problem(lv, "leaves have children");
            break;
        }
        if (next_level.empty()) {
            key_problem(lv, "no nodes below level " + num(depth) + " of " + num(h.depth));
            break;
        }
        level.swap(next_level);
        parents.swap(next_parents);
        expect_max.swap(next_expect);
    }
    if (r.depth != h.depth) key_problem("header", "depth " + num(h.depth) + ", levels found " + num(r.depth));

    if (h.entry_count != r.entry_count)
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
        if (f.read(static_cast<uint64_t>(n) * kBlockSize, b, kBlockSize) != kBlockSize) {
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
        for (size_t n = 1; n < state.size(); ++n) {
            if (state[n] != 2) continue;
            if (blank[n]) continue;
            if (entries_for[n] == 0) key_problem("record " + num(n), "has no key entry");
            else if (entries_for[n] > 1) key_problem("record " + num(n), "has " + num(entries_for[n]) + " key entries");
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

IntegrityReport check_files(const std::string& data_path, const std::string& key_path) {
    IntegrityReport r;
    Checker c(r);
    c.check_data(data_path);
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
    return check_files(data_path, key_path);
}

}  // namespace vm::data
