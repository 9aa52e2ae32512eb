// Reading every live loan of the open loan file TAP() in one of two orders,
// one loan at a time: nothing but a bit per slot is held.
#pragma once

#include <cstdint>
#include <functional>

namespace lendo {

// What a walk in table order found.
struct WalkCounts {
    uint32_t keyed = 0;          // loans reached through the key
    uint32_t unkeyed = 0;        // loans the key did not list
    uint32_t unkeyed_named = 0;  // of those, with a borrower: the key is damaged
    uint32_t out_of_order = 0;   // loans the key reached before one whose borrower sorts before theirs
};

// Whether a walk in table order saw every live loan, each the way the key
// should list it and in the table's order (by borrower, then record number,
// as the records hold them): nothing else than damage makes it miss one or
// read one out of order.
bool walk_sound(const WalkCounts& counts);

// The loan is in RECORD() when visit is called with its record number.
using LoanVisit = std::function<void(uint32_t record)>;

// The order of the loan table: by borrower through the key, then in record
// order the loans the key leaves out (a blank borrower has no key entry). A
// record the key lists twice is visited once.
void walk_table_order(const LoanVisit& visit, WalkCounts& counts);

// By record number.
void walk_record_order(const LoanVisit& visit);

}  // namespace lendo
