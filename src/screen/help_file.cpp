/*
 * Unpacks help files read through the platform file layer. A caller opens the file, has load bring
 * the header and the whole index into memory, looks a name up with find_topic, and passes that
 * entry's offset and the header's layout to read_topic, which fills a Topic for drawing. The
 * layout selects the packing scheme of the text and flag blocks. Window size and block lengths are
 * checked before a block is read. HelpFile owns the open handle and closes it on destruction.
 */
#include "screen/help_file.h"

#include <algorithm>

namespace vm::screen::help {

using platform::files;

namespace {

// Numbers are stored low byte first: bytes 0x34 0x12 read as 0x1234, whatever the byte order of
// the host.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

Name read_name(const uint8_t* p) {
    Name n;
    std::copy(p, p + kNameSize, n.begin());
    return n;
}

constexpr size_t kCellPairUnit = 2;
constexpr size_t kCellPairRun = 4;  // escape, 2-byte unit, count
constexpr size_t kPlaneRun = 3;     // escape, byte, count

// Index bytes read per call while loading.
constexpr size_t kIndexChunk = kIndexEntrySize * 512;

// Writes `count` copies of the unit; false when that would pass cap.
bool put_run(const uint8_t* unit, size_t unit_size, size_t count, uint8_t* out, size_t cap, size_t& produced) {
    // produced never exceeds cap, so the subtraction cannot wrap. With cap 10 and produced 8, one
    // 2-byte unit fits, while a run of two is refused before a byte is written.
    if (count * unit_size > cap - produced) return false;
    for (size_t k = 0; k < count; ++k) {
        std::copy(unit, unit + unit_size, out + produced);
        produced += unit_size;
    }
    return true;
}

// The escape is recognised only at the first byte of a pair, so a literal pair beginning with that
// value has to be packed as a run. A count of 0 writes nothing. Input that ends inside a run or a
// pair is refused.
bool expand_cell_pair(const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t& produced) {
    size_t i = 0;
    while (i < n) {
        if (in[i] == kCellPairEscape) {
            if (n - i < kCellPairRun) return false;
            if (!put_run(in + i + 1, kCellPairUnit, in[i + 3], out, cap, produced)) return false;
            i += kCellPairRun;
        } else {
            if (n - i < kCellPairUnit) return false;
            if (!put_run(in + i, kCellPairUnit, 1, out, cap, produced)) return false;
            i += kCellPairUnit;
        }
    }
    return true;
}

bool expand_plane(const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t& produced) {
    // An empty block passes here with nothing produced; read_topic then refuses it, because a
    // window has at least one cell.
    if (n == 0) return true;
    // The first byte is a mode, not data. After kPlaneStored the rest is copied as it is; after
    // any other value, packed data starts at byte 1.
    if (in[0] == kPlaneStored) return put_run(in + 1, n - 1, 1, out, cap, produced);
    size_t i = 1;
    while (i < n) {
        if (in[i] == kPlaneEscape) {
            if (n - i < kPlaneRun) return false;
            if (!put_run(in + i + 1, 1, in[i + 2], out, cap, produced)) return false;
            i += kPlaneRun;
        } else {
            if (!put_run(in + i, 1, 1, out, cap, produced)) return false;
            ++i;
        }
    }
    return true;
}

}  // namespace

// Folding a to z, cutting and blank padding bring typed names to one fixed form, so "quit" and
// "QUIT" give equal names. Texts that differ only beyond kNameSize characters become the same
// name.
Name make_name(std::string_view s) {
    Name n;
    n.fill(' ');
    for (size_t i = 0; i < kNameSize && i < s.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(s[i]);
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
    const uint16_t tag = u16(p);
    if (tag == kTagCellPair) {
        out.layout = Layout::kCellPair;
    } else if (tag == kTagPlane) {
        out.layout = Layout::kPlane;
    } else {
        return LoadResult::kUnknownTag;
    }
    // The layout is already set when the offset is refused, so out counts only with kOk.
    out.index_offset = u32(p + 2);
    if (out.index_offset < kMinIndexOffset) return LoadResult::kBadIndexOffset;
    return LoadResult::kOk;
}

bool parse_index(const uint8_t* p, size_t n, std::vector<IndexEntry>& out) {
    // i advances by whole entries and never passes n, so n - i cannot wrap. On false the entries
    // added so far remain in out, and load clears them.
    for (size_t i = 0; n - i >= kIndexEntrySize; i += kIndexEntrySize) {
        if (out.size() >= kMaxIndexEntries) return false;
        out.push_back(IndexEntry{read_name(p + i), u32(p + i + kNameSize)});
    }
    return true;
}

// Positions 1..n as the search is laid down: the lower bound of the name,
// then one comparison for equality.
int find_topic(const std::vector<IndexEntry>& index, const Name& name) {
    // The search relies on the index being in compare_names order; nothing here sorts it. An empty
    // index must leave now, since the final comparison reads an entry.
    if (index.empty()) return -1;
    size_t low = 1;
    size_t high = index.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        // Looking for the third of three names: middle is 2, the name is greater, low becomes 3,
        // and index[2] matches, so 2 is returned. Equality keeps the lower half, which finds the
        // first of several equal names.
        if (compare_names(name, index[middle - 1].name) <= 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return compare_names(name, index[low - 1].name) == 0 ? static_cast<int>(low - 1) : -1;
}

TopicHeader parse_topic_header(const uint8_t* p) {
    TopicHeader h;
    h.text_length = u16(p);
    h.flag_length = u16(p + 2);
    h.unused = u16(p + 4);
    h.height = p[6];
    h.width = p[7];
    h.row_byte = p[8];
    h.col = p[9];
    h.link_code = p[10];
    return h;
}

// Row and column count from 0 at the window's corner; build_links adds the screen position.
LinkRecord parse_link(const uint8_t* p) {
    LinkRecord l;
    l.row = p[0];
    l.col = p[1];
    l.length = p[2];
    l.highlight = p[3];
    l.flags = p[4];
    l.hot = p[5];
    l.target = read_name(p + 6);
    return l;
}

bool expand_block(Layout layout, const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t& produced) {
    produced = 0;
    return layout == Layout::kCellPair ? expand_cell_pair(in, n, out, cap, produced)
                                       : expand_plane(in, n, out, cap, produced);
}

size_t text_bytes(int cells) { return 2 * static_cast<size_t>(cells); }

size_t flag_bytes(Layout layout, int cells) {
    // Cell-pair blocks consist of 2-byte units, so an odd count is rounded up: 5 cells need (5 +
    // 1) / 2 * 2 = 6 bytes, against 5 in the plane layout.
    const size_t n = static_cast<size_t>(cells);
    return layout == Layout::kCellPair ? (n + 1) / kCellPairUnit * kCellPairUnit : n;
}

// A window must have at least one cell and fit the 80 x 25 screen; the
// blocks must keep their limit.
TopicResult check_topic_header(const TopicHeader& h, Topic& out) {
    if (h.height < 1 || h.width < 1) return TopicResult::kBroken;
    if (h.height > kMaxWindowRows || h.width > kMaxWindowCols) return TopicResult::kBroken;
    if (h.height * h.width > kMaxCells) return TopicResult::kBroken;
    if (h.text_length > kMaxStoredBlock || h.flag_length > kMaxStoredBlock) return TopicResult::kBroken;
    out.height = h.height;
    out.width = h.width;
    // One byte carries both the fixed-position flag and the top row. A row or column of 0 becomes
    // 1, because screen positions count from 1.
    out.fixed = (h.row_byte & kFixedPositionBit) != 0;
    const int top = h.row_byte & kTopRowMask;
    out.top = top == 0 ? 1 : top;
    out.left = h.col == 0 ? 1 : h.col;
    out.link_code = h.link_code;
    return TopicResult::kOk;
}

// A link is one horizontal run of at least one cell inside its window.
bool link_fits(const LinkRecord& l, int height, int width) {
    // In a window 10 wide, column 7 with length 3 covers cells 7 to 9 and fits; column 8 with that
    // length does not.
    return l.length >= 1 && l.row < height && l.col + l.length <= width;
}

HelpFile::~HelpFile() { close(); }

uint16_t HelpFile::open(const std::string& path) {
    // The old file goes first, so after a failed open no file is held. The viewer's search depends
    // on this when it tries several paths on one object.
    close();
    platform::Handle h = platform::kNoHandle;
    const uint16_t err = files().open(path, true, h);
    if (err == 0) handle_ = h;
    return err;
}

void HelpFile::close() {
    if (handle_ == platform::kNoHandle) return;
    files().close(handle_);
    // Clearing the handle lets open and the destructor call close again without closing the same
    // handle twice.
    handle_ = platform::kNoHandle;
}

bool HelpFile::read_exact(void* buf, size_t n) {
    size_t got = 0;
    return files().read(handle_, buf, n, got) == 0 && got == n;
}

LoadResult HelpFile::load(FileHeader& header, std::vector<IndexEntry>& index) {
    index.clear();
    uint8_t head[kFileHeaderSize];
    uint64_t pos = 0;
    size_t got = 0;
    if (files().seek(handle_, 0, platform::Whence::kSet, pos) != 0) return LoadResult::kShortHeader;
    if (files().read(handle_, head, sizeof head, got) != 0) return LoadResult::kShortHeader;
    const LoadResult r = parse_header(head, got, header);
    if (r != LoadResult::kOk) return r;
    // From here on a failed seek or read ends loading with kOk and the entries gathered so far,
    // perhaps none; find_topic then returns -1 for the absent names.
    if (files().seek(handle_, header.index_offset, platform::Whence::kSet, pos) != 0) return LoadResult::kOk;
    // Entries may straddle two reads: the bytes of an unfinished entry are
    // carried over to the front of the buffer.
    std::vector<uint8_t> buf(kIndexChunk);
    size_t carried = 0;
    for (;;) {
        got = 0;
        if (files().read(handle_, buf.data() + carried, buf.size() - carried, got) != 0 || got == 0) break;
        const size_t have = carried + got;
        // If have is two entries and 3 bytes, whole covers the two entries and the 3 bytes are
        // carried. The carry is always shorter than one entry, so the next read has room.
        const size_t whole = have / kIndexEntrySize * kIndexEntrySize;
        if (!parse_index(buf.data(), whole, index)) {
            index.clear();
            return LoadResult::kNoMemory;
        }
        carried = have - whole;
        std::copy(buf.begin() + static_cast<std::ptrdiff_t>(whole), buf.begin() + static_cast<std::ptrdiff_t>(have), buf.begin());
    }
    return LoadResult::kOk;
}

// The parts lie one after another: header, page or link records, text, flags. There is one seek,
// so the reads must keep this order. On kBroken out may be partly filled, and the topic's name is
// left for the caller to set.
TopicResult HelpFile::read_topic(Layout layout, uint32_t offset, Topic& out) {
    out = Topic{};
    out.layout = layout;
    uint64_t pos = 0;
    if (files().seek(handle_, offset, platform::Whence::kSet, pos) != 0) return TopicResult::kBroken;

    uint8_t head[kTopicHeaderSize];
    if (!read_exact(head, sizeof head)) return TopicResult::kBroken;
    const TopicHeader h = parse_topic_header(head);
    if (check_topic_header(h, out) != TopicResult::kOk) return TopicResult::kBroken;

    if (h.link_code == kPageRecordCode) {
        uint8_t page[kPageRecordSize];
        if (!read_exact(page, sizeof page)) return TopicResult::kBroken;
        out.has_next_page = true;
        out.next_page = read_name(page + kPageNameOffset);
    } else if (h.link_code > kPageRecordCode) {
        const size_t count = h.link_code - 1u;  // at most 254
        std::vector<uint8_t> recs(count * kLinkRecordSize);
        if (!read_exact(recs.data(), recs.size())) return TopicResult::kBroken;
        for (size_t k = 0; k < count; ++k) {
            const LinkRecord l = parse_link(recs.data() + k * kLinkRecordSize);
            // One link outside the window refuses the whole topic; build_links uses these
            // positions on the screen without testing them again.
            if (!link_fits(l, out.height, out.width)) return TopicResult::kBroken;
            out.links.push_back(l);
        }
    }

    // Each block is read whole and must expand to exactly its size.
    std::vector<uint8_t> stored(kMaxStoredBlock);
    const size_t want_text = text_bytes(out.cells());
    const size_t want_flags = flag_bytes(layout, out.cells());
    size_t produced = 0;

    if (!read_exact(stored.data(), h.text_length)) return TopicResult::kBroken;
    out.text.assign(want_text, 0);
    // Too much output fails inside expand_block; too little is caught by comparing sizes, as the
    // tail would otherwise stay zero.
    if (!expand_block(layout, stored.data(), h.text_length, out.text.data(), want_text, produced) ||
        produced != want_text) {
        return TopicResult::kBroken;
    }

    if (!read_exact(stored.data(), h.flag_length)) return TopicResult::kBroken;
    out.flags.assign(want_flags, 0);
    if (!expand_block(layout, stored.data(), h.flag_length, out.flags.data(), want_flags, produced) ||
        produced != want_flags) {
        return TopicResult::kBroken;
    }
    // Drops the rounding byte of an odd cell count, leaving one flag per cell.
    out.flags.resize(static_cast<size_t>(out.cells()));
    return TopicResult::kOk;
}

}  // namespace vm::screen::help
