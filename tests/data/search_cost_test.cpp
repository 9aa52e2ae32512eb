// How much an operation reads where a plain walk would read a great deal:
// an insert or a delete among thousands of loans of one borrower (whose
// entries span hundreds of leaves that the upper levels do not tell apart by
// value), and the delete of the last or first live loan of a file whose
// other live loans lie thousands of deleted slots away. The counts are read
// calls, not times: each case must read a handful of blocks, where the walk
// would read one per leaf or one per slot. That every such operation leaves
// the files exactly as the walk does is the model test's part.
#include <cstdio>

#include "data/record_ops.h"
#include "support/platform/fault_files.h"
#include "support/data/data_fixture.h"

namespace vm::test {
namespace {

using platform::FaultFileService;

class SearchCostTest : public DataTest {
protected:
    // Runs an operation on files just opened (nothing cached but the key's
    // root, and what the GET of record `get` read when one is named): its
    // error code, and its read calls in `reads`.
    template <typename Fn>
    uint16_t counted(Fn op, uint64_t& reads, uint32_t get = 0) {
        close_and_open();
        if (get != 0) {
            EXPECT_EQ(data::GET(data::TAP(), get), 0);
        }
        FaultFileService count(quick);
        platform::set_files(&count);
        const uint16_t code = op();
        platform::set_files(&quick);
        reads = count.calls(FaultFileService::kRead);
        return code;
    }
    static uint16_t add_loan(const char* borrower) {
        data::set_field(data::RECORD().borrow, 30, borrower);
        data::set_field(data::RECORD().tape, 10, "T");
        return data::ADD(data::TAP());
    }
    static uint16_t change_borrower(const char* borrower) {
        data::set_field(data::RECORD().borrow, 30, borrower);
        return data::PUT(data::TAP());
    }
    static uint16_t delete_loan() { return data::DELETE(data::TAP()); }
};

constexpr uint32_t kRun = 5000;
// At most this many reads for a place among equal values: a few probes down
// the right-hand edges of a tree four levels deep (walking the run would
// read up to one block per leaf, hundreds).
constexpr uint64_t kRunReads = 60;

TEST_F(SearchCostTest, APlaceInALongRunOfOneBorrowerIsFoundWithoutWalkingTheRun) {
    create();
    for (uint32_t i = 1; i <= kRun; ++i) ASSERT_EQ(add_loan(i % 2 ? "SAME BORROWER" : "same borrower"), 0);
    ASSERT_GE(key_header().depth, 4u);
    ASSERT_GT(key_header().node_count, 300u);  // the run spans hundreds of leaves

    // A new loan of the run's borrower: its place is after the run's last.
    uint64_t reads = 0;
    EXPECT_EQ(counted([] { return add_loan("Same Borrower"); }, reads), 0);
    EXPECT_LT(reads, kRunReads);
    EXPECT_EQ(data::POINTER(data::TAP()), kRun + 1);
    // A loan from the run, deleted, and added back into its slot: its entry
    // goes back to its place in the run.
    for (uint32_t r : {kRun / 2, kRun / 3, 7u, kRun - 3}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(counted(delete_loan, reads, r), 0);
        EXPECT_LT(reads, kRunReads);
        EXPECT_EQ(counted([] { return add_loan("SAME BORROWER"); }, reads), 0);
        EXPECT_LT(reads, kRunReads);
        EXPECT_EQ(data::POINTER(data::TAP()), r);
    }
    // Another loan's borrower changed into the run, and out of it again.
    EXPECT_EQ(counted([] { return change_borrower("OTHER"); }, reads, kRun / 4), 0);
    EXPECT_LT(reads, kRunReads);
    EXPECT_EQ(counted([] { return change_borrower("SAME BORROWER"); }, reads, kRun / 4), 0);
    EXPECT_LT(reads, kRunReads);
    expect_intact();
    // The run read in key order: every loan once, by record number.
    data::SET(data::TAP_LENDO_KEY());
    uint32_t last = 0, seen = 0;
    while (data::NEXT(data::TAP()) == 0) {
        EXPECT_GT(data::POINTER(data::TAP()), last);
        last = data::POINTER(data::TAP());
        ++seen;
    }
    EXPECT_EQ(seen, kRun + 1);
}

// Slots 1 to 10 live, 11 to 2,999 deleted, 3,000 live: the delete of 3,000
// looks down through 2,989 deleted slots.
constexpr uint32_t kSlots = 3000;
// A few blocks of slots, and the key blocks of the delete itself (one read
// per slot would be thousands).
constexpr uint64_t kLiveRangeReads = 24;

TEST_F(SearchCostTest, TheNewEndOfTheLiveRangeIsFoundInBlocksOfSlots) {
    create();
    for (uint32_t i = 1; i <= kSlots; ++i) {
        char b[8];
        std::snprintf(b, sizeof b, "L%02u", static_cast<unsigned>(i % 97));
        ASSERT_EQ(add_loan(b), 0);
    }
    for (uint32_t r = 11; r < kSlots; ++r) {
        ASSERT_EQ(data::GET(data::TAP(), r), 0);
        ASSERT_EQ(delete_loan(), 0);
    }
    uint64_t reads = 0;
    EXPECT_EQ(counted(delete_loan, reads, kSlots), 0);
    EXPECT_LT(reads, kLiveRangeReads);
    EXPECT_EQ(dat_long(25), 10u);  // the last live record
    EXPECT_EQ(add("BACK"), kSlots);
    EXPECT_EQ(dat_long(25), kSlots);

    // The same upwards: slot 1 deleted last of 1 to 2,999.
    for (uint32_t r = 2; r <= 10; ++r) {
        ASSERT_EQ(data::GET(data::TAP(), r), 0);
        ASSERT_EQ(delete_loan(), 0);
    }
    EXPECT_EQ(counted(delete_loan, reads, 1), 0);
    EXPECT_LT(reads, kLiveRangeReads);
    EXPECT_EQ(dat_long(29), kSlots);  // the first live record
    EXPECT_EQ(dat_long(25), kSlots);
    expect_intact();
}

}  // namespace
}  // namespace vm::test
