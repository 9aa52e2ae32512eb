// The help file writer and the run-length compression: what the writer
// builds reads back through the reader topic for topic, in both layouts; the
// compression expands back exactly; topics the reader would refuse are
// refused, and nothing of them is written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "help/help_file.h"
#include "help/help_writer.h"
#include "help/run_length.h"
#include "support/platform/temp_dir.h"

namespace vm::test {
namespace {

using namespace help;

// A window of height x width cells: its first 60 cells from the position,
// with escape bytes (FF, 00) among them, then blanks that make runs.
Topic make_topic(Layout layout, const std::string& name, int height, int width) {
    Topic t;
    t.name = make_name(name);
    t.layout = layout;
    t.height = height;
    t.width = width;
    t.text.assign(text_bytes(t.cells()), 0);
    t.flags.assign(static_cast<size_t>(t.cells()), 0);
    for (int i = 0; i < t.cells(); ++i) {
        const bool busy = i < 60;
        const uint8_t ch = !busy ? ' ' : i % 7 == 0 ? 0xFF : i % 5 == 0 ? 0x00 : static_cast<uint8_t>('a' + i % 26);
        t.set_cell(i, ch, busy && i % 3 == 0 ? 0x1E : 0x07);
        t.flags[static_cast<size_t>(i)] = !busy ? 0 : i % 4 == 0 ? kPlaneTransparent : i % 11 == 0 ? 0xFF : 0;
    }
    return t;
}

LinkRecord make_link(uint8_t row, uint8_t col, uint8_t length, const std::string& target) {
    LinkRecord l;
    l.row = row;
    l.col = col;
    l.length = length;
    l.highlight = 0x4F;
    l.flags = kLinkOwnHighlight;
    l.hot = 'G';
    l.target = make_name(target);
    return l;
}

// Everything a topic record holds (its name is in the index).
void expect_same_topic(const Topic& got, const Topic& want) {
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.fixed, want.fixed);
    if (want.fixed) {
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.left, want.left);
    }
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.has_next_page, want.has_next_page);
    if (want.has_next_page) {
        EXPECT_EQ(got.next_page, want.next_page);
    }
    ASSERT_EQ(got.links.size(), want.links.size());
    for (size_t k = 0; k < want.links.size(); ++k) {
        const LinkRecord& a = got.links[k];
        const LinkRecord& b = want.links[k];
        EXPECT_TRUE(a.row == b.row && a.col == b.col && a.length == b.length && a.highlight == b.highlight &&
                    a.flags == b.flags && a.hot == b.hot && a.target == b.target)
            << "link " << k;
    }
}

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override { platform::set_files(nullptr); }
    TempDir dir;
};

TEST_F(WriterTest, TopicsReadBackExactlyInBothLayouts) {
    for (Layout layout : {Layout::kCellPair, Layout::kPlane}) {
        std::vector<Topic> topics;
        topics.push_back(make_topic(layout, "ZETA", 3, 5));  // 15 cells: the cell-pair padding byte
        topics.back().links = {make_link(0, 0, 5, "ALPHA"), make_link(2, 1, 3, "RETURN")};
        topics.push_back(make_topic(layout, "alpha", 25, 80));  // a whole screen
        topics.back().fixed = true;
        topics.back().top = 1;
        topics.back().left = 1;
        topics.push_back(make_topic(layout, "MIDDLE", 1, 1));
        topics.back().fixed = true;
        topics.back().top = 20;
        topics.back().left = 79;
        topics.back().has_next_page = true;
        topics.back().next_page = make_name("ZETA");

        HelpFileWriter writer(layout);
        for (const Topic& t : topics) ASSERT_EQ(writer.add_topic(t), WriteResult::kOk);
        const std::vector<uint8_t> bytes = writer.finish();
        write_file(dir.file("X.HLP"), std::vector<unsigned char>(bytes.begin(), bytes.end()));

        HelpFile file;
        ASSERT_EQ(file.open(dir.file("X.HLP")), 0);
        FileHeader header;
        std::vector<IndexEntry> index;
        ASSERT_EQ(file.load(header, index), LoadResult::kOk);
        EXPECT_EQ(header.layout, layout);
        ASSERT_EQ(index.size(), 3u);
        EXPECT_EQ(name_text(index[0].name), "ALPHA");  // the index in ascending order
        EXPECT_EQ(name_text(index[1].name), "MIDDLE");
        EXPECT_EQ(name_text(index[2].name), "ZETA");
        EXPECT_EQ(index[2].offset, kFileHeaderSize);  // the records in the order added
        for (const Topic& want : topics) {
            const int at = find_topic(index, want.name);
            ASSERT_GE(at, 0) << name_text(want.name);
            Topic got;
            ASSERT_EQ(file.read_topic(layout, index[static_cast<size_t>(at)].offset, got), TopicResult::kOk);
            SCOPED_TRACE(name_text(want.name));
            expect_same_topic(got, want);
        }
    }
}

// One 1 x 1 plane topic: the text block compresses (flag 01), the flag block
// is shorter stored as it is (flag 00).
TEST_F(WriterTest, BytesOfASmallPlaneFile) {
    HelpFileWriter empty(Layout::kCellPair);
    EXPECT_EQ(empty.finish(), (std::vector<uint8_t>{0xDE, 0x49, 0x06, 0x00, 0x00, 0x00}));

    Topic t;
    t.name = make_name("A");
    t.layout = Layout::kPlane;
    t.height = t.width = 1;
    t.text = {'A', 0x07};
    t.flags = {0x00};
    HelpFileWriter writer(Layout::kPlane);
    ASSERT_EQ(writer.add_topic(t), WriteResult::kOk);
    const std::vector<uint8_t> want = {
        0xE0, 0x49, 0x16, 0x00, 0x00, 0x00,                                      // tag, index at 22
        0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,        // topic header
        0x01, 'A',  0x07,                                                        // text block: runs
        0x00, 0x00,                                                              // flag block: stored
        'A',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  0x06, 0x00, 0x00, 0x00,  // index
    };
    EXPECT_EQ(writer.finish(), want);

    // With a next page: link code 1 and the page record, unused bytes 0.
    t.has_next_page = true;
    t.next_page = make_name("next");
    HelpFileWriter paged(Layout::kPlane);
    ASSERT_EQ(paged.add_topic(t), WriteResult::kOk);
    const std::vector<uint8_t> bytes = paged.finish();
    ASSERT_GE(bytes.size(), 27u);
    EXPECT_EQ(bytes[6 + topic_header::kLinkCode], kPageRecordCode);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 17, bytes.begin() + 27),
              (std::vector<uint8_t>{0x00, 0x00, 'N', 'E', 'X', 'T', ' ', ' ', ' ', ' '}));
}

TEST_F(WriterTest, TopicsTheReaderWouldRefuseAreNotWritten) {
    struct Case {
        const char* what;
        std::function<void(Topic&)> spoil;
    };
    const Case cases[] = {
        {"the other layout", [](Topic& t) { t.layout = Layout::kPlane; }},
        {"no rows",
         [](Topic& t) {
             t.height = 0;
             t.text.clear();
             t.flags.clear();
         }},
        {"26 rows", [](Topic& t) { t = make_topic(Layout::kCellPair, "T", 26, 2); }},
        {"81 columns", [](Topic& t) { t = make_topic(Layout::kCellPair, "T", 1, 81); }},
        {"a text short of its window", [](Topic& t) { t.text.pop_back(); }},
        {"a flag byte too many", [](Topic& t) { t.flags.push_back(0); }},
        {"a fixed row beyond its 7 bits",
         [](Topic& t) {
             t.fixed = true;
             t.top = 128;
         }},
        {"links and a next page", [](Topic& t) { t.has_next_page = true; }},
        {"255 links", [](Topic& t) { t.links.assign(255, make_link(0, 0, 1, "T")); }},
        {"a link of length 0", [](Topic& t) { t.links[0].length = 0; }},
        {"a link past the right edge", [](Topic& t) { t.links[0] = make_link(0, 8, 3, "T"); }},
        {"a link below the window", [](Topic& t) { t.links[0] = make_link(3, 0, 1, "T"); }},
    };
    for (const Case& c : cases) {
        Topic t = make_topic(Layout::kCellPair, "T", 3, 10);
        t.links = {make_link(2, 0, 10, "T")};
        HelpFileWriter writer(Layout::kCellPair);
        ASSERT_EQ(writer.add_topic(t), WriteResult::kOk) << c.what;
        const std::vector<uint8_t> before = writer.finish();
        c.spoil(t);
        EXPECT_EQ(writer.add_topic(t), WriteResult::kBrokenTopic) << c.what;
        EXPECT_EQ(writer.finish(), before) << c.what;
    }
    // 254 links is the most a record can hold.
    Topic t = make_topic(Layout::kCellPair, "T", 3, 10);
    t.links.assign(254, make_link(0, 0, 1, "T"));
    HelpFileWriter writer(Layout::kCellPair);
    EXPECT_EQ(writer.add_topic(t), WriteResult::kOk);
}

TEST_F(WriterTest, ABlockOverItsLimitIsRefused) {
    // Alternating units that start with the escape cost 4 bytes a cell.
    Topic t = make_topic(Layout::kCellPair, "T", 25, 80);
    for (int i = 0; i < t.cells(); ++i) t.set_cell(i, 0xFF, i % 2 ? 0x1E : 0x1F);
    HelpFileWriter writer(Layout::kCellPair);
    EXPECT_EQ(writer.add_topic(t), WriteResult::kBlockTooLarge);
    EXPECT_EQ(writer.finish().size(), kFileHeaderSize);
    // Under the plane scheme the same window is stored within the limit.
    Topic p = make_topic(Layout::kPlane, "T", 25, 80);
    for (int i = 0; i < p.cells(); ++i) p.set_cell(i, 0xFF, i % 2 ? 0x1E : 0x1F);
    HelpFileWriter plane(Layout::kPlane);
    EXPECT_EQ(plane.add_topic(p), WriteResult::kOk);
}

TEST(RunLength, CompressionExpandsBackExactly) {
    std::vector<std::vector<uint8_t>> blocks;
    blocks.push_back({});
    blocks.push_back(std::vector<uint8_t>(4000, ' '));
    blocks.push_back(std::vector<uint8_t>(4000, 0xFF));
    blocks.push_back(std::vector<uint8_t>(4000, 0x00));
    std::vector<uint8_t> mixed;
    uint32_t seed = 12345;
    for (int i = 0; i < 4000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint8_t choices[] = {0x00, 0xFF, ' ', 'a', static_cast<uint8_t>(seed >> 24)};
        mixed.push_back(choices[(seed >> 16) % 5]);
    }
    blocks.push_back(mixed);
    blocks.push_back({0xFF, 0x1E, 0xFF, 0x1E, 'a', 'b', 'a', 'b', 'a', 'b', 0x00, 0x00});
    for (Layout layout : {Layout::kCellPair, Layout::kPlane}) {
        for (size_t k = 0; k < blocks.size(); ++k) {
            const std::vector<uint8_t> packed = compress_block(layout, blocks[k]);
            std::vector<uint8_t> out(blocks[k].size());
            size_t produced = 0;
            ASSERT_TRUE(expand_block(layout, packed.data(), packed.size(), out.data(), out.size(), produced)) << k;
            EXPECT_EQ(produced, blocks[k].size()) << k;
            EXPECT_EQ(out, blocks[k]) << k;
        }
    }
    // Runs make a blank window small.
    EXPECT_LE(compress_block(Layout::kCellPair, blocks[1]).size(), 64u);
    EXPECT_LE(compress_block(Layout::kPlane, blocks[3]).size(), 64u);
    // A run longer than a count byte holds is cut into runs of 255.
    EXPECT_EQ(compress_block(Layout::kPlane, std::vector<uint8_t>(300, 'x')),
              (std::vector<uint8_t>{kPlaneCompressed, 0x00, 'x', 255, 0x00, 'x', 45}));
    // Bytes without runs are stored as they are when runs would be longer.
    EXPECT_EQ(compress_block(Layout::kPlane, {0x00, 'a', 0x00}), (std::vector<uint8_t>{kPlaneStored, 0x00, 'a', 0x00}));
}

}  // namespace
}  // namespace vm::test
