// The help compiler: sources in both layouts read back by the reader, its
// messages for bad sources, and the listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tools/helpc/helpc.h"
#include "help/help_file.h"
#include "support/platform/temp_dir.h"

namespace vm::test {
namespace {

using namespace help;

// Has no layout line, so the layout passed to the compiler decides. Directives may be indented, as
// in the second topic, while blanks at the start of a text line become cells. The name first is in
// lower case here and reads back as FIRST.
const char* const kSource =
    "# two topics\n"
    "topic first\n"
    "size 12 4\n"
    "colour 1E\n"
    "frame 1F Hi\n"
    "highlight bright blink\n"
    "text\n"
    " {4F:red} \\{x\\}\n"
    " [[SECOND|go &Next]]\n"
    "end\n"
    "\n"
    "topic SECOND\n"
    "  size 5 2\n"
    "  at 3 70\n"
    "  next first\n"
    "  text\n"
    "ab\xE2\x95\x90\n"  // U+2550 is 0xCD
    "end\n";

struct ReadBack {
    FileHeader header;
    std::vector<IndexEntry> index;
    std::vector<Topic> topics;  // in index order
};

// Writes the compiled bytes to X.HLP and loads them with the help reader. The checks are EXPECT
// because gtest's ASSERT macros only work in functions that return void. After a failure the
// result may be short, so callers assert the sizes before they index into it.
ReadBack read_back(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    ReadBack r;
    write_file(dir.file("X.HLP"), std::vector<unsigned char>(bytes.begin(), bytes.end()));
    HelpFile f;
    EXPECT_EQ(f.open(dir.file("X.HLP")), 0);
    EXPECT_EQ(f.load(r.header, r.index), LoadResult::kOk);
    for (const IndexEntry& e : r.index) {
        Topic t;
        EXPECT_EQ(f.read_topic(r.header.layout, e.offset, t), TopicResult::kOk) << name_text(e.name);
        // Pushed even when the reading failed, which keeps topics[i] paired with index[i].
        r.topics.push_back(t);
    }
    return r;
}

TEST(Compiler, SourceInBothLayoutsReadsBackCellForCell) {
    platform::set_files(nullptr);
    TempDir dir;
    // Both layouts must give the same cells; only the header tells them apart. Cells are numbered
    // row by row from 0, so with a width of 12 row 1 starts at cell 12 and row 2 at cell 24.
    for (Layout layout : {Layout::kCellPair, Layout::kPlane}) {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(helpc::compile_help(kSource, "src", layout, bytes, error)) << error;
        const ReadBack r = read_back(dir, bytes);
        EXPECT_EQ(r.header.layout, layout);
        ASSERT_EQ(r.index.size(), 2u);
        EXPECT_EQ(name_text(r.index[0].name), "FIRST");  // sorted: FIRST < SECOND
        const Topic& a = r.topics[0];
        EXPECT_EQ(a.width, 12);
        EXPECT_EQ(a.height, 4);
        EXPECT_FALSE(a.fixed);
        EXPECT_EQ(a.ch(0), 0xC9);
        EXPECT_EQ(a.attr(0), 0x1F);
        EXPECT_EQ(a.ch(11), 0xBB);
        // With its two blanks the title takes 4 of the 12 cells, which leaves 4 on each side: the
        // blank is at 4 and H at 5.
        EXPECT_EQ(a.ch(5), 'H');   // " Hi " centred in the top edge
        EXPECT_EQ(a.ch(13), ' ');  // row 1: " red {x}" inside the frame
        EXPECT_EQ(a.ch(14), 'r');
        EXPECT_EQ(a.attr(14), 0x4F);
        // Cell 17 is the blank after the colour span, where the topic's own colour 1E holds again.
        // The escaped braces follow as plain characters at 18 and 20.
        EXPECT_EQ(a.attr(17), 0x1E);
        EXPECT_EQ(a.ch(18), '{');
        EXPECT_EQ(a.ch(20), '}');
        ASSERT_EQ(a.links.size(), 1u);
        // Link positions count from 0 and include the frame: the second text line is row 2, and
        // its leading blank puts the link at column 2. The & marks the hot letter and takes no
        // cell, which is why the length is 7.
        EXPECT_EQ(a.links[0].row, 2);
        EXPECT_EQ(a.links[0].col, 2);
        EXPECT_EQ(a.links[0].length, 7);  // "go Next"
        EXPECT_EQ(a.links[0].hot, 'N');
        EXPECT_EQ(a.links[0].flags, kLinkBright | kLinkBlink);
        EXPECT_EQ(name_text(a.links[0].target), "SECOND");
        EXPECT_EQ(a.ch(2 * 12 + 2), 'g');

        const Topic& b = r.topics[1];
        // The at line is what makes this window fixed. The topic has no colour line, so its cells
        // take 07, and its second row, for which the source has no text, is filled with blanks.
        EXPECT_TRUE(b.fixed);
        EXPECT_EQ(b.top, 3);
        EXPECT_EQ(b.left, 70);
        EXPECT_TRUE(b.has_next_page);
        EXPECT_EQ(name_text(b.next_page), "FIRST");
        EXPECT_EQ(b.ch(2), 0xCD);
        EXPECT_EQ(b.ch(5), ' ');
        EXPECT_EQ(b.attr(0), 0x07);
    }
}

TEST(Compiler, SeeThroughCellsAndShadowInThePlaneLayout) {
    platform::set_files(nullptr);
    TempDir dir;
    const std::string src =
        "layout plane\n"
        "topic T\nsize 4 2\nshadow\ntext\n~{2F:~}x\nend\n";
    std::vector<uint8_t> bytes;
    std::string error;
    // With nullopt the layout line of the source decides.
    ASSERT_TRUE(helpc::compile_help(src, "src", std::nullopt, bytes, error)) << error;
    const ReadBack r = read_back(dir, bytes);
    ASSERT_EQ(r.topics.size(), 1u);
    const Topic& t = r.topics[0];
    ASSERT_EQ(t.width, 5);  // the shadow adds a column and a row
    ASSERT_EQ(t.height, 3);
    // A bare ~ is only see-through; the ~ inside the colour span also carries its own attribute
    // 2F. The x is an ordinary cell without flags.
    EXPECT_EQ(t.flags[0], kPlaneTransparent);
    EXPECT_EQ(t.flags[1], kPlaneTransparent | kPlaneOwnAttr);
    EXPECT_EQ(t.attr(1), 0x2F);
    EXPECT_EQ(t.flags[2], 0);
    EXPECT_EQ(t.ch(2), 'x');
    // With a width of 5, cell 4 is the end of row 0, cell 9 the end of row 1, and cells 10 and 11
    // are the first two of row 2. The shadow lies one row down and one column right of the 4 x 2
    // window, so cells 4 and 10 stay clear.
    EXPECT_EQ(t.flags[4], kPlaneTransparent);                  // top of the shadow column: clear
    EXPECT_EQ(t.flags[9], kPlaneTransparent | kPlaneOwnAttr);  // the shadow: dark grey
    EXPECT_EQ(t.attr(9), 0x08);
    EXPECT_EQ(t.flags[10], kPlaneTransparent);  // left end of the bottom row
    EXPECT_EQ(t.flags[11], kPlaneTransparent | kPlaneOwnAttr);

    // The same source with the cell layout forced is refused at the line.
    EXPECT_FALSE(helpc::compile_help(src, "src", Layout::kCellPair, bytes, error));
    EXPECT_EQ(error, "src:4: a shadow needs the plane layout");
}

TEST(Compiler, BadSourcesAreRefusedWithTheirLine) {
    struct Case {
        const char* src;
        const char* error;
    };
    const Case cases[] = {
        {"", "s:1: no topic in the source"},
        {"size 3 3\n", "s:1: \"size\" before the first topic line"},
        {"topic A\ntext\nx\n", "s:3: the text block of topic A is not closed by end"},
        {"topic A\nsise 3 3\n",
         "s:2: unknown line \"sise\": expected topic, size, at, colour, frame, shadow, highlight, next, text or "
         "layout"},
        {"topic A\n", "s:1: topic A has no size line"},
        {"topic A\nsize 81 2\n", "s:2: size needs the window's columns (1 to 80) and rows (1 to 25)"},
        {"topic A\nsize 3 1\ntext\nabcd\nend\n", "s:4: the text is wider than the 3 columns the window has for it"},
        {"topic A\nsize 3 1\ntext\na\nb\nend\n", "s:5: more text lines than the 1 rows the window has for them"},
        {"topic A\nsize 3 1\ntopic a\n", "s:3: topic A is defined twice"},
        {"topic TOOLONGNAME\n", "s:1: topic needs a name of 1 to 8 characters"},
        {"topic A\nsize 9 1\ntext\n[[B|x]]\nend\n", "s:4: link to B, which is no topic"},
        {"topic A\nsize 9 1\nnext C\n", "s:3: next page C is no topic"},
        {"topic A\nsize 9 1\nnext A\ntext\n[[A|x]]\nend\n",
         "s:3: topic A has links, so it cannot also have a next page"},
        {"topic A\nsize 9 1\ntext\n[[A|x\nend\n", "s:4: a link is not closed with ]]"},
        {"topic A\nsize 9 1\ntext\n[[A|]]\nend\n", "s:4: a link needs some text to show"},
        {"topic A\nsize 9 1\ntext\n[[A|&a&b]]\nend\n", "s:4: a link has one hot letter"},
        {"topic A\nsize 9 1\ntext\n{4F:x\nend\n", "s:4: a colour span is not closed with } on its line"},
        {"topic A\nsize 9 1\ntext\n{G1:x}\nend\n",
         "s:4: a colour span starts with {HH: (an attribute in hex, such as {1F:); write \\{ for the character"},
        {"topic A\nsize 9 1\ntext\nx}\nend\n", "s:4: a } without a colour span: write \\} for the character"},
        {"topic A\nsize 9 1\ntext\n~\nend\n",
         "s:4: ~ (see-through) needs the plane layout; write \\~ for the character"},
        {"topic A\nsize 9 1\ntext\n\xE2\x82\xAC\nend\n", "s:4: character U+20AC has no code page 437 form"},
        {"topic A\nsize 9 1\ntext\n\xC3\nend\n", "s:4: the line is not UTF-8 text"},
        {"topic A\nsize 10 5\nat 22 1\n",
         "s:1: topic A: the window at row 22, column 1 does not fit the 80 x 25 screen"},
        {"topic A\nsize 10 5\nhighlight loud\n",
         "s:3: highlight needs reverse, bright, blink or one attribute in hex, not \"loud\""},
        {"topic A\nsize 9 1\ntext\nend\ntext\n", "s:5: topic A has a second text block"},
        {"topic A\nsize 9 1\nend\n", "s:3: end without text"},
        {"topic A\nlayout plane\n", "s:2: the layout line must come before the first topic"},
        {"topic A\nsize 9 2\nframe 1F A much too long title\n", "s:3: the title is wider than the frame"},
    };
    // With nullopt and no layout line the cell layout applies, which is why the ~ case is refused.
    // The whole message is compared, so new wording in the compiler needs the same change in the
    // table.
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(helpc::compile_help(c.src, "s", std::nullopt, out, error)) << c.src;
        EXPECT_EQ(error, c.error) << c.src;
    }
}

TEST(Compiler, TooManyColourChangesOverflowTheBlockLimit) {
    // Alternating 0xFF units cost 4 bytes each in the cell-pair scheme.
    std::string src = "topic A\nsize 80 25\ntext\n";
    // Each inner turn adds two cells of different attributes, so 40 turns fill the 80 columns and
    // no two neighbours are alike. The window has 2000 cells, which at 4 bytes each make 8000,
    // well over the limit of 4002.
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 40; ++c) src += "{1E:\xC2\xA0}{1F:\xC2\xA0}";  // U+00A0 is 0xFF
        src += "\n";
    }
    src += "end\n";
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(helpc::compile_help(src, "s", std::nullopt, out, error));
    EXPECT_EQ(error, "s:1: topic A: a block takes more than 4002 bytes compressed; use fewer changes of colour");
    // The plane layout stores it as it is, within the limit.
    EXPECT_TRUE(helpc::compile_help(src, "s", Layout::kPlane, out, error)) << error;
}

TEST(Compiler, DumpListsTopicsWindowsAndLinks) {
    platform::set_files(nullptr);
    TempDir dir;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(helpc::compile_help(kSource, "src", Layout::kCellPair, bytes, error)) << error;
    write_file(dir.file("X.HLP"), std::vector<unsigned char>(bytes.begin(), bytes.end()));
    std::string text;
    ASSERT_TRUE(helpc::dump_help_file(dir.file("X.HLP"), text, error)) << error;
    EXPECT_NE(text.find("layout cell (cell pairs, tag 49DE)"), std::string::npos) << text;
    EXPECT_NE(text.find("topic FIRST at offset 6\n  window 12 x 4, beside the field\n"), std::string::npos) << text;
    // The listing counts a link's row and column from 1, Topic::links from 0: the link read back
    // at row 2, column 2 is listed as row 3, column 3.
    EXPECT_NE(text.find("link 1: row 3 column 3 length 7 hot 'N' -> SECOND (highlight bright blink)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("window 5 x 2, fixed at row 3 column 70\n  next page FIRST\n  |ab═  |\n"), std::string::npos)
        << text;

    // An index out of order is reported, a file that is none is refused.
    std::vector<unsigned char> swapped(bytes.begin(), bytes.end());
    // The index is the end of the file, here two entries of 12 bytes each. Exchanging them puts
    // SECOND before FIRST.
    const size_t index = swapped.size() - 24;
    std::swap_ranges(swapped.begin() + static_cast<long>(index), swapped.begin() + static_cast<long>(index) + 12,
                     swapped.begin() + static_cast<long>(index) + 12);
    write_file(dir.file("X.HLP"), swapped);
    // Cleared so that what is found below can only come from this dump. A wrong order is a finding
    // in the listing, not a failure, so the call still returns true.
    text.clear();
    ASSERT_TRUE(helpc::dump_help_file(dir.file("X.HLP"), text, error));
    EXPECT_NE(text.find("cannot be found: the index is not in ascending order"), std::string::npos) << text;
    write_file(dir.file("X.HLP"), {'P', 'K', 3, 4, 0, 0, 0});
    EXPECT_FALSE(helpc::dump_help_file(dir.file("X.HLP"), text, error));
    EXPECT_NE(error.find("not a help file"), std::string::npos);
}

}  // namespace
}  // namespace vm::test
