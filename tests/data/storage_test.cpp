// Storage edge cases: slots, the free chain and the live range of the data
// file; every insert and delete path of the key file's tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>

#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/data/data_fixture.h"

namespace vm::test {
namespace {

class StorageTest : public DataTest {
protected:
    void get(uint32_t n) { ASSERT_EQ(data::GET(data::TAP(), n), 0) << "record " << n; }
    void del(uint32_t n) {
        get(n);
        ASSERT_EQ(data::DELETE(data::TAP()), 0) << "record " << n;
    }
    // Borrowers in key order, read by SET and NEXT.
    std::vector<std::string> key_order() {
        std::vector<std::string> out;
        data::SET(data::TAP_LENDO_KEY());
        while (data::NEXT(data::TAP()) == 0) out.push_back(record_borrower());
        return out;
    }
    static std::string name(const char* stem, int i) {
        char b[32];
        std::snprintf(b, sizeof b, "%s%02d", stem, i);
        return b;
    }
};

// Data file offsets: slot count 5, deleted count 9, last live 25, first live
// 29, free chain head 33.
TEST_F(StorageTest, DeletedSlotIsReusedAndTheFileDoesNotGrow) {
    create();
    add_all({"A", "B", "C"});
    del(2);
    EXPECT_EQ(slot_status(2), 0x11);
    EXPECT_EQ(dat_long(9), 1u);
    EXPECT_EQ(dat_long(33), 2u);
    const size_t size = bytes(dat()).size();
    EXPECT_EQ(add("D"), 2u);
    EXPECT_EQ(bytes(dat()).size(), size);
    EXPECT_EQ(slot_status(2), 0x01);
    EXPECT_EQ(slot_link(2), 0u);
    EXPECT_EQ(dat_long(5), 3u);
    EXPECT_EQ(dat_long(9), 0u);
    EXPECT_EQ(dat_long(33), 0u);
    expect_intact();
}

TEST_F(StorageTest, FreeChainIsLastInFirstOut) {
    create();
    add_all({"A", "B", "C"});
    del(3);
    del(1);
    EXPECT_EQ(dat_long(33), 1u);  // 1 -> 3 -> 0
    EXPECT_EQ(slot_link(1), 3u);
    EXPECT_EQ(slot_link(3), 0u);
    EXPECT_EQ(dat_long(9), 2u);
    expect_intact();
    EXPECT_EQ(add("E"), 1u);
    EXPECT_EQ(add("F"), 3u);
    EXPECT_EQ(add("G"), 4u);
    expect_intact();
}

TEST_F(StorageTest, DeletingTheHighestLiveSlotMovesTheLiveRangeDown) {
    create();
    add_all({"A", "B", "C", "D", "E"});
    del(4);
    del(3);
    EXPECT_EQ(dat_long(25), 5u);
    del(5);
    EXPECT_EQ(dat_long(25), 2u);  // past the deleted 4 and 3
    EXPECT_EQ(dat_long(29), 1u);
    del(1);
    EXPECT_EQ(dat_long(29), 2u);
    del(2);
    EXPECT_EQ(dat_long(25), 0u);
    EXPECT_EQ(dat_long(29), 0u);
    EXPECT_EQ(data::COUNT(data::TAP()), 0u);
    expect_intact();
}

// Deleting the lowest live slot moves the live range up past deleted
// slots, to the very last slot when only that one is left.
TEST_F(StorageTest, DeletingTheLowestLiveSlotMovesTheLiveRangeUpToTheLastSlot) {
    create();
    add_all({"A", "B", "C", "D"});
    del(2);
    del(1);
    EXPECT_EQ(dat_long(29), 3u);  // past the deleted 2
    del(3);
    EXPECT_EQ(dat_long(29), 4u);  // only the last slot is left
    EXPECT_EQ(dat_long(25), 4u);
    expect_intact();
    del(4);
    EXPECT_EQ(dat_long(29), 0u);
    EXPECT_EQ(dat_long(25), 0u);
    expect_intact();
}

TEST_F(StorageTest, DeletedSlotKeepsItsRecordBytes) {
    create();
    add("SMITH", "TAPE 7", "lent on Monday");
    const auto before = bytes(dat());
    del(1);
    const auto after = bytes(dat());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 191 + 5; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(after[191], 0x11);
}

TEST_F(StorageTest, ChangeMarksTheSlotAndKeepsItsLink) {
    create();
    add("SMITH");
    get(1);
    data::set_field(data::RECORD().tape, 10, "NEW");
    ASSERT_EQ(data::PUT(data::TAP()), 0);
    EXPECT_EQ(slot_status(1), 0x05);
    EXPECT_EQ(slot_link(1), 0u);
    ASSERT_EQ(data::PUT(data::TAP()), 0);
    EXPECT_EQ(slot_status(1), 0x05);
    del(1);
    EXPECT_EQ(slot_status(1), 0x15);
    // A stale link in a live slot (from an older program) is kept by a change.
    add("JONES");
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    auto b = bytes(dat());
    b[191 + 1] = 0x2A;
    write_file(dat(), b);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    get(1);
    ASSERT_EQ(data::PUT(data::TAP()), 0);
    EXPECT_EQ(slot_link(1), 0x2Au);
}

TEST_F(StorageTest, FourteenAscendingFillTheRootLeafAndTheFifteenthAddsARoot) {
    create();
    std::vector<std::string> names;
    for (int i = 1; i <= 14; ++i) names.push_back(name("B", i));
    add_all(names);
    data::KeyHeader h = key_header();
    EXPECT_EQ(h.node_count, 1u);
    EXPECT_EQ(node(1).count, 14);
    EXPECT_EQ(h.first_record, 1u);
    EXPECT_EQ(h.last_record, 14u);

    add(name("B", 15));
    h = key_header();
    EXPECT_EQ(h.node_count, 3u);
    EXPECT_EQ(h.root, 3u);
    EXPECT_EQ(h.depth, 2u);
    EXPECT_EQ(h.last_leaf, 2u);
    EXPECT_EQ(h.last_record, 15u);
    EXPECT_EQ(h.entry_count, 15u);
    const NodeImage n1 = node(1), n2 = node(2), n3 = node(3);
    EXPECT_EQ(n1.count, 14);
    EXPECT_EQ(n2.count, 1);
    EXPECT_EQ(n2.links, std::vector<uint32_t>{15});
    EXPECT_EQ(n1.next, 2u);
    EXPECT_EQ(n2.prev, 1u);
    EXPECT_EQ(n1.parent, 3u);
    EXPECT_EQ(n2.parent, 3u);
    EXPECT_EQ(n3.links, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(n3.values, (std::vector<std::string>{"B14", "B15"}));
    expect_intact();
}

TEST_F(StorageTest, FifteenDescendingSplitTheLeafToTheLeft) {
    create();
    std::vector<std::string> names;
    for (int i = 15; i >= 1; --i) names.push_back(name("D", i));
    add_all(names);  // record r holds D(16 - r)
    const data::KeyHeader h = key_header();
    EXPECT_EQ(h.node_count, 3u);
    EXPECT_EQ(h.root, 3u);
    EXPECT_EQ(h.depth, 2u);
    EXPECT_EQ(h.last_leaf, 1u);
    EXPECT_EQ(h.first_record, 15u);
    const NodeImage n1 = node(1), n2 = node(2), n3 = node(3);
    ASSERT_EQ(n2.count, 8);  // seven moved plus the new entry at its front
    EXPECT_EQ(n2.values.front(), "D01");
    EXPECT_EQ(n2.values.back(), "D08");
    ASSERT_EQ(n1.count, 7);
    EXPECT_EQ(n1.values.front(), "D09");
    EXPECT_EQ(n2.next, 1u);
    EXPECT_EQ(n1.prev, 2u);
    EXPECT_EQ(n2.prev, 0u);
    EXPECT_EQ(n3.links, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(n3.values, (std::vector<std::string>{"D08", "D15"}));
    expect_intact();
}

TEST_F(StorageTest, AFullLeafPassesAnEntryToItsLeftNeighbour) {
    create();
    // Descending fill: node 2 (left) holds 8, node 1 holds 7 after the split.
    std::vector<std::string> names;
    for (int i = 15; i >= 1; --i) names.push_back(name("D", i * 2));
    add_all(names);
    // Node 2 holds D02..D16, node 1 D18..D30; fill node 1 up to 14.
    for (const char* v : {"D17X", "D19X", "D21X", "D23X", "D25X", "D27X", "D29X"}) add(v);
    ASSERT_EQ(node(1).count, 14);
    ASSERT_EQ(node(2).count, 8);
    // D19 belongs inside the full node 1, not at its front: node 1's first
    // entry (D17X) moves over to node 2 and the entries before D19's place
    // move one to the left.
    add("D19");
    EXPECT_EQ(key_header().node_count, 3u);
    EXPECT_EQ(node(2).count, 9);
    EXPECT_EQ(node(1).count, 14);
    EXPECT_EQ(node(2).values.back(), "D17X");
    EXPECT_EQ(node(1).values[0], "D18");
    EXPECT_EQ(node(1).values[1], "D19");
    EXPECT_EQ(node(3).values.front(), "D17X");
    expect_intact();
    // An entry for the front of node 1 goes straight to the end of node 2.
    add("D17Y");
    EXPECT_EQ(node(2).count, 10);
    EXPECT_EQ(node(2).values.back(), "D17Y");
    EXPECT_EQ(node(1).values[0], "D18");
    EXPECT_EQ(node(3).values.front(), "D17Y");
    expect_intact();
}

TEST_F(StorageTest, AnEntryBetweenTwoLeavesGoesToTheFrontOfTheRightOne) {
    create();
    std::vector<std::string> names;
    for (int i = 1; i <= 15; ++i) names.push_back(name("B", i * 2));
    add_all(names);  // node 1: B02..B28, node 2: B30
    add("B29");
    EXPECT_EQ(node(2).values, (std::vector<std::string>{"B29", "B30"}));
    EXPECT_EQ(node(1).count, 14);
    expect_intact();
}

TEST_F(StorageTest, UpperNodesSplitOneEntryToTheLeftAndTheTreeGrows) {
    create();
    // Descending adds keep splitting the leftmost leaf; its parent fills up
    // and must split in turn.
    for (int i = 400; i >= 1; --i) add(name("K", 1000 + i));
    const data::KeyHeader h = key_header();
    EXPECT_GE(h.depth, 3u);
    EXPECT_EQ(h.entry_count, 400u);
    expect_intact();
    const auto order = key_order();
    ASSERT_EQ(order.size(), 400u);
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]);
}

TEST_F(StorageTest, DeletingEveryEntryOfALeafZeroesItsBlock) {
    create();
    std::vector<std::string> names;
    for (int i = 1; i <= 20; ++i) names.push_back(name("B", i));
    add_all(names);  // node 1: B01..B14, node 2: B15..B20, root 3
    const uint32_t nodes = key_header().node_count;
    for (uint32_t r = 15; r <= 20; ++r) del(r);
    EXPECT_TRUE(node(2).zero);
    const data::KeyHeader h = key_header();
    EXPECT_EQ(h.node_count, nodes);  // never decreases
    EXPECT_EQ(h.last_leaf, 1u);
    EXPECT_EQ(h.last_record, 14u);
    // The root had a single child left: node 1 is the root again.
    EXPECT_EQ(h.root, 1u);
    EXPECT_EQ(h.depth, 1u);
    EXPECT_TRUE(node(3).zero);
    EXPECT_EQ(node(1).next, 0u);
    EXPECT_EQ(node(1).parent, 0u);
    expect_intact();
    // New leaves get new numbers; the zeroed blocks stay zero.
    for (int i = 21; i <= 35; ++i) add(name("B", i));
    EXPECT_TRUE(node(2).zero);
    EXPECT_TRUE(node(3).zero);
    EXPECT_GT(key_header().node_count, nodes);
    expect_intact();
    const data::IntegrityReport r = check();
    EXPECT_EQ(r.zeroed_nodes, 2u);
}

TEST_F(StorageTest, DeletingTheOnlyEntryLeavesAnAllZeroRootLeaf) {
    create();
    add("SMITH");
    del(1);
    EXPECT_TRUE(node(1).zero);
    const data::KeyHeader h = key_header();
    EXPECT_EQ(h.entry_count, 0u);
    EXPECT_EQ(h.first_record, 0u);
    EXPECT_EQ(h.last_record, 0u);
    expect_intact();
}

TEST_F(StorageTest, FirstAndLastRecordFollowTheEnds) {
    create();
    add_all({"M", "A", "Z"});
    data::KeyHeader h = key_header();
    EXPECT_EQ(h.first_record, 2u);
    EXPECT_EQ(h.last_record, 3u);
    del(3);
    EXPECT_EQ(key_header().last_record, 1u);
    del(2);
    EXPECT_EQ(key_header().first_record, 1u);
    expect_intact();
}

TEST_F(StorageTest, EqualBorrowersSortByRecordNumberWhateverTheCase) {
    create();
    add_all({"smith", "SMITH", "Smith", "jones"});
    del(1);
    EXPECT_EQ(add("SmItH"), 1u);  // reuses slot 1: sorts before 2 and 3
    const auto order = key_order();
    EXPECT_EQ(order, (std::vector<std::string>{"jones", "SmItH", "SMITH", "Smith"}));
    EXPECT_EQ(node(1).values[1], "SMITH");
    expect_intact();
}

TEST_F(StorageTest, HighBytesSortAfterLettersUnchanged) {
    create();
    add_all({"\232ber", "zed", "ALF"});
    EXPECT_EQ(key_order(), (std::vector<std::string>{"ALF", "zed", "\232ber"}));
    EXPECT_EQ(node(1).values[2], "\232BER");
}

TEST_F(StorageTest, BlankBorrowersAreStoredButNotKeyed) {
    create();
    add_all({"", "SMITH", "   "});
    EXPECT_EQ(data::COUNT(data::TAP()), 3u);
    EXPECT_EQ(data::COUNT(data::TAP_LENDO_KEY()), 1u);
    del(1);  // no entry to remove: no halt
    EXPECT_EQ(data::COUNT(data::TAP()), 2u);
    expect_intact();
}

TEST_F(StorageTest, ChangingTheBorrowerMovesTheEntryAndOtherFieldsLeaveTheKeyAlone) {
    create();
    add_all({"ADAMS", "BAKER", "CLARK"});
    get(1);
    data::set_field(data::RECORD().tape, 10, "X");
    const auto k_before = bytes(k01());
    ASSERT_EQ(data::PUT(data::TAP()), 0);
    EXPECT_EQ(bytes(k01()), k_before);
    data::set_field(data::RECORD().borrow, 30, "ZED");
    ASSERT_EQ(data::PUT(data::TAP()), 0);
    EXPECT_EQ(key_order(), (std::vector<std::string>{"BAKER", "CLARK", "ZED"}));
    // To blank and back: the entry goes and comes.
    get(2);
    data::set_field(data::RECORD().borrow, 30, "");
    ASSERT_EQ(data::PUT(data::TAP()), 0);
    EXPECT_EQ(data::COUNT(data::TAP_LENDO_KEY()), 2u);
    data::set_field(data::RECORD().borrow, 30, "BAKER");
    ASSERT_EQ(data::PUT(data::TAP()), 0);
    EXPECT_EQ(data::COUNT(data::TAP_LENDO_KEY()), 3u);
    expect_intact();
}

TEST_F(StorageTest, ManyAddsAndDeletesKeepTheTreeIntact) {
    create();
    for (int i = 0; i < 600; ++i) add(name(i % 2 ? "n" : "N", (i * 7919) % 600));
    expect_intact();
    for (uint32_t r = 1; r <= 600; r += 2) del(r);
    expect_intact();
    for (uint32_t r = 2; r <= 600; r += 2) del(r);
    expect_intact();
    const data::KeyHeader h = key_header();
    EXPECT_EQ(h.entry_count, 0u);
    EXPECT_EQ(h.depth, 1u);
}

// Reading changes nothing: after every way of reading (key order both ways,
// a page at a borrower, skips, reads by number, the counts) both files hold
// the same bytes, and their access times, set two days back, are where they
// were (the files are the test's own, so the system lets them be read so).
TEST_F(StorageTest, ReadingLeavesTheFilesAndTheirAccessTimesAsTheyWere) {
    create();
    for (int i = 0; i < 200; ++i) add(name("R", i * 37 % 200), "T");
    close_and_open();
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const auto dat_bytes = bytes(dat()), k01_bytes = bytes(k01());
    struct timespec when[2];
    ::clock_gettime(CLOCK_REALTIME, &when[0]);
    when[0].tv_sec -= 2 * 24 * 3600;
    when[1].tv_nsec = UTIME_OMIT;
    for (const std::string& f : {dat(), k01()}) ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), when, 0), 0) << f;

    ASSERT_EQ(data::OPEN(data::TAP()), 0);
    EXPECT_EQ(key_order().size(), 200u);
    data::SET(data::TAP_LENDO_KEY());
    while (data::PREVIOUS(data::TAP()) == 0) {
    }
    data::set_field(data::RECORD().borrow, 30, "R100");
    data::SET(data::TAP_LENDO_KEY(), data::TAP_LENDO_KEY());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(data::NEXT(data::TAP()), 0);
    data::SKIP(data::TAP(), -40);
    for (uint32_t n = 1; n <= 200; n += 7) get(n);
    EXPECT_EQ(data::COUNT(data::TAP()), 200u);
    EXPECT_EQ(data::COUNT(data::TAP_LENDO_KEY()), 200u);
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);

    for (const std::string& f : {dat(), k01()}) {
        struct stat st;
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_atim.tv_sec, when[0].tv_sec) << f << ": read with its access time brought up";
    }
    EXPECT_EQ(bytes(dat()), dat_bytes);
    EXPECT_EQ(bytes(k01()), k01_bytes);
}

}  // namespace
}  // namespace vm::test
