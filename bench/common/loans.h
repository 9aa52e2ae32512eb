// The made-up loans of the benchmarks: loan n (from 1) always has the same
// borrower, tape and comment, so the loan files, the SQLite peer and the CSV
// input of an import hold the same rows, and the expected rows of a page can
// be worked out without reading either store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace bench {

constexpr size_t kBorrowWidth = 30;
constexpr size_t kTapeWidth = 10;
constexpr size_t kCommentWidth = 30;
constexpr size_t kRecordWidth = kBorrowWidth + kTapeWidth + kCommentWidth;  // 70
constexpr size_t kSlotHeaderWidth = 5;                                      // status byte and link before each record
constexpr size_t kSlotWidth = kSlotHeaderWidth + kRecordWidth;              // 75

inline uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A made-up name of two words of two to four syllables, 8 to 25 characters;
// one in five starts in lower case (the key folds it).
inline std::string borrower_of(uint32_t n) {
    static const char* const kSyllables[] = {"ka", "lo",  "mi",  "ren", "sa", "tor", "vel", "an",  "bri", "do",
                                             "el", "fin", "ga",  "hul", "is", "jo",  "ku",  "lin", "mar", "no",
                                             "or", "pe",  "qui", "ros", "su", "ti",  "ul",  "va",  "wen", "ye"};
    constexpr uint64_t kCount = sizeof kSyllables / sizeof kSyllables[0];
    uint64_t h = mix(n);
    std::string name;
    for (int word = 0; word < 2; ++word) {
        const int parts = 2 + static_cast<int>(h % 3);
        h /= 3;
        std::string w;
        for (int i = 0; i < parts; ++i) {
            w += kSyllables[h % kCount];
            h /= kCount;
            if (h < kCount) h = mix(h + n + 1);
        }
        if (word > 0 || mix(n ^ 0x77) % 5 != 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        if (word > 0) name += ' ';
        name += w;
    }
    return name.substr(0, kBorrowWidth);
}

inline std::string tape_of(uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%06u", static_cast<unsigned>(mix(n ^ 0x5A5A) % 1000000));
    return buf;
}

inline std::string comment_of(uint32_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "bench loan %u", static_cast<unsigned>(n));
    return buf;
}

// Text padded with spaces (or cut) to a width.
inline std::string padded(const std::string& s, size_t width) {
    std::string p = s.substr(0, width);
    p.resize(width, ' ');
    return p;
}

// The key value of a borrower: 30 bytes, a to z folded to upper case.
inline std::string key_value(const std::string& borrower) {
    std::string k = padded(borrower, kBorrowWidth);
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
}

// The loans 1..n in key order (key value, then record number), and for
// each the place of its borrower's first entry: the rows a page shows are
// known from here.
class KeyOrder {
public:
    explicit KeyOrder(uint32_t n) : n_(n), keys_(static_cast<size_t>(n + 1) * kBorrowWidth) {
        for (uint32_t r = 1; r <= n; ++r) std::memcpy(key(r), key_value(borrower_of(r)).data(), kBorrowWidth);
        recs_.resize(n);
        std::iota(recs_.begin(), recs_.end(), 1u);
        std::sort(recs_.begin(), recs_.end(), [&](uint32_t a, uint32_t b) {
            const int c = std::memcmp(key(a), key(b), kBorrowWidth);
            return c != 0 ? c < 0 : a < b;
        });
    }
    uint32_t size() const { return n_; }
    // Record number of entry i (0-based) in key order.
    uint32_t rec_at(size_t i) const { return recs_[i]; }
    // The first entry whose key value is at least that of record r.
    size_t first_at_least(uint32_t r) const {
        const char* v = key(r);
        return static_cast<size_t>(
            std::lower_bound(recs_.begin(), recs_.end(), v,
                             [&](uint32_t a, const char* x) { return std::memcmp(key(a), x, kBorrowWidth) < 0; }) -
            recs_.begin());
    }

private:
    char* key(uint32_t r) { return &keys_[static_cast<size_t>(r) * kBorrowWidth]; }
    const char* key(uint32_t r) const { return &keys_[static_cast<size_t>(r) * kBorrowWidth]; }
    uint32_t n_;
    std::vector<char> keys_;
    std::vector<uint32_t> recs_;
};

}  // namespace bench
