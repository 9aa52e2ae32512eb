// Bytes of the loan files that the files on the disk do not hold yet, and
// every read of the files made through them.
//
// An edit's writes are staged here first: the planning of its later steps
// reads what its earlier steps wrote (a change of borrower plans the insert
// of the new entry on the tree the delete of the old one left). Once the
// edit's journal record is flushed the staged bytes are committed: they are
// written in place at once, or, while a reader holds the files still, kept
// here until it lets go. A reader beside the writer keeps here the journal's
// records that the files may not hold yet. Either way every read of the
// files goes through read(), which gives the file's bytes with these laid
// over them (staged over committed), as if they were in place.
//
// Invariant: the ranges of one RangeMap never overlap; a later put wins
// wherever it covers an earlier one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "data/journal_format.h"
#include "platform/file_service.h"

namespace vm::data {

class RangeMap {
public:
    void put(uint64_t offset, const uint8_t* p, size_t n);
    // Copies every byte held within [offset, offset + n) over buf.
    void patch(uint64_t offset, uint8_t* buf, size_t n) const;
    // One past the highest byte held; 0 when empty.
    uint64_t end() const;
    bool empty() const { return ranges_.empty(); }
    void clear() { ranges_.clear(); }
    size_t count() const { return ranges_.size(); }
    // Every range, in offset order.
    template <class F>
    void each(F f) const {
        for (const auto& [at, bytes] : ranges_) f(at, bytes);
    }
    // Lays another map's ranges over this one's.
    void put_all(const RangeMap& newer);

private:
    std::map<uint64_t, std::vector<uint8_t>> ranges_;  // by first byte
};

class PendingWrites {
public:
    // The current edit's writes, staged.
    void stage(LoanFile f, uint64_t offset, const uint8_t* p, size_t n) { staged_[idx(f)].put(offset, p, n); }
    bool edit_empty() const { return staged_[0].empty() && staged_[1].empty(); }
    // The staged ranges, for the edit's journal record.
    std::vector<JournalRange> edit_ranges() const;
    // The staged edit is committed: its bytes join those not yet in place.
    void commit_edit();
    void drop_edit();

    // Committed bytes that are not in place yet.
    void add_committed(LoanFile f, uint64_t offset, const uint8_t* p, size_t n) {
        committed_[idx(f)].put(offset, p, n);
    }
    void add_record(const JournalRecord& r);
    const RangeMap& committed(LoanFile f) const { return committed_[idx(f)]; }
    const RangeMap* committed_maps() const { return committed_; }  // one per file
    bool committed_empty() const { return committed_[0].empty() && committed_[1].empty(); }
    void clear_committed();

    bool empty() const { return edit_empty() && committed_empty(); }
    void clear();

    // Reads n bytes at offset of the file open as h, with every committed and
    // staged byte laid over them; a range beyond the file's end lengthens it
    // (zeros in any gap). got as read_at gives it.
    uint16_t read(LoanFile f, platform::Handle h, uint64_t offset, void* buf, size_t n, size_t& got) const;
    // The same over bytes already read (got of the n at offset came from
    // the file).
    void lay_over(LoanFile f, uint64_t offset, void* buf, size_t n, size_t& got) const;
    // The file's length with the bytes held here.
    uint64_t size(LoanFile f, uint64_t disk_size) const;

private:
    static size_t idx(LoanFile f) { return static_cast<size_t>(f); }
    RangeMap staged_[kLoanFiles];
    RangeMap committed_[kLoanFiles];
};

}  // namespace vm::data
