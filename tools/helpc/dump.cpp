// A help file as text: layout, then each topic in index order with its
// window, placement, links or next page, and its characters row by row.
#include <cstdio>

#include "help/help_file.h"
#include "helpc.h"
#include "platform/cp437.h"

namespace vm::helpc {

namespace {

// Masking to the low byte keeps the result at two digits, so 7 gives "07" and the text with its
// terminator fits the buffer.
std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

// An attribute of the link's own wins over the other flags. Otherwise each flag adds a word with a
// blank before it, and substr(1) drops the first blank: " reverse bright" becomes "reverse
// bright".
std::string highlight_text(const help::LinkRecord& l) {
    if (l.flags & help::kLinkOwnHighlight) return hex2(l.highlight);
    std::string s;
    if (l.flags & help::kLinkReverse) s += " reverse";
    if (l.flags & help::kLinkBright) s += " bright";
    if (l.flags & help::kLinkBlink) s += " blink";
    return s.empty() ? "unchanged" : s.substr(1);
}

std::string glyph(uint8_t ch) { return std::string(platform::cp437_utf8(ch)); }

}  // namespace

// The listing is appended to `out`. A file that cannot be opened, or whose header or index does
// not load, ends the dump with false and `error` set; a topic that cannot be read only gets a note
// in the listing, and the result is still true.
bool dump_help_file(const std::string& path, std::string& out, std::string& error) {
    help::HelpFile file;
    if (file.open(path) != 0) {
        error = path + ": cannot be opened";
        return false;
    }
    help::FileHeader header;
    std::vector<help::IndexEntry> index;
    switch (file.load(header, index)) {
    case help::LoadResult::kOk:
        break;
    case help::LoadResult::kShortHeader:
        error = path + ": shorter than a help file header";
        return false;
    case help::LoadResult::kUnknownTag:
        error = path + ": not a help file (unknown format tag)";
        return false;
    case help::LoadResult::kBadIndexOffset:
        error = path + ": the index offset is below 7";
        return false;
    case help::LoadResult::kNoMemory:
        error = path + ": the index has too many entries";
        return false;
    }
    out += "layout ";
    out += header.layout == Layout::kCellPair ? "cell (cell pairs, tag 49DE)" : "plane (planes, tag 49E0)";
    out +=
        "\nindex at offset " + std::to_string(header.index_offset) + ", " + std::to_string(index.size()) + " topics\n";

    for (size_t i = 0; i < index.size(); ++i) {
        const help::IndexEntry& e = index[i];
        out += "\ntopic " + help::name_text(e.name) + " at offset " + std::to_string(e.offset) + "\n";
        // Looking the name up must lead back to this very entry. Of two entries with the same name
        // at least one gets this note, since the lookup gives one position for both.
        if (help::find_topic(index, e.name) != static_cast<int>(i)) {
            out += "  cannot be found: the index is not in ascending order of names\n";
        }
        help::Topic t;
        if (file.read_topic(header.layout, e.offset, t) != help::TopicResult::kOk) {
            out += "  cannot be read: the record breaks the format or its limits\n";
            // Nothing of `t` is printed after a failed read; the dump goes on with the next index
            // entry.
            continue;
        }
        out += "  window " + std::to_string(t.width) + " x " + std::to_string(t.height);
        // The fixed position is printed as stored, whereas link positions below have 1 added.
        out += t.fixed ? ", fixed at row " + std::to_string(t.top) + " column " + std::to_string(t.left)
                       : ", beside the field";
        out += "\n";
        if (t.has_next_page) out += "  next page " + help::name_text(t.next_page) + "\n";
        for (size_t k = 0; k < t.links.size(); ++k) {
            const help::LinkRecord& l = t.links[k];
            // Link rows and columns are stored from 0 and listed from 1, so a link stored at row
            // 0, column 4 shows as row 1, column 5.
            out += "  link " + std::to_string(k + 1) + ": row " + std::to_string(l.row + 1) + " column " +
                   std::to_string(l.col + 1) + " length " + std::to_string(l.length) + " hot '" +
                   (l.hot == ' ' ? std::string(" ") : glyph(l.hot)) + "' -> " + help::name_text(l.target) +
                   " (highlight " + highlight_text(l) + ")\n";
        }
        // Cells lie row after row: in a window 50 wide, row 2, column 3 is cell 2 * 50 + 3 = 103.
        // The bars make blanks at the end of a row visible.
        for (int r = 0; r < t.height; ++r) {
            out += "  |";
            for (int c = 0; c < t.width; ++c) out += glyph(t.ch(r * t.width + c));
            out += "|\n";
        }
    }
    return true;
}

}  // namespace vm::helpc
