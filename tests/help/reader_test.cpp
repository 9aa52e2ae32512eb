// The help file reader on files assembled byte by byte: both layouts, both
// run-length schemes, the index and its search, and the records it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help/help_file.h"
#include "help/run_length.h"
#include "support/platform/temp_dir.h"

namespace vm::test {
namespace {

using namespace help;
using Bytes = std::vector<unsigned char>;

// Cell-pair layout: one topic, 3 x 2, fixed at row 5 column 10, one link.
//   text: 'H' 1E literal; FF 'i' 1E 02 (two units); FF 'Z' 70 00 (count 0:
//   nothing); FF FF 4F 01 (a literal unit whose first byte is FF); FF ' ' 07 02
//   flags: FF 00 40 03 -> 00 40 00 40 00 40
// The index names the record twice (HELP1, HELP2) and ends in a 5-byte tail.
const Bytes kCellPairFile = {
    0xDE, 0x49, 0x35, 0x00, 0x00, 0x00,  // tag, index at 53
    0x12, 0x00, 0x04, 0x00, 0x00, 0x00,  // text 18, flags 4, unused
    0x02, 0x03, 0x85, 0x0A, 0x02,        // 2 rows, 3 cols, fixed row 5, col 10, 1 link
    0x00, 0x01, 0x02, 0x4E, 0x01, 'i',  'H',  'E',  'L',  'P',  '2',  ' ',  ' ',  ' ',  // link
    'H',  0x1E,                                                                         // text block
    0xFF, 'i',  0x1E, 0x02, 0xFF, 'Z',  0x70, 0x00, 0xFF, 0xFF, 0x4F, 0x01, 0xFF, ' ', 0x07, 0x02, 0xFF,
    0x00, 0x40, 0x03,                                                                                    // flag block
    'H',  'E',  'L',  'P',  '1',  ' ',  ' ',  ' ',  0x06, 0x00, 0x00, 0x00,                              // index
    'H',  'E',  'L',  'P',  '2',  ' ',  ' ',  ' ',  0x06, 0x00, 0x00, 0x00, 'H',  'E', 'L',  'P',  '3',  // cut short
};

// Plane layout: one topic, 4 x 1, beside the field, with a page record.
//   text: flag 00, stored as it is, 0x00 bytes included: A 00 B 00 | 1E 00 1E 1E
//   flags: flag 01; 00 00 01 (a literal 00); 00 20 02; 60 -> 00 20 20 60
const Bytes kPlaneFile = {
    0xE0, 0x49, 0x2C, 0x00, 0x00, 0x00,                         // tag, index at 44
    0x09, 0x00, 0x08, 0x00, 0x00, 0x00,                         // text 9, flags 8
    0x01, 0x04, 0x00, 0x00, 0x01,                               // 1 row, 4 cols, beside, page record
    0x00, 0x00, 'N',  'E',  'X',  'T',  ' ',  ' ',  ' ',  ' ',  // page record
    0x00, 'A',  0x00, 'B',  0x00, 0x1E, 0x00, 0x1E, 0x1E,       // text block
    0x01, 0x00, 0x00, 0x01, 0x00, 0x20, 0x02, 0x60,             // flag block
    'P',  'A',  'G',  'E',  ' ',  ' ',  ' ',  ' ',  0x06, 0x00, 0x00, 0x00,
};
constexpr size_t kPlaneTopic = 6;

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override { platform::set_files(nullptr); }

    // Writes the bytes and opens them; fails the test when that does not work.
    void open(const Bytes& b) {
        write_file(dir.file("T.HLP"), b);
        ASSERT_EQ(file.open(dir.file("T.HLP")), 0);
    }
    LoadResult load(const Bytes& b) {
        open(b);
        return file.load(header, index);
    }

    TempDir dir;
    HelpFile file;
    FileHeader header;
    std::vector<IndexEntry> index;
};

TEST_F(ReaderTest, CellPairTopicExpandsEscapesZeroCountsAndLiteralFF) {
    ASSERT_EQ(load(kCellPairFile), LoadResult::kOk);
    EXPECT_EQ(header.layout, Layout::kCellPair);
    EXPECT_EQ(header.index_offset, 53u);
    ASSERT_EQ(index.size(), 2u);  // the 5-byte tail is no entry
    EXPECT_EQ(name_text(index[0].name), "HELP1");
    EXPECT_EQ(index[1].offset, 6u);

    Topic t;
    ASSERT_EQ(file.read_topic(header.layout, index[0].offset, t), TopicResult::kOk);
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.height, 2);
    EXPECT_TRUE(t.fixed);
    EXPECT_EQ(t.top, 5);
    EXPECT_EQ(t.left, 10);
    const uint8_t chars[] = {'H', 'i', 'i', 0xFF, ' ', ' '};
    const uint8_t attrs[] = {0x1E, 0x1E, 0x1E, 0x4F, 0x07, 0x07};
    const uint8_t flags[] = {0x00, 0x40, 0x00, 0x40, 0x00, 0x40};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t.ch(i), chars[i]) << i;
        EXPECT_EQ(t.attr(i), attrs[i]) << i;
        EXPECT_EQ(t.flags[static_cast<size_t>(i)], flags[i]) << i;
    }
    ASSERT_EQ(t.links.size(), 1u);
    EXPECT_EQ(t.links[0].col, 1);
    EXPECT_EQ(t.links[0].length, 2);
    EXPECT_EQ(t.links[0].highlight, 0x4E);
    EXPECT_EQ(t.links[0].flags, 0x01);
    EXPECT_EQ(t.links[0].hot, 'i');
    EXPECT_EQ(name_text(t.links[0].target), "HELP2");
    EXPECT_FALSE(t.has_next_page);
}

TEST_F(ReaderTest, PlaneTopicStoredBlockKeepsZeroBytesAndLiteralZeroRun) {
    ASSERT_EQ(load(kPlaneFile), LoadResult::kOk);
    EXPECT_EQ(header.layout, Layout::kPlane);
    ASSERT_EQ(index.size(), 1u);
    Topic t;
    ASSERT_EQ(file.read_topic(header.layout, index[0].offset, t), TopicResult::kOk);
    EXPECT_FALSE(t.fixed);
    EXPECT_EQ(t.link_code, 1);
    ASSERT_TRUE(t.has_next_page);
    EXPECT_EQ(name_text(t.next_page), "NEXT");
    const uint8_t chars[] = {'A', 0x00, 'B', 0x00};
    const uint8_t attrs[] = {0x1E, 0x00, 0x1E, 0x1E};
    const uint8_t flags[] = {0x00, 0x20, 0x20, 0x60};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t.ch(i), chars[i]) << i;
        EXPECT_EQ(t.attr(i), attrs[i]) << i;
        EXPECT_EQ(t.flags[static_cast<size_t>(i)], flags[i]) << i;
    }
}

TEST_F(ReaderTest, FileHeadersThatMakeTheFileUnusable) {
    struct Case {
        const char* what;
        Bytes bytes;
        LoadResult want;
    };
    const Case cases[] = {
        {"unknown tag MZ", {0x4D, 0x5A, 0x10, 0x00, 0x00, 0x00}, LoadResult::kUnknownTag},
        {"tag bytes swapped", {0x49, 0xDE, 0x10, 0x00, 0x00, 0x00}, LoadResult::kUnknownTag},
        {"five bytes", {0xDE, 0x49, 0x10, 0x00, 0x00}, LoadResult::kShortHeader},
        {"empty file", {}, LoadResult::kShortHeader},
        {"index offset 6", {0xDE, 0x49, 0x06, 0x00, 0x00, 0x00}, LoadResult::kBadIndexOffset},
        {"index offset 0", {0xE0, 0x49, 0x00, 0x00, 0x00, 0x00}, LoadResult::kBadIndexOffset},
        {"index offset 7, no index", {0xE0, 0x49, 0x07, 0x00, 0x00, 0x00}, LoadResult::kOk},
    };
    for (const Case& c : cases) {
        file.close();
        EXPECT_EQ(load(c.bytes), c.want) << c.what;
    }
}

TEST_F(ReaderTest, IndexOutOfOrderMakesATopicUnfindable) {
    // AAA, CCC, BBB: the search for BBB narrows to CCC and misses it.
    Bytes b = {0xDE, 0x49, 0x07, 0x00, 0x00, 0x00, 0x00};
    for (const char* n : {"AAA", "CCC", "BBB"}) {
        for (int i = 0; i < 8; ++i) b.push_back(i < 3 ? static_cast<unsigned char>(n[i]) : ' ');
        for (int i = 0; i < 4; ++i) b.push_back(0);
    }
    ASSERT_EQ(load(b), LoadResult::kOk);
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(name_text(index[2].name), "BBB");
    EXPECT_EQ(find_topic(index, make_name("BBB")), -1);
    EXPECT_EQ(find_topic(index, make_name("AAA")), 0);
    EXPECT_EQ(find_topic(index, make_name("CCC")), 1);
}

TEST_F(ReaderTest, BinarySearchFindsEveryNameOfASortedIndex) {
    std::vector<IndexEntry> sorted;
    const char* names[] = {"A", "B", "HELP1", "HELP2", "HELP3", "KEYS", "Z\xE9"};
    for (const char* n : names) sorted.push_back(IndexEntry{make_name(n), 0});
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(find_topic(sorted, make_name(names[i])), static_cast<int>(i));
    EXPECT_EQ(find_topic(sorted, make_name("HELP4")), -1);
    EXPECT_EQ(find_topic(sorted, make_name("0")), -1);
    EXPECT_EQ(find_topic({}, make_name("A")), -1);
    // Names are cut to 8, upper-cased and blank-padded before the search.
    EXPECT_EQ(find_topic(sorted, make_name("help1")), 2);
    EXPECT_EQ(make_name("keyboard-help"), make_name("KEYBOARD"));
}

// One change to the plane fixture that breaks the topic record.
TEST_F(ReaderTest, BrokenTopicsAreRefusedWhole) {
    struct Case {
        const char* what;
        size_t at;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"text block one byte short", kPlaneTopic, {0x08}},
        {"text block longer than 4002", kPlaneTopic, {0xA3, 0x0F}},
        {"window 0 rows", kPlaneTopic + 6, {0x00}},
        {"window 0 columns", kPlaneTopic + 7, {0x00}},
        {"window 81 columns", kPlaneTopic + 7, {81}},
        {"window 26 rows", kPlaneTopic + 6, {26}},
        {"window 3 wide: blocks expand to more", kPlaneTopic + 7, {0x03}},
        {"flag escape cut short", kPlaneTopic + 2, {0x06}},
        {"flag block one byte short", kPlaneTopic + 2, {0x07}},
        {"three link records that are not there", kPlaneTopic + 10, {0x04}},
    };
    for (const Case& c : cases) {
        Bytes b = kPlaneFile;
        for (size_t i = 0; i < c.bytes.size(); ++i) b[c.at + i] = c.bytes[i];
        file.close();
        ASSERT_EQ(load(b), LoadResult::kOk) << c.what;
        Topic t;
        EXPECT_EQ(file.read_topic(header.layout, 6, t), TopicResult::kBroken) << c.what;
    }
    // The file cut inside the topic record.
    Bytes cut(kPlaneFile.begin(), kPlaneFile.begin() + 30);
    file.close();
    open(cut);
    Topic t;
    EXPECT_EQ(file.read_topic(Layout::kPlane, 6, t), TopicResult::kBroken);
    EXPECT_EQ(file.read_topic(Layout::kPlane, 0xFFFFFFF0u, t), TopicResult::kBroken);
}

TEST_F(ReaderTest, LinksOutsideTheirWindowAreRefused) {
    struct Case {
        uint8_t row, col, length;
        TopicResult want;
    };
    const Case cases[] = {
        {0, 1, 2, TopicResult::kOk},      // columns 1-2 of 3
        {1, 1, 2, TopicResult::kOk},      // the last row
        {0, 0, 3, TopicResult::kOk},      // the whole row
        {2, 0, 1, TopicResult::kBroken},  // below the window
        {0, 2, 2, TopicResult::kBroken},  // past the right edge
        {0, 0, 0, TopicResult::kBroken},  // no cells
    };
    for (const Case& c : cases) {
        Bytes b = kCellPairFile;
        b[17] = c.row;
        b[18] = c.col;
        b[19] = c.length;
        file.close();
        ASSERT_EQ(load(b), LoadResult::kOk);
        Topic t;
        EXPECT_EQ(file.read_topic(header.layout, 6, t), c.want)
            << int(c.row) << "," << int(c.col) << "," << int(c.length);
    }
}

TEST(ExpandBlock, NeverWritesPastItsBuffer) {
    struct Case {
        const char* what;
        Layout layout;
        std::vector<uint8_t> in;
        size_t cap;
        bool ok;
        size_t produced;
    };
    const Case cases[] = {
        {"cell run of 255 into 8", Layout::kCellPair, {0xFF, 'a', 1, 255}, 8, false, 0},
        {"cell run exactly fits", Layout::kCellPair, {0xFF, 'a', 1, 4}, 8, true, 8},
        {"cell odd byte at the end", Layout::kCellPair, {'a', 1, 'b'}, 8, false, 2},
        {"cell escape cut", Layout::kCellPair, {0xFF, 'a', 1}, 8, false, 0},
        {"cell count 0", Layout::kCellPair, {0xFF, 'a', 1, 0}, 8, true, 0},
        {"plane run of 200 into 4", Layout::kPlane, {1, 0, 'x', 200}, 4, false, 0},
        {"plane stored too long", Layout::kPlane, {0, 1, 2, 3, 4, 5}, 4, false, 0},
        {"plane escape cut", Layout::kPlane, {1, 'a', 0, 'x'}, 4, false, 1},
        {"plane count 0", Layout::kPlane, {1, 0, 'x', 0, 'y'}, 4, true, 1},
        {"plane empty block", Layout::kPlane, {}, 4, true, 0},
        {"plane flag only", Layout::kPlane, {7}, 4, true, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.cap + 16, 0xEE);  // guard bytes after cap
        size_t produced = 99;
        EXPECT_EQ(expand_block(c.layout, c.in.data(), c.in.size(), out.data(), c.cap, produced), c.ok) << c.what;
        EXPECT_EQ(produced, c.produced) << c.what;
        for (size_t i = c.cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.what;
    }
}

TEST(BlockSizes, CellPairFlagBlockOfOddCellCountHasOnePadByte) {
    EXPECT_EQ(flag_bytes(Layout::kCellPair, 15), 16u);
    EXPECT_EQ(flag_bytes(Layout::kCellPair, 16), 16u);
    EXPECT_EQ(flag_bytes(Layout::kPlane, 15), 15u);
    EXPECT_EQ(text_bytes(2000), 4000u);
}

}  // namespace
}  // namespace vm::test
