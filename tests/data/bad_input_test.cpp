// Damaged files: whatever a data or key file holds, opening it and reading it
// in every way gives the specified error code or halt, and never a crash, a
// hang or a write.
#include <cstring>

#include "data/data_file.h"
#include "platform/le.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/platform/fault_files.h"
#include "support/data/data_fixture.h"

namespace vm::test {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kAny = -1;      // any outcome is acceptable, as long as it ends
constexpr size_t kSlot = 75;  // slot length
constexpr size_t kFirstSlot = 191;
constexpr size_t kBlock = 512;
constexpr int kStepLimit = 10000;  // far more steps than the fixture has loans

void put_long(Bytes& b, size_t at, uint32_t v) { platform::put32(b.data() + at, v); }
size_t node_at(uint32_t n) { return n * kBlock; }
size_t entry_at(uint32_t n, int i) { return node_at(n) + 13 + static_cast<size_t>(i) * 34; }

struct Outcome {
    int open_code = 0;  // what OPEN reports (0: it opens)
    int halt_code = 0;  // the halt met while reading (0: none; kAny: either way)
};

// The fixture: 30 loans L01..L30. Key file: leaves 1 (L01-L14), 2 (L15-L28)
// and 4 (L29-L30) under root 3; depth 2.
struct Case {
    const char* name;
    void (*spoil)(Bytes& dat, Bytes& k01);
    Outcome want;
};

const Case kCases[] = {
    // A header that counts more slots than the file holds is refused at once.
    {"data file cut inside slot 20", [](Bytes& d, Bytes&) { d.resize(kFirstSlot + 19 * kSlot + 30); }, {53, 0}},
    {"data file cut after slot 20's header", [](Bytes& d, Bytes&) { d.resize(kFirstSlot + 19 * kSlot + 5); }, {53, 0}},
    {"data file cut after the last slot's header",
     [](Bytes& d, Bytes&) { d.resize(kFirstSlot + 29 * kSlot + 5); },
     {53, 0}},
    {"data file one byte short", [](Bytes& d, Bytes&) { d.resize(d.size() - 1); }, {53, 0}},
    {"data file holds only its header", [](Bytes& d, Bytes&) { d.resize(85); }, {53, 0}},
    {"slot count beyond the file", [](Bytes& d, Bytes&) { put_long(d, 5, 1000); }, {53, 0}},
    {"slot count of four thousand million", [](Bytes& d, Bytes&) { put_long(d, 5, 0xFFFFFFF0u); }, {53, 0}},
    {"slot count one beyond the file", [](Bytes& d, Bytes&) { put_long(d, 5, 31); }, {53, 0}},
    {"first slot beyond the end of the file",
     [](Bytes& d, Bytes&) {
         put_long(d, 5, 0);
         put_long(d, 9, 0);
         put_long(d, 25, 0);
         put_long(d, 29, 0);
         put_long(d, 21, 0x7F000000u);
     },
     {53, 0}},
    // Slots beyond the count are a leftover of an add cut short: harmless.
    {"a slot after the counted ones", [](Bytes& d, Bytes&) { d.resize(d.size() + kSlot, 0x11); }, {0, 0}},
    {"key node count beyond the file", [](Bytes&, Bytes& k) { put_long(k, 8, 9); }, {0, 0}},
    // No more entries than the nodes can hold: 4 nodes of 14.
    {"key entry count of four thousand million", [](Bytes&, Bytes& k) { put_long(k, 4, 0xFFFFFFFFu); }, {38, 0}},
    {"key entry count one beyond what the nodes hold", [](Bytes&, Bytes& k) { put_long(k, 4, 57); }, {38, 0}},
    {"key entry count as many as the nodes hold", [](Bytes&, Bytes& k) { put_long(k, 4, 56); }, {0, 0}},
    {"key node count below the nodes in use", [](Bytes&, Bytes& k) { put_long(k, 8, 3); }, {0, 38}},
    {"key file cut before the last leaf", [](Bytes&, Bytes& k) { k.resize(4 * kBlock); }, {0, 38}},
    {"key file cut inside a leaf", [](Bytes&, Bytes& k) { k.resize(2 * kBlock + 100); }, {0, 38}},
    {"key root out of range", [](Bytes&, Bytes& k) { put_long(k, 0, 50); }, {0, 38}},
    {"key root 0", [](Bytes&, Bytes& k) { put_long(k, 0, 0); }, {0, 38}},
    {"root entry names node 99", [](Bytes&, Bytes& k) { put_long(k, entry_at(3, 1), 99); }, {0, 38}},
    {"leaf count above the capacity", [](Bytes&, Bytes& k) { k[node_at(1)] = 200; }, {0, 38}},
    {"root count above the capacity", [](Bytes&, Bytes& k) { k[node_at(3)] = 15; }, {0, 38}},
    {"leaf chain runs back to the first leaf", [](Bytes&, Bytes& k) { put_long(k, node_at(4) + 1, 1); }, {0, 38}},
    {"leaf chain points at itself", [](Bytes&, Bytes& k) { put_long(k, node_at(2) + 1, 2); }, {0, 38}},
    // A leaf whose last entry sorts before its first, chained to itself: the
    // step from its last entry to its first would look ascending.
    {"leaf out of order chained to itself",
     [](Bytes&, Bytes& k) {
         std::memset(k.data() + entry_at(2, 13) + 4, 'A', 30);
         put_long(k, node_at(2) + 1, 2);
     },
     {0, 38}},
    {"leaf out of order chained back to itself",
     [](Bytes&, Bytes& k) {
         std::memset(k.data() + entry_at(2, 0) + 4, 'Z', 30);
         put_long(k, node_at(2) + 5, 2);
     },
     {0, 38}},
    {"backward chain runs to the last leaf", [](Bytes&, Bytes& k) { put_long(k, node_at(1) + 5, 4); }, {0, 38}},
    {"leaf chain names node 0 early", [](Bytes&, Bytes& k) { put_long(k, node_at(1) + 1, 0); }, {0, 0}},
    {"leaf chain names a node out of range", [](Bytes&, Bytes& k) { put_long(k, node_at(2) + 1, 77); }, {0, 38}},
    // OPEN checks the depth against the levels of the tree.
    {"depth larger than the tree", [](Bytes&, Bytes& k) { k[33] = 3; }, {0, 38}},
    {"depth 1 on a two-level tree", [](Bytes&, Bytes& k) { k[33] = 1; }, {0, 38}},
    {"a leaf's link names the leaf itself", [](Bytes&, Bytes& k) { put_long(k, node_at(2) + 5, 2); }, {0, 38}},
    {"a leaf's parent beyond the node count", [](Bytes&, Bytes& k) { put_long(k, node_at(4) + 9, 9); }, {0, 38}},
    {"depth 40", [](Bytes&, Bytes& k) { k[33] = 40; }, {38, 0}},
    {"last leaf out of range", [](Bytes&, Bytes& k) { put_long(k, 12, 77); }, {0, 38}},
    {"key entry names a record beyond the data file",
     [](Bytes&, Bytes& k) { put_long(k, entry_at(1, 0), 500); },
     {0, 46}},
    // Records and nodes are numbered from 1: an entry naming 0 is refused
    // as the node holding it is read.
    {"key entry names record 0", [](Bytes&, Bytes& k) { put_long(k, entry_at(2, 3), 0); }, {0, 38}},
    {"root block zeroed", [](Bytes&, Bytes& k) { std::memset(k.data() + node_at(3), 0, kBlock); }, {0, 38}},
    {"every node filled with garbage",
     [](Bytes&, Bytes& k) { std::memset(k.data() + kBlock, 0xAB, k.size() - kBlock); },
     {0, 38}},
    {"leaf entries out of order",
     [](Bytes&, Bytes& k) { std::memset(k.data() + entry_at(1, 5) + 4, 'Z', 30); },
     {0, 0}},
    {"parent fields point at leaves", [](Bytes&, Bytes& k) { put_long(k, node_at(2) + 9, 1); }, {0, 0}},
    {"free chain head names a live slot", [](Bytes& d, Bytes&) { put_long(d, 33, 4); }, {0, 0}},
    {"free chain head beyond the slot count", [](Bytes& d, Bytes&) { put_long(d, 33, 31); }, {53, 0}},
    {"live slot marked deleted", [](Bytes& d, Bytes&) { d[kFirstSlot + 2 * kSlot] = 0x11; }, {0, 0}},
    {"every slot marked deleted without the header knowing",
     [](Bytes& d, Bytes&) {
         for (size_t at = kFirstSlot; at < d.size(); at += kSlot) d[at] = 0x11;
     },
     {0, 0}},
};

class BadInputTest : public DataTest, public ::testing::WithParamInterface<size_t> {
protected:
    // Reads the open file every way there is; the halt code met, or 0.
    int read_everything() {
        try {
            data::COUNT(data::TAP());
            data::COUNT(data::TAP_LENDO_KEY());
            data::SET(data::TAP_LENDO_KEY());
            int steps = 0;
            while (data::NEXT(data::TAP()) == 0)
                if (++steps > kStepLimit) {
                    ADD_FAILURE() << "NEXT never reaches the end";
                    break;
                }
            steps = 0;
            while (data::PREVIOUS(data::TAP()) == 0)
                if (++steps > kStepLimit) {
                    ADD_FAILURE() << "PREVIOUS never reaches the start";
                    break;
                }
            data::SET(data::TAP_LENDO_KEY());
            data::SKIP(data::TAP(), 1000000);
            data::SKIP(data::TAP(), -2000000);
            data::BLANKRECORD(data::TAP());
            data::set_field(data::RECORD().borrow, 30, "L17");
            data::SET(data::TAP_LENDO_KEY(), data::TAP_LENDO_KEY());
            data::NEXT(data::TAP());
            data::PREVIOUS(data::TAP());
            const uint64_t slots = static_cast<uint64_t>(data::COUNT(data::TAP())) + 40;
            for (uint32_t n = 0; n <= slots && n < 2000; ++n) data::GET(data::TAP(), n);
            return 0;
        } catch (const Halted& h) {
            return h.code;
        }
    }
};

TEST_P(BadInputTest, NeverCrashesHangsOrWrites) {
    const Case& c = kCases[GetParam()];
    SCOPED_TRACE(c.name);
    create();
    for (int i = 1; i <= 30; ++i) {
        char b[16];
        std::snprintf(b, sizeof b, "L%02d", i);
        add(b);
    }
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    ASSERT_EQ(key_header().root, 3u);
    Bytes d = bytes(dat()), k = bytes(k01());
    c.spoil(d, k);
    write_file(dat(), d);
    write_file(k01(), k);

    platform::FaultFileService watch(quick);
    platform::set_files(&watch);
    int open_code = 0, halt_code = 0;
    try {
        open_code = data::OPEN(data::TAP());
        if (open_code == 0) halt_code = read_everything();
    } catch (const Halted& h) {
        halt_code = h.code;
    }
    EXPECT_EQ(open_code, c.want.open_code);
    if (c.want.halt_code != kAny) {
        EXPECT_EQ(halt_code, c.want.halt_code);
    }
    EXPECT_EQ(watch.changes(), 0u) << "a damaged file was written";
    data::reset_data_layer();
    platform::set_files(&quick);
    EXPECT_EQ(bytes(dat()), d);
    EXPECT_EQ(bytes(k01()), k);
    // The checker finds the damage, without crashing either.
    EXPECT_FALSE(check().ok()) << "the checker misses it";
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, ::testing::Range<size_t>(0, sizeof kCases / sizeof kCases[0]));

class DamagedWriteTest : public DataTest {};

TEST_F(DamagedWriteTest, FreeChainHeadNamingALiveSlotNeverOverwritesIt) {
    create();
    add_all({"A", "B", "C"});
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    Bytes d = bytes(dat());
    put_long(d, 33, 2);  // the head names live slot 2
    put_long(d, 9, 1);
    write_file(dat(), d);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    data::set_field(data::RECORD().borrow, 30, "D");
    try {
        data::ADD(data::TAP());
        FAIL() << "ADD returned";
    } catch (const Halted& h) {
        EXPECT_EQ(h.code, 36);
    }
    EXPECT_EQ(bytes(dat()), d);
}

// OPEN refuses a header whose free chain starts beyond the slot count; the
// add's own guard is met here through a header copy that says so, over a
// file whose bytes past the counted slots look like a deleted slot (what an
// append cut short leaves). The add halts before it writes anything.
TEST_F(DamagedWriteTest, AddWhoseFreeChainHeadLiesBeyondTheSlotCountHaltsAndWritesNothing) {
    create();
    add_all({"A", "B", "C"});
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    Bytes d = bytes(dat());
    d.resize(kFirstSlot + 9 * kSlot, 0);
    d[kFirstSlot + 8 * kSlot] = 0x11;  // slot 9, beyond the count of 3, deleted
    write_file(dat(), d);
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(quick.open(dat(), false, h), 0);
    data::DataHeader hdr = data::decode_data_header(d.data());
    hdr.free_head = 9;
    hdr.deleted_count = 1;
    data::DataFile df;
    df.attach(h, dat(), hdr);
    uint8_t record[70];
    std::memset(record, ' ', sizeof record);
    try {
        df.plan_add(record);
        df.write_plan();
        ADD_FAILURE() << "the add went on";
    } catch (const Halted& e) {
        EXPECT_EQ(e.code, 36);
    }
    df.close();
    EXPECT_EQ(bytes(dat()), d);
}

// A key header counting more nodes than the file holds is read as far as it
// goes, but an add that needs a new node halts before writing rather than
// put the node far past the end of the file.
TEST_F(DamagedWriteTest, AKeyNodeCountBeyondTheFileStopsAnAddThatNeedsANewNode) {
    create();
    for (int i = 11; i <= 24; ++i) {  // a full root leaf
        char b[8];
        std::snprintf(b, sizeof b, "L%d", i);
        add(b);
    }
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    Bytes k = bytes(k01());
    put_long(k, 8, 100000);  // the node count
    write_file(k01(), k);
    const Bytes d = bytes(dat());
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    try {
        add("L00");  // splits the root leaf
        ADD_FAILURE() << "ADD returned";
    } catch (const Halted& h) {
        EXPECT_EQ(h.code, 38);
    }
    data::reset_data_layer();
    EXPECT_EQ(bytes(k01()), k);
    EXPECT_EQ(bytes(dat()), d);
}

TEST_F(DamagedWriteTest, FreeChainInACircleStopsBeforeReusingALiveSlot) {
    create();
    add_all({"A", "B", "C"});
    ASSERT_EQ(data::GET(data::TAP(), 3), 0);
    ASSERT_EQ(data::DELETE(data::TAP()), 0);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    Bytes d = bytes(dat());
    put_long(d, kFirstSlot + 2 * kSlot + 1, 3);  // slot 3's link names itself
    write_file(dat(), d);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    EXPECT_EQ(add("D"), 3u);  // takes slot 3; the head is now 3 again, live
    try {
        add("E");
        FAIL() << "ADD returned";
    } catch (const Halted& h) {
        EXPECT_EQ(h.code, 36);
    }
    data::reset_data_layer();
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    ASSERT_EQ(data::GET(data::TAP(), 3), 0);
    EXPECT_EQ(record_borrower(), "D");
}

TEST_F(DamagedWriteTest, DeleteOfARecordWithoutItsEntryHalts46) {
    create();
    add_all({"A", "B"});
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    // A fresh, empty key file beside a data file with two loans.
    Bytes k(1024, 0);
    const Bytes good = bytes(k01());
    std::memcpy(k.data(), good.data(), 35);
    put_long(k, 4, 0);
    put_long(k, 16, 0);
    put_long(k, 20, 0);
    write_file(k01(), k);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    ASSERT_EQ(data::GET(data::TAP(), 1), 0);
    try {
        data::DELETE(data::TAP());
        FAIL() << "DELETE returned";
    } catch (const Halted& h) {
        EXPECT_EQ(h.code, 46);
        EXPECT_EQ(h.subject, "UNABLE TO DELETE KEY");
    }
    data::reset_data_layer();
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    ASSERT_EQ(data::GET(data::TAP(), 2), 0);
    data::set_field(data::RECORD().borrow, 30, "Z");
    try {
        data::PUT(data::TAP());
        FAIL() << "PUT returned";
    } catch (const Halted& h) {
        EXPECT_EQ(h.code, 46);
    }
}

}  // namespace
}  // namespace vm::test
