// The help file format: a 6-byte file header, the topic records, then the
// topic index. All integers are little-endian.
//
// File header
//   offset  size  meaning
//   0       2     format tag: 49DE cell-pair layout, 49E0 plane layout
//   2       4     offset of the index (never below 7)
//
// Index: entries of 12 bytes to the end of the file, in ascending byte order
// of names; a tail shorter than an entry is ignored.
//   0       8     topic name: upper case, blank-padded
//   8       4     offset of the topic record
//
// Topic record: the topic header, its link records or page record, the text
// block, the flag block.
//   0       2     stored bytes of the text block
//   2       2     stored bytes of the flag block
//   4       2     unused (0)
//   6       1     window rows (1-25)
//   7       1     window columns (1-80); rows x columns at most 2000
//   8       1     bit 7: fixed position; bits 0-6: its top row (0 taken as 1)
//   9       1     left column of a fixed window (0 taken as 1)
//   10      1     link code: 0 none, 1 one page record, N: N - 1 link records
//
// Link record (14 bytes), positions from 0 at the window's top-left cell
//   0       1     row          3   1   highlight (with flag bit 0)
//   1       1     column       4   1   flags: own highlight, reverse, bright, blink
//   2       1     length (>0)  5   1   hot letter; blank: the first non-blank shown
//   6       8     target topic name
//
// Page record (10 bytes): 2 unused bytes, then the next page's name.
//
// Blocks are run-length compressed (run_length.h). Expanded, the text block
// holds each cell's character and attribute (cell pairs: character, attribute
// per cell; planes: all characters, then all attributes), the flag block one
// byte per cell, row-major; in the cell-pair layout a flag block of an odd
// number of cells carries one padding byte at its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm::help {

// The two layouts, selected by the format tag at offset 0.
enum class Layout : uint8_t { kCellPair, kPlane };

constexpr uint16_t kTagCellPair = 0x49DE;  // bytes DE 49
constexpr uint16_t kTagPlane = 0x49E0;     // bytes E0 49

// Sizes of the fixed records.
constexpr size_t kFileHeaderSize = 6;    // u16 tag, u32 index offset
constexpr uint32_t kMinIndexOffset = 7;  // the index never overlaps the header
constexpr size_t kNameSize = 8;          // topic names: upper case, blank-padded
constexpr size_t kIndexEntrySize = 12;   // name, u32 record offset
constexpr size_t kTopicHeaderSize = 11;
constexpr size_t kLinkRecordSize = 14;
constexpr size_t kPageRecordSize = 10;  // 2 unused bytes, next page's name

// Offsets in the file header.
namespace file_header {
constexpr size_t kTag = 0;
constexpr size_t kIndexOffset = 2;
}  // namespace file_header

// Offsets in an index entry.
namespace index_entry {
constexpr size_t kName = 0;
constexpr size_t kRecordOffset = 8;
}  // namespace index_entry

// Offsets in the topic header.
namespace topic_header {
constexpr size_t kTextLength = 0;
constexpr size_t kFlagLength = 2;
constexpr size_t kUnused = 4;
constexpr size_t kHeight = 6;
constexpr size_t kWidth = 7;
constexpr size_t kRow = 8;
constexpr size_t kCol = 9;
constexpr size_t kLinkCode = 10;
}  // namespace topic_header

// Offsets in a link record.
namespace link_record {
constexpr size_t kRow = 0;
constexpr size_t kCol = 1;
constexpr size_t kLength = 2;
constexpr size_t kHighlight = 3;
constexpr size_t kFlags = 4;
constexpr size_t kHot = 5;
constexpr size_t kTarget = 6;
}  // namespace link_record

// Offset of the name in a page record.
constexpr size_t kPageNameOffset = 2;

// Limits every topic must keep.
constexpr int kMaxCells = 2000;           // one 80 x 25 screen
constexpr size_t kMaxStoredBlock = 4002;  // bytes of one stored block
constexpr int kMaxLinks = 254;            // link records of one topic
constexpr int kMaxWindowRows = 25;
constexpr int kMaxWindowCols = 80;
// Entries of the index kept in memory; a larger index is treated as the
// index for which no memory can be found.
constexpr size_t kMaxIndexEntries = 65535;

// Topic header byte 8: bit 7 is the fixed position, bits 0-6 the top row.
constexpr uint8_t kFixedPositionBit = 0x80;
constexpr uint8_t kTopRowMask = 0x7F;
// Link count codes.
constexpr uint8_t kNoLinks = 0;
constexpr uint8_t kPageRecordCode = 1;

// Run-length schemes (run_length.h): the cell-pair scheme works in 2-byte
// units, the plane scheme in bytes after a flag byte.
constexpr size_t kCellPairUnit = 2;
constexpr uint8_t kCellPairEscape = 0xFF;   // FF, 2-byte unit, count
constexpr uint8_t kPlaneEscape = 0x00;      // 00, byte, count
constexpr uint8_t kPlaneStored = 0x00;      // plane block flag: rest stored as is
constexpr uint8_t kPlaneCompressed = 0x01;  // plane block flag: runs (so is any flag but 0)

// Flag block bits, cell-pair layout.
constexpr uint8_t kCellMonoReverse = 0x40;  // reverse on a monochrome display
// Flag block bits, plane layout.
constexpr uint8_t kPlaneMonoReverse = 0x02;  // reverse on a monochrome display
constexpr uint8_t kPlaneTransparent = 0x20;  // a blank shows the screen's character
constexpr uint8_t kPlaneOwnAttr = 0x40;      // with bit 5: keep the text block's attribute
constexpr uint8_t kDeriveReverse = 0x02;     // derived attribute: reverse the screen's
constexpr uint8_t kDeriveBright = 0x04;      // derived attribute: add 0x08
constexpr uint8_t kDeriveBlink = 0x08;       // derived attribute: add 0x80

// Link record flags.
constexpr uint8_t kLinkOwnHighlight = 0x01;  // byte 3 is the highlight
constexpr uint8_t kLinkReverse = 0x02;
constexpr uint8_t kLinkBright = 0x04;
constexpr uint8_t kLinkBlink = 0x08;

constexpr uint8_t kBrightBit = 0x08;
constexpr uint8_t kBlinkBit = 0x80;

using Name = std::array<uint8_t, kNameSize>;

// Cut to 8 characters, a-z upper-cased, blank-padded.
Name make_name(std::string_view s);
// The name without its trailing blanks.
std::string name_text(const Name& n);
// Byte-by-byte comparison as unsigned values.
int compare_names(const Name& a, const Name& b);

struct IndexEntry {
    Name name{};
    uint32_t offset = 0;
};

struct FileHeader {
    Layout layout = Layout::kCellPair;
    uint32_t index_offset = 0;
};

enum class LoadResult { kOk, kShortHeader, kUnknownTag, kBadIndexOffset, kNoMemory };

// The file header from its first n bytes.
LoadResult parse_header(const uint8_t* p, size_t n, FileHeader& out);
// The entries in n bytes of index; a tail shorter than an entry is ignored.
// Returns false when the index would hold more than kMaxIndexEntries.
bool parse_index(const uint8_t* p, size_t n, std::vector<IndexEntry>& out);
// Binary search over the index (which must be in ascending order of names):
// the position of the entry with this name, or -1.
int find_topic(const std::vector<IndexEntry>& index, const Name& name);

struct TopicHeader {
    uint16_t text_length = 0;  // stored bytes
    uint16_t flag_length = 0;
    uint16_t unused = 0;
    uint8_t height = 0;
    uint8_t width = 0;
    uint8_t row_byte = 0;  // fixed bit and top row
    uint8_t col = 0;
    uint8_t link_code = 0;  // 0 none, 1 page record, N: N - 1 link records
};
TopicHeader parse_topic_header(const uint8_t* p);  // kTopicHeaderSize bytes
void put_topic_header(uint8_t* p, const TopicHeader& h);

struct LinkRecord {
    uint8_t row = 0;  // from 0 at the window's top row
    uint8_t col = 0;  // from 0 at the window's left column
    uint8_t length = 0;
    uint8_t highlight = 0;  // used with kLinkOwnHighlight
    uint8_t flags = 0;
    uint8_t hot = ' ';  // blank: the first non-blank character shown
    Name target{};
};
LinkRecord parse_link(const uint8_t* p);  // kLinkRecordSize bytes
void put_link(uint8_t* p, const LinkRecord& l);

// The next page's name in a page record (kPageRecordSize bytes); putting it
// clears the unused bytes.
Name parse_page_record(const uint8_t* p);
void put_page_record(uint8_t* p, const Name& next);

// Bytes each block must expand to for a window of `cells` cells. The
// cell-pair scheme writes 2-byte units, so its flag block of an odd number of
// cells carries one padding byte at the end.
size_t text_bytes(int cells);
size_t flag_bytes(Layout layout, int cells);

// One topic, read and expanded.
struct Topic {
    Name name{};
    Layout layout = Layout::kCellPair;
    int height = 0;
    int width = 0;
    bool fixed = false;
    int top = 1;  // fixed position (0 taken as 1)
    int left = 1;
    uint8_t link_code = 0;
    std::vector<LinkRecord> links;  // link code 2 or more
    bool has_next_page = false;     // link code 1
    Name next_page{};
    // Cell-pair: character, attribute per cell. Plane: all characters, then
    // all attributes. Both: W x H cells, row-major.
    std::vector<uint8_t> text;
    std::vector<uint8_t> flags;  // one byte per cell

    int cells() const { return height * width; }
    uint8_t ch(int i) const { return layout == Layout::kCellPair ? text[2 * i] : text[i]; }
    uint8_t attr(int i) const { return layout == Layout::kCellPair ? text[2 * i + 1] : text[cells() + i]; }
    // Sets cell i in a text of text_bytes(cells()) bytes.
    void set_cell(int i, uint8_t c, uint8_t a) {
        if (layout == Layout::kCellPair) {
            text[2 * i] = c;
            text[2 * i + 1] = a;
        } else {
            text[i] = c;
            text[cells() + i] = a;
        }
    }
};

enum class TopicResult { kOk, kBroken };

// Checks a topic header against the limits; fills the window fields of out.
TopicResult check_topic_header(const TopicHeader& h, Topic& out);
// Checks one link record against the window it belongs to.
bool link_fits(const LinkRecord& l, int height, int width);

}  // namespace vm::help
