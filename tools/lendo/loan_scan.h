// Every loan of the open loan file TAP() read in large blocks, for the
// commands that read them all (export, find, report): the data file in
// record order a megabyte at a time, the key's leaves along their chain
// through a read-ahead window, and the loans in the table's order fetched a
// batch at a time, each batch in record order with one read for many slots.
// Everything is read as the record operations read it (with the journal's
// committed edits laid over the files, for a reader beside the writer).
//
// The first reading proves that the files are as the record operations
// leave them, as far as the table's order needs: every live loan with a
// borrower listed once by the key, every entry naming such a loan with the
// loan's own key value, the entries ascending along a chain that the key's
// own walk follows without a halt, and the live slots as many as the header
// counts. Then reading in the table's order through the record operations
// (loan_walk.h) would visit exactly the loans table_order() visits, in the
// same order, and find them sound. Where anything else is met the proof is
// not given: the command reads through the record operations instead, which
// tell the damage exactly as they always have. One damage is told here
// instead: live slots more or fewer than the header counts. The walk
// through the record operations stops once it has seen as many loans as the
// header counts, so a live slot the header counts as deleted would be left
// out of an export that says nothing of it.
//
// Memory: 9 bytes a slot (what the first reading found of each) and the
// batch, whatever the number of loans. A file of far more slots than loans
// (more than twice as many, and more than 65,536) is not read this way: the
// proof is not given.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "data/keyed_file.h"
#include "data/loan.h"

namespace lendo {

class LoanScan {
public:
    using Visit = std::function<void(uint32_t record, const vm::data::LoanRecord& loan)>;

    explicit LoanScan(vm::data::KeyedFile& f);
    LoanScan(const LoanScan&) = delete;
    LoanScan& operator=(const LoanScan&) = delete;

    enum class Proof {
        kSound,      // what the top of this file says is proved
        kDamaged,    // the live slots are not as many as the header counts
        kNotProved,  // read through the record operations
    };
    // A block of `count` slots from record `first` on, as the file holds
    // them (deleted ones among them), each `length` bytes.
    using BlockVisit = std::function<void(uint32_t first, uint32_t count, const uint8_t* slots, size_t length)>;
    // The first reading: every slot in record order (`each`, when given, is
    // shown every live loan as it passes, `blocks` every block of slots,
    // before anything is proved), then the key's leaf chain.
    Proof prove(const Visit& each = nullptr, const BlockVisit& blocks = nullptr);
    // The live loans of `records` in that order (after prove() gave
    // kSound; the records live), a batch at a time.
    void visit_records(const std::vector<uint32_t>& records, const Visit& visit);

    // After prove() gave kSound: the loans in the table's order, by borrower
    // through the key and then those with a blank borrower by record number;
    // only those `only` marks (by record number) when it is given.
    void table_order(const Visit& visit, const std::vector<bool>* only = nullptr);
    // After prove() gave kSound: the live loans by record number.
    void record_order(const Visit& visit);

    uint32_t slots() const { return slots_; }
    // Loans, and of them those with a blank borrower.
    uint32_t live() const { return live_; }
    uint32_t blank() const { return blank_; }

private:
    enum State : uint8_t { kDead = 0, kBlank = 1, kNamed = 2, kListed = 4 };
    // Every slot in record order, a block at a time (visit(record, slot));
    // false when the file does not hold them all.
    template <class SlotVisit>
    bool each_slot(SlotVisit&& visit, const BlockVisit& blocks = nullptr);
    // The key's entries along the leaf chain, from the first leaf the root
    // leads to (visit(record, value), false to stop); false when a node is
    // not as the key's walk needs it, the chain is longer than the key has
    // nodes, the entries do not ascend, or the visit says so. Each leaf's
    // records are shown to `ahead` before its entries are visited.
    template <class EntryVisit, class Ahead>
    bool each_entry(EntryVisit&& visit, Ahead&& ahead);
    // Visits the loans of `records` in that order, reading them a block at
    // a time in record order.
    void fetch(const std::vector<uint32_t>& records, const Visit& visit);
    uint64_t slot_at(uint32_t n) const { return first_ + static_cast<uint64_t>(n - 1) * len_; }

    vm::data::KeyedFile& f_;
    uint32_t slots_ = 0;
    uint64_t first_ = 0;
    size_t len_ = 0;
    uint32_t live_ = 0, blank_ = 0;
    bool proved_ = false;
    std::vector<uint8_t> state_;   // by record number
    std::vector<uint64_t> hash_;   // by record number: the key value's hash of a loan with a borrower
    std::vector<uint8_t> block_;   // the slots read at a time in record order
    std::vector<uint8_t> group_;   // the slots of a batch read at a time
    std::vector<uint8_t> loans_;   // a batch's records
    std::vector<uint32_t> order_;  // a batch's indexes in record order
};

}  // namespace lendo
