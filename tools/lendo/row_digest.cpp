/*
 * Each loan is reduced to a seeded 96-bit digest, and loans with equal digests count as the same
 * loan. Rows gathered by add are ordered once by sort; repeats and take_first both rely on that
 * order. A running fingerprint is folded alongside.
 */
#include "row_digest.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace lendo {

namespace {

constexpr uint32_t kTaken = 0x80000000u;
constexpr uint64_t kMulA = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMulB = 0xC2B2AE3D27D4EB4Full;

// The finaliser of a 64-bit mixing hash: every input bit reaches every
// output bit.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

uint64_t seed() {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

}  // namespace

DigestTable::DigestTable() : seed_a_(seed()), seed_b_(seed()) {}

DigestTable::Row DigestTable::digest(const vm::data::LoanRecord& loan) const {
    // The 70-byte record leaves two bytes of the last word zero, so equal records always digest
    // equally.
    unsigned char bytes[72] = {};
    static_assert(sizeof loan <= sizeof bytes);
    std::memcpy(bytes, &loan, sizeof loan);
    uint64_t a = seed_a_, b = seed_b_;
    for (size_t i = 0; i < sizeof bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        a = mix(a ^ (w * kMulA)) + i;
        b = mix((b + w) * kMulB) ^ (b >> 29);
    }
    return Row{a, static_cast<uint32_t>(b), 0};
}

uint64_t DigestTable::next_fingerprint(uint64_t fingerprint, const vm::data::LoanRecord& loan) const {
    const Row r = digest(loan);
    return mix(fingerprint ^ r.a) + r.b;
}

void DigestTable::add(const vm::data::LoanRecord& loan, uint32_t line) {
    Row r = digest(loan);
    fingerprint_ = mix(fingerprint_ ^ r.a) + r.b;  // next_fingerprint, of the digest at hand
    // Tested after the fold, so that the fingerprint also covers loans whose rows are not kept.
    if (!keep_rows_) return;
    r.line = line & ~kTaken;
    rows_.push_back(r);
}

void DigestTable::sort() {
    std::sort(rows_.begin(), rows_.end(), [](const Row& x, const Row& y) {
        if (x.a != y.a) return x.a < y.a;
        if (x.b != y.b) return x.b < y.b;
        return x.line < y.line;
    });
}

void DigestTable::repeats(const std::function<void(uint32_t, uint32_t)>& found) const {
    for (size_t i = 1, first = 0; i < rows_.size(); ++i) {
        if (rows_[i].a == rows_[first].a && rows_[i].b == rows_[first].b) {
            found(rows_[i].line & ~kTaken, rows_[first].line & ~kTaken);
        } else {
            first = i;
        }
    }
}

uint32_t DigestTable::take_first(const vm::data::LoanRecord& loan) {
    const Row d = digest(loan);
    // The line is left out of the comparison, so the search lands on the run's lowest line.
    // Marking it leaves the digest order intact, and a second call for the same loan meets the
    // mark and gets 0.
    auto it = std::lower_bound(rows_.begin(), rows_.end(), d, [](const Row& x, const Row& y) {
        if (x.a != y.a) return x.a < y.a;
        return x.b < y.b;
    });
    if (it == rows_.end() || it->a != d.a || it->b != d.b || (it->line & kTaken)) return 0;
    it->line |= kTaken;
    return it->line & ~kTaken;
}

}  // namespace lendo
