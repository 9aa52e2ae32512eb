/*
 * Keeps file bytes in memory as ordered, non-overlapping ranges, in a staged and a committed layer
 * for each file. Writes enter the staged layer; commit_edit folds them into the committed one, and
 * drop_edit discards them. Reads take the disk's bytes and then lay committed and staged ranges
 * over them, in that order. edit_ranges has to run before commit_edit, which empties the staged
 * layer.
 */
#include "data/pending_writes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vm::data {

using platform::files;
using platform::kDosOk;

void RangeMap::put(uint64_t offset, const uint8_t* p, size_t n) {
    if (n == 0) return;
    const uint64_t hi = offset + n;
    // The first range that may overlap: the one starting at or before
    // offset, if it reaches past it, else the first after.
    auto it = ranges_.upper_bound(offset);
    if (it != ranges_.begin()) {
        auto before = std::prev(it);
        // The comparison is strict, so ranges that only touch stay separate: [0,10) held and a put
        // at 10 make two ranges.
        if (before->first + before->second.size() > offset) it = before;
    }
    if (it == ranges_.end() || it->first >= hi) {
        ranges_.emplace_hint(it, offset, std::vector<uint8_t>(p, p + n));
        return;
    }
    // The same range written again (a key block, a slot): in place.
    if (it->first == offset && it->second.size() == n) {
        std::memcpy(it->second.data(), p, n);
        return;
    }
    // Everything overlapped becomes one range. With [10,20) and [25,30) held, a put of [15,27)
    // gives lo 10, top 30 and 20 merged bytes, the new ones copied in at index 5.
    uint64_t lo = std::min(offset, it->first), top = hi;
    auto last = it;
    for (auto j = it; j != ranges_.end() && j->first < hi; ++j) {
        // An overlapped range may reach past hi, and its tail must survive the merge.
        top = std::max<uint64_t>(top, j->first + j->second.size());
        last = j;
    }
    std::vector<uint8_t> merged(static_cast<size_t>(top - lo));
    for (auto j = it;; ++j) {
        std::memcpy(merged.data() + (j->first - lo), j->second.data(), j->second.size());
        if (j == last) break;
    }
    // Copied after the old ranges so that the new bytes win; they also fill any gap between those
    // ranges.
    std::memcpy(merged.data() + (offset - lo), p, n);
    ranges_.erase(it, std::next(last));
    ranges_.emplace(lo, std::move(merged));
}

void RangeMap::patch(uint64_t offset, uint8_t* buf, size_t n) const {
    if (ranges_.empty() || n == 0) return;
    const uint64_t hi = offset + n;
    auto it = ranges_.upper_bound(offset);
    // The range before may end short of offset; then a >= b below and nothing is copied.
    if (it != ranges_.begin()) --it;
    for (; it != ranges_.end() && it->first < hi; ++it) {
        const uint64_t a = std::max(offset, it->first);
        const uint64_t b = std::min<uint64_t>(hi, it->first + it->second.size());
        if (a < b) std::memcpy(buf + (a - offset), it->second.data() + (a - it->first), static_cast<size_t>(b - a));
    }
}

uint64_t RangeMap::end() const {
    if (ranges_.empty()) return 0;
    // Since ranges never overlap, the one that starts last also ends last.
    const auto& last = *ranges_.rbegin();
    return last.first + last.second.size();
}

void RangeMap::put_all(const RangeMap& newer) {
    newer.each([this](uint64_t at, const std::vector<uint8_t>& bytes) { put(at, bytes.data(), bytes.size()); });
}

std::vector<JournalRange> PendingWrites::edit_ranges() const {
    std::vector<JournalRange> out;
    for (size_t f = 0; f < kLoanFiles; ++f) {
        staged_[f].each([&](uint64_t at, const std::vector<uint8_t>& bytes) {
            // A range longer than a record takes is split.
            for (size_t done = 0; done < bytes.size(); done += kMaxRangeLength) {
                const size_t n = std::min(kMaxRangeLength, bytes.size() - done);
                JournalRange r;
                r.file = static_cast<LoanFile>(f);
                r.offset = at + done;
                r.bytes.assign(bytes.begin() + static_cast<ptrdiff_t>(done),
                               bytes.begin() + static_cast<ptrdiff_t>(done + n));
                out.push_back(std::move(r));
            }
        });
    }
    return out;
}

void PendingWrites::commit_edit() {
    for (size_t f = 0; f < kLoanFiles; ++f) {
        // Staged bytes are put over the committed ones, so the later edit wins where both cover a
        // byte.
        committed_[f].put_all(staged_[f]);
        staged_[f].clear();
    }
}

void PendingWrites::drop_edit() {
    for (RangeMap& m : staged_) m.clear();
}

void PendingWrites::add_record(const JournalRecord& r) {
    for (const JournalRange& range : r.ranges)
        add_committed(range.file, range.offset, range.bytes.data(), range.bytes.size());
}

void PendingWrites::clear_committed() {
    for (RangeMap& m : committed_) m.clear();
}

void PendingWrites::clear() {
    drop_edit();
    clear_committed();
}

uint16_t PendingWrites::read(LoanFile f, platform::Handle h, uint64_t offset, void* buf, size_t n, size_t& got) const {
    const uint16_t e = files().read_at(h, offset, buf, n, got);
    if (e == kDosOk) lay_over(f, offset, buf, n, got);
    return e;
}

void PendingWrites::lay_over(LoanFile f, uint64_t offset, void* buf, size_t n, size_t& got) const {
    const RangeMap& older = committed_[idx(f)];
    const RangeMap& newer = staged_[idx(f)];
    if (older.empty() && newer.empty()) return;
    auto* p = static_cast<uint8_t*>(buf);
    const uint64_t end = std::max(older.end(), newer.end());
    // The disk gave fewer bytes than asked and held ranges reach further. With offset 0, n 100,
    // got 10 and end 40, bytes 10 to 39 are zeroed and got becomes 40. Both patches below stop at
    // got, so it must grow first.
    if (end > offset + got && got < n) {
        const size_t upto = static_cast<size_t>(std::min<uint64_t>(n, end - offset));
        std::memset(p + got, 0, upto - got);
        got = upto;
    }
    older.patch(offset, p, got);
    newer.patch(offset, p, got);
}

uint64_t PendingWrites::size(LoanFile f, uint64_t disk_size) const {
    // Held ranges can lengthen the file but never shorten it.
    return std::max({disk_size, committed_[idx(f)].end(), staged_[idx(f)].end()});
}

}  // namespace vm::data
