// The integrity checker's working parts, shared by its files and by nothing
// else: the read-only file it reads through, the words its problems are put
// in, and the Checker itself, whose data file half is integrity_data.cpp and
// whose key file half is integrity_key.cpp (integrity.cpp reads the data
// file and ties the two together).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_format.h"
#include "data/declaration.h"
#include "data/integrity.h"
#include "data/key_format.h"
#include "data/pending_writes.h"
#include "platform/file_service.h"

namespace vm::data::checking {

constexpr uint64_t kBlocksPerProgress = 2048;  // key blocks read between two words of progress
constexpr uint32_t kMaxLevels = 32;

// The bits a status byte of a slot may hold.
constexpr uint8_t kStatusBits = kSlotAdded | kSlotChanged | kSlotDeleted | kSlotHeld;

// A read-only handle, closed on every way out. Reads come through the
// journal's committed records when a reader laid them over the files.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() {
        if (h_ != platform::kNoHandle) platform::files().close(h_);
    }
    uint16_t open(const std::string& path, const PendingWrites* through, LoanFile file) {
        through_ = through;
        file_ = file;
        return platform::files().open(path, true, h_);
    }
    uint64_t size() {
        uint64_t end = 0;
        if (platform::files().seek(h_, 0, platform::Whence::kEnd, end) != platform::kDosOk) return 0;
        return through_ != nullptr ? through_->size(file_, end) : end;
    }
    // The first offset at or after `from` that is not in a hole.
    uint64_t next_data(uint64_t from) {
        // Ranges laid over the file may fill its holes: none is skipped then.
        if (through_ != nullptr && !through_->committed(file_).empty()) return from;
        uint64_t at = from;
        return platform::files().next_data(h_, from, at) == platform::kDosOk && at > from ? at : from;
    }
    // Reads up to n bytes at offset; the number read.
    size_t read(uint64_t offset, void* buf, size_t n) {
        size_t got = 0;
        const uint16_t e = through_ != nullptr ? through_->read(file_, h_, offset, buf, n, got)
                                               : platform::files().read_at(h_, offset, buf, n, got);
        return e == platform::kDosOk ? got : 0;
    }

private:
    platform::Handle h_ = platform::kNoHandle;
    const PendingWrites* through_ = nullptr;
    LoanFile file_ = LoanFile::kData;
};

inline std::string num(uint64_t v) { return std::to_string(v); }

// A 64-bit hash of a key value, to match leaf entries with records without
// holding every value: eight bytes at a time, each word mixed in.
inline uint64_t hash_value(const uint8_t* v, size_t n) {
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

inline bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Whether a slot is one the record operations write: its status byte holds
// only their bits, the added bit among them.
inline bool slot_sound(uint8_t status) { return (status & ~kStatusBits) == 0 && (status & kSlotAdded); }

struct KeyWalk;
struct KeyLevel;

// One check of a data file and its key file, adding to one report.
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

    // The data file (integrity_data.cpp).
    void check_data(const std::string& path, DataScan& s);
    std::vector<uint64_t> scan_hashing(const std::string& path, DataScan& s);
    bool check_readable(const DataScan& s);
    void check_not_loan_file(const DataScan& s);
    void check_header(const DataScan& s);
    void note_values(const DataScan& s, const std::vector<uint64_t>& hashes);
    void check_slots(const DataScan& s);
    void check_counts(const DataScan& s);
    void check_free_chain(const DataScan& s);

    // The key file (integrity_key.cpp).
    void check_key(const std::string& path);
    bool check_key_header(ReadOnlyFile& f, KeyHeader& h, uint32_t& nodes);
    void walk_levels(KeyWalk& w);
    void walk_level(KeyWalk& w, uint32_t depth, const KeyLevel& level, KeyLevel& below);
    const uint8_t* reach_node(KeyWalk& w, uint32_t depth, uint32_t n);
    bool check_node_links(KeyWalk& w, const KeyLevel& level, size_t i, bool leaf, uint32_t& chain_prev);
    void upper_entries(const uint8_t* b, uint32_t n, KeyLevel& below);
    void leaf_entries(KeyWalk& w, const uint8_t* b, uint32_t n);
    void match_record(uint32_t n, int e, uint32_t lnk, const uint8_t* v);
    void check_key_counts(const KeyWalk& w);
    void check_unreached(KeyWalk& w);
    void check_entries_per_record();
};

}  // namespace vm::data::checking
