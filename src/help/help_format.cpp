/*
 * Converts the help file's fixed records between raw bytes and structs, and holds the rules their
 * values must meet. The parse functions read at fixed offsets and, apart from the file header and
 * the index, take no length, so the caller must supply a whole record. Topic headers and links
 * come out as stored; check_topic_header and link_fits judge them afterwards. Index lookup relies
 * on names being compared as padded, upper-case bytes, so a typed name goes through make_name
 * before find_topic.
 */
#include "help/help_format.h"

#include <algorithm>

#include "platform/le.h"

namespace vm::help {

using platform::get16;
using platform::get32;
using platform::put16;

namespace {

Name read_name(const uint8_t* p) {
    Name n;
    std::copy(p, p + kNameSize, n.begin());
    return n;
}

}  // namespace

Name make_name(std::string_view s) {
    Name n;
    n.fill(' ');
    for (size_t i = 0; i < kNameSize && i < s.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        // Only ASCII a-z is folded, whatever the locale; bytes above 0x7F stay as they are.
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        n[i] = c;
    }
    return n;
}

std::string name_text(const Name& n) {
    std::string s(n.begin(), n.end());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int compare_names(const Name& a, const Name& b) {
    for (size_t i = 0; i < kNameSize; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

LoadResult parse_header(const uint8_t* p, size_t n, FileHeader& out) {
    if (n < kFileHeaderSize) return LoadResult::kShortHeader;
    const uint16_t tag = get16(p + file_header::kTag);
    if (tag == kTagCellPair) {
        out.layout = Layout::kCellPair;
    } else if (tag == kTagPlane) {
        out.layout = Layout::kPlane;
    } else {
        return LoadResult::kUnknownTag;
    }
    // The layout is already set in out when the offset is refused, so out counts only with kOk.
    out.index_offset = get32(p + file_header::kIndexOffset);
    if (out.index_offset < kMinIndexOffset) return LoadResult::kBadIndexOffset;
    return LoadResult::kOk;
}

bool parse_index(const uint8_t* p, size_t n, std::vector<IndexEntry>& out) {
    // The unsigned n - i cannot wrap, because i advances only when a full entry remains. With n =
    // 30, entries are read at 0 and 12 and the last 6 bytes are left.
    for (size_t i = 0; n - i >= kIndexEntrySize; i += kIndexEntrySize) {
        // Entries are appended without clearing out, so those already there count towards the
        // limit, and a refusal leaves the ones read so far.
        if (out.size() >= kMaxIndexEntries) return false;
        out.push_back(IndexEntry{read_name(p + i + index_entry::kName), get32(p + i + index_entry::kRecordOffset)});
    }
    return true;
}

// Positions 1..n as the search is laid down: the lower bound of the name,
// then one comparison for equality.
int find_topic(const std::vector<IndexEntry>& index, const Name& name) {
    // Without this, the final comparison would read index[0] of an empty vector.
    if (index.empty()) return -1;
    size_t low = 1;
    size_t high = index.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        // Equality keeps middle in the range, so among duplicate names the first is found. With
        // names A, C, E and a search for C: middle 2 matches, high becomes 2, middle 1 is too low,
        // low becomes 2, and the result is position 1.
        if (compare_names(name, index[middle - 1].name) <= 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    // A name above every entry ends with low at the last one, so this comparison is what turns a
    // miss into -1.
    return compare_names(name, index[low - 1].name) == 0 ? static_cast<int>(low - 1) : -1;
}

TopicHeader parse_topic_header(const uint8_t* p) {
    TopicHeader h;
    h.text_length = get16(p + topic_header::kTextLength);
    h.flag_length = get16(p + topic_header::kFlagLength);
    h.unused = get16(p + topic_header::kUnused);
    h.height = p[topic_header::kHeight];
    h.width = p[topic_header::kWidth];
    h.row_byte = p[topic_header::kRow];
    h.col = p[topic_header::kCol];
    h.link_code = p[topic_header::kLinkCode];
    return h;
}

void put_topic_header(uint8_t* p, const TopicHeader& h) {
    put16(p + topic_header::kTextLength, h.text_length);
    put16(p + topic_header::kFlagLength, h.flag_length);
    put16(p + topic_header::kUnused, h.unused);
    p[topic_header::kHeight] = h.height;
    p[topic_header::kWidth] = h.width;
    p[topic_header::kRow] = h.row_byte;
    p[topic_header::kCol] = h.col;
    p[topic_header::kLinkCode] = h.link_code;
}

LinkRecord parse_link(const uint8_t* p) {
    LinkRecord l;
    l.row = p[link_record::kRow];
    l.col = p[link_record::kCol];
    l.length = p[link_record::kLength];
    l.highlight = p[link_record::kHighlight];
    l.flags = p[link_record::kFlags];
    l.hot = p[link_record::kHot];
    l.target = read_name(p + link_record::kTarget);
    return l;
}

void put_link(uint8_t* p, const LinkRecord& l) {
    p[link_record::kRow] = l.row;
    p[link_record::kCol] = l.col;
    p[link_record::kLength] = l.length;
    p[link_record::kHighlight] = l.highlight;
    p[link_record::kFlags] = l.flags;
    p[link_record::kHot] = l.hot;
    std::copy(l.target.begin(), l.target.end(), p + link_record::kTarget);
}

Name parse_page_record(const uint8_t* p) { return read_name(p + kPageNameOffset); }

void put_page_record(uint8_t* p, const Name& next) {
    std::fill(p, p + kPageNameOffset, 0);
    std::copy(next.begin(), next.end(), p + kPageNameOffset);
}

size_t text_bytes(int cells) { return 2 * static_cast<size_t>(cells); }

size_t flag_bytes(Layout layout, int cells) {
    const size_t n = static_cast<size_t>(cells);
    // Rounds up to a whole unit: 5 cells give 6 bytes, 4 cells give 4.
    return layout == Layout::kCellPair ? (n + 1) / kCellPairUnit * kCellPairUnit : n;
}

// A window must have at least one cell and fit the 80 x 25 screen; the
// blocks must keep their limit.
TopicResult check_topic_header(const TopicHeader& h, Topic& out) {
    if (h.height < 1 || h.width < 1) return TopicResult::kBroken;
    if (h.height > kMaxWindowRows || h.width > kMaxWindowCols) return TopicResult::kBroken;
    if (h.height * h.width > kMaxCells) return TopicResult::kBroken;
    if (h.text_length > kMaxStoredBlock || h.flag_length > kMaxStoredBlock) return TopicResult::kBroken;
    // Nothing is written to out until every check has passed, so a broken header leaves it
    // unchanged.
    out.height = h.height;
    out.width = h.width;
    out.fixed = (h.row_byte & kFixedPositionBit) != 0;
    // The fixed bit is masked off first: 0x85 is fixed at row 5, 0x80 is fixed at row 1.
    const int top = h.row_byte & kTopRowMask;
    out.top = top == 0 ? 1 : top;
    out.left = h.col == 0 ? 1 : h.col;
    out.link_code = h.link_code;
    return TopicResult::kOk;
}

// A link is one horizontal run of at least one cell inside its window.
bool link_fits(const LinkRecord& l, int height, int width) {
    // The sum is computed as int, so 250 + 10 is 260 and does not wrap to 4. In an 80-column
    // window, a length of 10 fits at column 70 but not at 71.
    return l.length >= 1 && l.row < height && l.col + l.length <= width;
}

}  // namespace vm::help
