// Finding a loan that is there twice without holding the loans: a table of
// 96-bit digests of the 70-byte records with the line each came from, 16
// bytes a row, sorted once all rows are in. The digest is keyed with a seed
// drawn afresh for every table, so no input can be made to collide on
// purpose; by chance two of a million rows collide with a probability below
// 1e-16.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "data/loan.h"

namespace lendo {

class DigestTable {
public:
    DigestTable();

    void add(const vm::data::LoanRecord& loan, uint32_t line);
    size_t size() const { return rows_.size(); }
    // Sorts the table; add is not called after it.
    void sort();
    // After sort: for every row that repeats an earlier one, its line and
    // the line of the first.
    void repeats(const std::function<void(uint32_t line, uint32_t first)>& found) const;
    // After sort: the first line holding this loan, 0 when none. Each line
    // is given only once.
    uint32_t take_first(const vm::data::LoanRecord& loan);

    // A digest of the whole sequence of rows added: the same rows in the
    // same order give the same value, with this table's seed. A second
    // reading of the input folds its rows the same way with next_fingerprint,
    // starting from 0, to see that it read what the first reading did.
    uint64_t fingerprint() const { return fingerprint_; }
    uint64_t next_fingerprint(uint64_t fingerprint, const vm::data::LoanRecord& loan) const;

    // Without the table itself (duplicates allowed): only the fingerprint.
    void set_keep_rows(bool keep) { keep_rows_ = keep; }

private:
    struct Row {
        uint64_t a;
        uint32_t b;
        uint32_t line;  // the top bit: given by take_first
    };
    static_assert(sizeof(Row) == 16);
    Row digest(const vm::data::LoanRecord& loan) const;

    uint64_t seed_a_, seed_b_;
    uint64_t fingerprint_ = 0;
    bool keep_rows_ = true;
    std::vector<Row> rows_;
};

}  // namespace lendo
