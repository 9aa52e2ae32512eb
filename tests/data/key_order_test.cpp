// Key-order reading edge cases, as one table: each case adds its loans, then
// runs steps and checks each step's error code, the borrower read and the
// end flags.
#include <cstdio>

#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/data/data_fixture.h"

namespace vm::test {
namespace {

// Runs scripted sequences of keyed-file calls and compares what each call leaves behind with a row
// of expectations. The rows live in cases(), and small builders make the longer loan and step
// lists. KeyOrderTest takes a row's index, fills a new file with the row's loans, closes and
// reopens it, then plays the steps in order. All steps of a row share one file and one record
// area, so the position, current record and text left by one step are the input of the next, and
// the order within a row matters.
enum Op { kSet, kSetKey, kNext, kPrev, kSkip, kDel, kAdd, kGet, kPut };

// Rows use designated initializers, which must follow the order of these fields, so moving a field
// breaks the table. A field left out keeps its default: {.op = kSet} expects code 0 and checks
// neither the borrower nor the flags.
struct Step {
    Op op;
    const char* text = nullptr;  // kSetKey, kAdd, kPut: the borrower put in the record area
    int n = 0;                   // kSkip: the count; kGet: the record number
    int code = 0;                // the error code expected
    // Null means the borrower is not compared.
    const char* read = nullptr;  // NEXT, PREVIOUS: the borrower expected in the record
    // Three states are needed because 0 is a real expectation: the flag must be false.
    int eof = -1;                // 1 or 0 expected after the step; -1: not checked
    int bof = -1;
};

// The name appears only in failure traces; the test itself is known by the row's index.
struct Case {
    const char* name;
    // Rows that use kGet count on the loan at index i becoming record i + 1, so that drop(16, 28)
    // takes out L16 to L28.
    std::vector<std::string> loans;  // "Lnn" numbered: see numbered()
    std::vector<Step> steps;
};

// The zero padding makes text order equal number order: L02 sorts before L10, while L2 would sort
// after it. This holds up to 99, since L100 would sort between L10 and L11.
std::vector<std::string> numbered(int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) {
        char b[16];
        std::snprintf(b, sizeof b, "L%02d", i);
        v.push_back(b);
    }
    return v;
}

std::vector<Step> ten_nexts() {
    // Step::read keeps only the pointer, so the names must be literals, which live as long as the
    // program. Text built in a local buffer, as numbered() does, would be gone when the step runs.
    static const char* const names[] = {"L01", "L02", "L03", "L04", "L05", "L06", "L07", "L08", "L09", "L10"};
    std::vector<Step> v;
    // The end flag is expected with the successful read of the last entry, not with the failed
    // read after it: i = 9 gives L09 with eof 0, i = 10 gives L10 with eof 1.
    for (int i = 1; i <= 10; ++i) v.push_back({.op = kNext, .read = names[i - 1], .eof = i == 10 ? 1 : 0});
    return v;
}

// GET and DELETE of records from to to.
std::vector<Step> drop(int from, int to) {
    std::vector<Step> v;
    // Both ends are included: drop(16, 28) gives 13 pairs, 26 steps. Counting upwards works
    // because a DELETE does not renumber the records after it.
    for (int r = from; r <= to; ++r) {
        // The GET makes the record current, which is what the DELETE after it acts on. Both steps
        // expect code 0, so a failed one is reported as a step of its own.
        v.push_back({.op = kGet, .n = r});
        v.push_back({.op = kDel});
    }
    return v;
}

// The fold over the comma operator appends the lists from left to right. The first argument may be
// a bare braced list because its type is fixed, but the others are deduced, so rows must spell out
// std::vector<Step>{...} for them.
template <typename... V>
std::vector<Step> concat(std::vector<Step> a, const V&... rest) {
    (a.insert(a.end(), rest.begin(), rest.end()), ...);
    return a;
}

// The table is built on the first call, so it is ready whether the range at the bottom or a test
// body asks first, and the reference stays valid afterwards.
const std::vector<Case>& cases() {
    // After a plain SET, a negative skip counts back from the end: -1 on 10 loans lands on entry
    // 9, so NEXT reads L10 and PREVIOUS L08, and -15 on 15 lands before L01. Landing on the last
    // entry differs from running past it, though both set eof. With 15 on 15, NEXT fails and
    // PREVIOUS reads L14; with 15 on 10, NEXT starts over at L01 and PREVIOUS reads L10.
    static const std::vector<Case> all = {
        {"empty file",
         {},
         {{.op = kSet, .eof = 1, .bof = 1},
          {.op = kNext, .code = 33, .eof = 1},
          {.op = kSkip, .n = 5, .eof = 1, .bof = 1},
          {.op = kSkip, .n = -5, .eof = 1, .bof = 1},
          {.op = kPrev, .code = 33, .bof = 1}}},
        {"one loan",
         {"SOLO"},
         {{.op = kSet, .eof = 0, .bof = 0},
          {.op = kNext, .read = "SOLO", .eof = 1},
          {.op = kNext, .code = 33, .eof = 1},
          {.op = kPrev, .read = "SOLO", .bof = 1}}},
        {"skip 15 on 10 runs off the end; NEXT starts over",
         numbered(10),
         {{.op = kSet}, {.op = kSkip, .n = 15, .eof = 1, .bof = 0}, {.op = kNext, .read = "L01", .eof = 0}}},
        {"skip 15 on 10 runs off the end; PREVIOUS reads the last",
         numbered(10),
         {{.op = kSet}, {.op = kSkip, .n = 15, .eof = 1}, {.op = kPrev, .read = "L10", .bof = 0}}},
        {"skip -16 on 10 runs off the front", numbered(10),
         concat({{.op = kSet}, {.op = kSkip, .n = -16, .eof = 0, .bof = 1}}, ten_nexts(),
                std::vector<Step>{{.op = kNext, .code = 33, .eof = 1}})},
        {"skip 15 on exactly 15 lands on the last; NEXT fails",
         numbered(15),
         {{.op = kSet}, {.op = kSkip, .n = 15, .eof = 1, .bof = 0}, {.op = kNext, .code = 33, .eof = 1}}},
        {"skip 15 on exactly 15 lands on the last; PREVIOUS reads the fourteenth",
         numbered(15),
         {{.op = kSet}, {.op = kSkip, .n = 15, .eof = 1}, {.op = kPrev, .read = "L14"}}},
        {"skip -1 lands on the second-to-last; NEXT reads the last",
         numbered(10),
         {{.op = kSet}, {.op = kSkip, .n = -1, .eof = 0, .bof = 0}, {.op = kNext, .read = "L10", .eof = 1}}},
        {"skip -1 lands on the second-to-last; PREVIOUS the third-to-last",
         numbered(10),
         {{.op = kSet}, {.op = kSkip, .n = -1}, {.op = kPrev, .read = "L08"}}},
        {"skip 3 then NEXT reads the fourth, PREVIOUS from there the third",
         numbered(10),
         {{.op = kSet}, {.op = kSkip, .n = 3}, {.op = kNext, .read = "L04"}, {.op = kPrev, .read = "L03"}}},
        {"skip -15 from the end of 15 lands on the first",
         numbered(15),
         {{.op = kSet}, {.op = kSkip, .n = -15, .eof = 0, .bof = 1}, {.op = kNext, .read = "L01"}}},
        {"SET(key, key) equal reads the lowest record number; NEXT",
         {"ADAMS", "baker", "BAKER", "CLARK"},
         {{.op = kSetKey, .text = "Baker", .eof = 0, .bof = 0},
          {.op = kNext, .read = "baker"},
          {.op = kNext, .read = "BAKER"}}},
        {"SET(key, key) equal; PREVIOUS reads the same loan",
         {"ADAMS", "baker", "BAKER", "CLARK"},
         {{.op = kSetKey, .text = "BAKER"}, {.op = kPrev, .read = "baker"}, {.op = kPrev, .read = "ADAMS", .bof = 1}}},
        {"SET(key, key) between two: NEXT reads the higher",
         {"ADAMS", "BAKER", "BAKER", "CLARK"},
         {{.op = kSetKey, .text = "BB"}, {.op = kNext, .read = "CLARK", .eof = 1}}},
        {"SET(key, key) between two: PREVIOUS reads the lower",
         {"ADAMS", "BAKER", "baker", "CLARK"},
         {{.op = kSetKey, .text = "BB"}, {.op = kPrev, .read = "baker"}}},
        {"SET(key, key) before the first sets at-start",
         {"BAKER", "CLARK"},
         {{.op = kSetKey, .text = "AARON", .eof = 0, .bof = 1}, {.op = kNext, .read = "BAKER"}}},
        {"SET(key, key) after every loan",
         {"ADAMS", "BAKER"},
         {{.op = kSetKey, .text = "ZULU", .eof = 1, .bof = 0},
          {.op = kNext, .code = 33, .eof = 1},
          {.op = kPrev, .read = "BAKER"}}},
        {"blank borrowers are never read",
         {"", "ADAMS", "   ", "BAKER", ""},
         {{.op = kSet},
          {.op = kNext, .read = "ADAMS"},
          {.op = kNext, .read = "BAKER", .eof = 1},
          {.op = kNext, .code = 33},
          {.op = kSet},
          {.op = kSkip, .n = -10, .bof = 1},
          {.op = kNext, .read = "ADAMS", .bof = 0},
          {.op = kPrev, .code = 33, .bof = 1},
          {.op = kSkip, .n = 10, .eof = 1},
          {.op = kPrev, .read = "BAKER"}}},
        {"only blank borrowers: an empty key",
         {"", "  "},
         {{.op = kSet, .eof = 1, .bof = 1}, {.op = kNext, .code = 33}, {.op = kPrev, .code = 33}}},
        {"DELETE of the loan just read: NEXT reads the one after",
         numbered(5),
         {{.op = kSet},
          {.op = kNext, .read = "L01"},
          {.op = kNext, .read = "L02"},
          {.op = kNext, .read = "L03"},
          {.op = kDel},
          {.op = kNext, .read = "L04"},
          {.op = kNext, .read = "L05", .eof = 1}}},
        {"DELETE of the loan just read: PREVIOUS reads the one before",
         numbered(5),
         {{.op = kSet},
          {.op = kSkip, .n = 2},
          {.op = kNext, .read = "L03"},
          {.op = kDel},
          {.op = kPrev, .read = "L02"},
          {.op = kPrev, .read = "L01", .bof = 1}}},
        {"DELETE of the first loan: NEXT reads the new first",
         numbered(3),
         {{.op = kSet}, {.op = kNext, .read = "L01"}, {.op = kDel, .bof = 1}, {.op = kNext, .read = "L02"}}},
        {"DELETE of the first loan: PREVIOUS finds nothing before",
         numbered(3),
         {{.op = kSet}, {.op = kNext, .read = "L01"}, {.op = kDel}, {.op = kPrev, .code = 33, .bof = 1}}},
        {"DELETE of the last loan: at the end, PREVIOUS reads the one before",
         numbered(3),
         {{.op = kSet},
          {.op = kSkip, .n = -1},
          {.op = kNext, .read = "L03"},
          {.op = kDel, .eof = 1},
          {.op = kPrev, .read = "L02"}}},
        {"DELETE of the last loan: NEXT fails",
         numbered(3),
         {{.op = kSet}, {.op = kSkip, .n = -1}, {.op = kNext, .read = "L03"}, {.op = kDel}, {.op = kNext, .code = 33}}},
        {"DELETE of the only loan empties the key",
         {"SOLO"},
         {{.op = kSet}, {.op = kNext, .read = "SOLO"}, {.op = kDel, .eof = 1, .bof = 1}, {.op = kNext, .code = 33}}},
        {"DELETE that removes a leaf: NEXT reads the first entry of the next leaf",
         numbered(30),  // leaves L01-L14, L15-L28, L29-L30
         concat(drop(16, 28), std::vector<Step>{{.op = kSet},
                                                {.op = kSkip, .n = 14},
                                                {.op = kNext, .read = "L15"},
                                                {.op = kDel},
                                                {.op = kNext, .read = "L29"},
                                                {.op = kNext, .read = "L30", .eof = 1}})},
        {"DELETE that removes a leaf: PREVIOUS reads the entry before", numbered(30),
         concat(drop(16, 28), std::vector<Step>{{.op = kSet},
                                                {.op = kSkip, .n = 14},
                                                {.op = kNext, .read = "L15"},
                                                {.op = kDel},
                                                {.op = kPrev, .read = "L14"}})},
        {"DELETE of the only entry of the last leaf: PREVIOUS reads the one before",
         numbered(15),
         {{.op = kSet},
          {.op = kSkip, .n = -1},
          {.op = kNext, .read = "L15"},
          {.op = kDel, .eof = 1},
          {.op = kPrev, .read = "L14"},
          {.op = kNext, .code = 33}}},
        {"GET leaves the position alone",
         numbered(5),
         {{.op = kSet}, {.op = kNext, .read = "L01"}, {.op = kGet, .n = 4}, {.op = kNext, .read = "L02"}}},
        {"ADD rewrote the position's leaf: NEXT steps over the surviving entry",
         {"ADAMS", "BAKER", "CLARK"},
         {{.op = kSet},
          {.op = kNext, .read = "ADAMS"},
          {.op = kNext, .read = "BAKER"},
          {.op = kAdd, .text = "BAKERS"},
          {.op = kNext, .read = "BAKERS"},
          {.op = kNext, .read = "CLARK"}}},
        {"ADD rewrote the position's leaf: PREVIOUS reads the entry before",
         {"ADAMS", "BAKER", "CLARK"},
         {{.op = kSet},
          {.op = kNext, .read = "ADAMS"},
          {.op = kNext, .read = "BAKER"},
          {.op = kAdd, .text = "AZ"},
          {.op = kPrev, .read = "AZ"},
          {.op = kPrev, .read = "ADAMS", .bof = 1}}},
        {"ADD after SET(key, key): NEXT reads the first entry at or after the value",
         {"ADAMS", "CLARK"},
         {{.op = kSetKey, .text = "BAKER"}, {.op = kAdd, .text = "BAKER"}, {.op = kNext, .read = "BAKER"}}},
        {"ADD after NEXT ran off the end: PREVIOUS still reads the last entry read",
         {"ADAMS", "BAKER"},
         {{.op = kSet},
          {.op = kSkip, .n = 1},
          {.op = kNext, .read = "BAKER", .eof = 1},
          {.op = kNext, .code = 33, .eof = 1},
          {.op = kAdd, .text = "AB", .eof = 1},
          {.op = kPrev, .read = "BAKER"},
          {.op = kPrev, .read = "ADAMS"},
          {.op = kPrev, .read = "AB", .bof = 1}}},
        {"ADD of a new last loan when the position is the last: not at the end any more",
         {"ADAMS", "BAKER"},
         {{.op = kSet},
          {.op = kSkip, .n = -1},
          {.op = kNext, .read = "BAKER", .eof = 1},
          {.op = kAdd, .text = "CLARK", .eof = 0},
          {.op = kNext, .read = "CLARK", .eof = 1}}},
        {"PUT that moves the loan read: NEXT reads the one that followed",
         {"ADAMS", "BAKER", "CLARK", "DAVIS"},
         {{.op = kSet},
          {.op = kNext, .read = "ADAMS"},
          {.op = kNext, .read = "BAKER"},
          {.op = kPut, .text = "ZED"},
          {.op = kNext, .read = "CLARK"}}},
        {"NEXT and PREVIOUS before any SET fail",
         numbered(3),
         {{.op = kNext, .code = 33, .eof = 1}, {.op = kPrev, .code = 33, .bof = 1}}},
    };
    return all;
}

// The parameter is an index, not a Case, so gtest has a plain number to print and to name the test
// by. WithParamInterface adds only the parameter, since DataTest already brings the gtest base
// class.
class KeyOrderTest : public DataTest, public ::testing::WithParamInterface<size_t> {};

// Writes the borrower alone, padded with blanks to its 30 characters, so no tail of a longer
// earlier name remains. The other fields keep what the last step left in them.
void put_borrower(const char* text) { data::set_field(data::RECORD().borrow, 30, text); }

TEST_P(KeyOrderTest, Steps) {
    const Case& c = cases()[GetParam()];
    // gtest names the test by its index, so this trace is what ties a failure to the row's
    // description.
    SCOPED_TRACE(c.name);
    create();
    add_all(c.loans);
    // Closing and reopening drops the position left by adding the loans. The row that reads before
    // any SET depends on starting from a freshly opened file.
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    // Clears the record area so that a borrower left there by add_all() cannot pass for one that a
    // step has read.
    data::BLANKRECORD(data::TAP());
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        // Steps count from 1 and include those from the builders: in the rows that begin with
        // drop(16, 28), the first 26 steps are the GET and DELETE pairs and the kSet is step 27.
        SCOPED_TRACE("step " + std::to_string(i + 1));
        uint16_t code = 0;
        // There is no default label, so a compiler can warn about an Op without a case; such an op
        // would otherwise leave code at 0 and look like a success.
        switch (s.op) {
        case kSet:
            code = data::SET(data::TAP_LENDO_KEY());
            break;
        case kSetKey:
            // SET(key, key) takes the value to look for from the record area, so the text has to
            // be there before the call.
            put_borrower(s.text);
            code = data::SET(data::TAP_LENDO_KEY(), data::TAP_LENDO_KEY());
            break;
        case kNext:
            code = data::NEXT(data::TAP());
            break;
        case kPrev:
            code = data::PREVIOUS(data::TAP());
            break;
        case kSkip:
            code = data::SKIP(data::TAP(), s.n);
            break;
        case kDel:
            // DELETE takes no record number: it acts on the record made current by an earlier
            // NEXT, PREVIOUS or GET.
            code = data::DELETE(data::TAP());
            break;
        case kGet:
            code = data::GET(data::TAP(), static_cast<uint32_t>(s.n));
            break;
        case kAdd:
            put_borrower(s.text);
            code = data::ADD(data::TAP());
            break;
        case kPut:
            // Overwrites the borrower of the record just read, which moves its entry in key order.
            // When BAKER becomes ZED, the position stays where BAKER was, so the following NEXT
            // must read CLARK and not run off the end.
            put_borrower(s.text);
            code = data::PUT(data::TAP());
            break;
        }
        EXPECT_EQ(code, s.code);
        // The code is also kept as shared state, and a success must reset it: in the "one loan"
        // row, the PREVIOUS after a NEXT that failed with 33 must leave 0 here.
        EXPECT_EQ(platform::error_code(), s.code);
        if (s.read != nullptr) {
            // The comparison is by exact case, although the key treats baker and BAKER as equal.
            // That is how a row tells which of two equal entries was read.
            EXPECT_EQ(record_borrower(), s.read);
        }
        // A read that fails must leave no current record, which POINTER reports as 0.
        if ((s.op == kNext || s.op == kPrev) && s.code != 0) {
            EXPECT_EQ(data::POINTER(data::TAP()), 0u);
        }
        if (s.eof >= 0) {
            EXPECT_EQ(data::IS_EOF(data::TAP()), s.eof == 1);
        }
        if (s.bof >= 0) {
            EXPECT_EQ(data::IS_BOF(data::TAP()), s.bof == 1);
        }
    }
    // Runs once, after the last step and outside the step traces, so a failure here names the row
    // but not the step that caused it.
    expect_intact();
}

// The end of the range is excluded, so the indexes run from 0 to size() - 1 and a new row becomes
// a test without a change here. A row inserted in the middle shifts the numbers of the tests after
// it.
INSTANTIATE_TEST_SUITE_P(Cases, KeyOrderTest, ::testing::Range<size_t>(0, cases().size()));

}  // namespace
}  // namespace vm::test
