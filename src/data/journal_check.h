// What lendo check says of the journal: the committed records not yet in
// the loan files (how many, which ranges), and every way the journal differs
// from what the writer writes.
#pragma once

#include <string>
#include <vector>

#include "data/integrity.h"
#include "data/journal.h"

namespace vm::data {

struct JournalReport {
    bool present = false;
    size_t records = 0;       // committed records laid over the files
    std::string first, last;  // their sequence numbers
    uint64_t generation = 0;
    std::vector<std::string> notes;  // lines to show, problems apart
    std::vector<IntegrityProblem> problems;
};

// scan: what reading the journal found; laid: whether its records were laid
// over the files (they belong to them).
JournalReport check_journal(const JournalScan& scan, bool laid);

}  // namespace vm::data
