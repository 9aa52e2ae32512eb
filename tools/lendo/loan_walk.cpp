/*
 * Visits each live loan of the open file once, either through the key and then by number, or by
 * number alone. The keyed walk marks every record it visits in a bit vector, which walk_rest takes
 * to visit what is left. The counts gathered on the way are what walk_sound judges.
 */
#include "loan_walk.h"

#include <cstring>
#include <vector>

#include "data/declaration.h"

#include "data/keyed_file.h"
#include "data/loan.h"
#include "data/record_ops.h"

namespace lendo {

namespace {

// Visits the live records not yet listed, by number, until every live
// record has been seen.
void walk_rest(const std::vector<bool>& listed, uint32_t seen, const LoanVisit& visit, WalkCounts* counts) {
    vm::data::KeyedFile& f = vm::data::TAP();
    const uint32_t live = vm::data::COUNT(f);
    const uint32_t slots = f.df.header().slot_count;
    for (uint32_t n = 1; seen < live && n <= slots; ++n) {
        // With an empty vector, as walk_record_order passes, the size test fails for every n and
        // no record is skipped.
        if (n < listed.size() && listed[n]) continue;
        if (vm::data::GET(f, n) != 0) continue;
        ++seen;
        if (counts != nullptr) {
            ++counts->unkeyed;
            const vm::data::LoanRecord& r = vm::data::RECORD();
            if (!vm::data::field_blank(r.borrow, sizeof r.borrow)) ++counts->unkeyed_named;
        }
        visit(n);
    }
}

}  // namespace

void walk_table_order(const LoanVisit& visit, WalkCounts& counts) {
    vm::data::KeyedFile& f = vm::data::TAP();
    const uint32_t slots = f.df.header().slot_count;
    // One bit more than there are slots, as records are numbered from 1.
    std::vector<bool> listed(static_cast<size_t>(slots) + 1, false);
    const vm::data::KeyDecl& key = vm::data::loan_declaration().keys.at(0);
    std::vector<uint8_t> value(key.length()), before(key.length());
    uint32_t before_rec = 0;
    vm::data::SET(vm::data::TAP_LENDO_KEY());
    while (vm::data::NEXT(f) == 0) {
        const uint32_t n = vm::data::POINTER(f);
        // The range test comes first: it keeps a record number from the key within the vector.
        if (n > slots || listed[n]) continue;
        listed[n] = true;
        // The order of the table is the records' own: the key value each
        // record gives, then its number.
        vm::data::build_key_value(key, reinterpret_cast<const uint8_t*>(&vm::data::RECORD()), value.data());
        if (counts.keyed > 0) {
            const int c = std::memcmp(before.data(), value.data(), value.size());
            // Equal values must come with rising numbers: record 7 followed by record 4 under one
            // borrower counts as out of order.
            if (c > 0 || (c == 0 && before_rec > n)) ++counts.out_of_order;
        }
        before = value;
        before_rec = n;
        ++counts.keyed;
        visit(n);
    }
    // keyed equals the bits set, so the second pass stops once the live count is reached.
    walk_rest(listed, counts.keyed, visit, &counts);
}

bool walk_sound(const WalkCounts& counts) {
    return counts.unkeyed_named == 0 && counts.out_of_order == 0 &&
           counts.keyed + counts.unkeyed == vm::data::COUNT(vm::data::TAP());
}

void walk_record_order(const LoanVisit& visit) { walk_rest({}, 0, visit, nullptr); }

}  // namespace lendo
