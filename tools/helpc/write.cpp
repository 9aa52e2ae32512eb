// The help file writer: run-length compression of the blocks and the file
// layout (header, topic records, sorted index).
#include <algorithm>

#include "helpc.h"

namespace vm::helpc {

namespace help = screen::help;

namespace {

constexpr size_t kMaxRun = 255;
constexpr uint8_t kPlaneCompressed = 1;  // plane block flag: run-length scheme

void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>((v >> (8 * k)) & 0xFF));
}

void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + static_cast<size_t>(k)] = static_cast<uint8_t>((v >> (8 * k)) & 0xFF);
}

void put_name(std::vector<uint8_t>& out, const std::string& name) {
    const help::Name n = help::make_name(name);
    out.insert(out.end(), n.begin(), n.end());
}

// Cell-pair scheme: 2-byte units; a run of three or more, and every unit
// whose first byte is the escape, goes out as FF unit count.
std::vector<uint8_t> compress_cell_pair(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out;
    const size_t units = raw.size() / 2;
    size_t i = 0;
    while (i < units) {
        const uint8_t a = raw[2 * i], b = raw[2 * i + 1];
        size_t run = 1;
        while (i + run < units && run < kMaxRun && raw[2 * (i + run)] == a && raw[2 * (i + run) + 1] == b) ++run;
        if (run >= 3 || a == help::kCellPairEscape) {
            out.insert(out.end(), {help::kCellPairEscape, a, b, static_cast<uint8_t>(run)});
            i += run;
        } else {
            out.push_back(a);
            out.push_back(b);
            ++i;
        }
    }
    return out;
}

// Plane scheme: a flag byte, then either the bytes as they are (flag 0) or
// runs as 00 byte count with every literal 00 as a run of one; whichever is
// shorter.
std::vector<uint8_t> compress_plane(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> packed{kPlaneCompressed};
    size_t i = 0;
    while (i < raw.size()) {
        const uint8_t v = raw[i];
        size_t run = 1;
        while (i + run < raw.size() && run < kMaxRun && raw[i + run] == v) ++run;
        if (run >= 4 || v == help::kPlaneEscape) {
            packed.insert(packed.end(), {help::kPlaneEscape, v, static_cast<uint8_t>(run)});
            i += run;
        } else {
            packed.push_back(v);
            ++i;
        }
    }
    if (packed.size() <= raw.size() + 1) return packed;
    std::vector<uint8_t> stored{help::kPlaneStored};
    stored.insert(stored.end(), raw.begin(), raw.end());
    return stored;
}

}  // namespace

std::vector<uint8_t> compress_block(Layout layout, const std::vector<uint8_t>& raw) {
    return layout == Layout::kCellPair ? compress_cell_pair(raw) : compress_plane(raw);
}

bool build_help_file(const HelpSource& src, const std::string& label, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    put16(out, src.layout == Layout::kCellPair ? help::kTagCellPair : help::kTagPlane);
    put32(out, 0);  // index offset, set at the end

    std::vector<help::IndexEntry> index;
    for (const SourceTopic& t : src.topics) {
        const int cells = t.width * t.height;
        std::vector<uint8_t> text(help::text_bytes(cells));
        std::vector<uint8_t> flags(help::flag_bytes(src.layout, cells), 0);
        for (int i = 0; i < cells; ++i) {
            const SourceCell& c = t.cells[static_cast<size_t>(i)];
            if (src.layout == Layout::kCellPair) {
                text[2 * static_cast<size_t>(i)] = c.ch;
                text[2 * static_cast<size_t>(i) + 1] = c.attr;
            } else {
                text[static_cast<size_t>(i)] = c.ch;
                text[static_cast<size_t>(cells + i)] = c.attr;
            }
            flags[static_cast<size_t>(i)] = c.flags;
        }
        const std::vector<uint8_t> text_block = compress_block(src.layout, text);
        const std::vector<uint8_t> flag_block = compress_block(src.layout, flags);
        if (text_block.size() > help::kMaxStoredBlock || flag_block.size() > help::kMaxStoredBlock) {
            error = label + ":" + std::to_string(t.line) + ": topic " + t.name +
                    ": a block takes more than 4002 bytes compressed; use fewer changes of colour";
            return false;
        }

        help::IndexEntry e;
        e.name = help::make_name(t.name);
        e.offset = static_cast<uint32_t>(out.size());
        index.push_back(e);

        put16(out, static_cast<unsigned>(text_block.size()));
        put16(out, static_cast<unsigned>(flag_block.size()));
        put16(out, 0);
        out.push_back(static_cast<uint8_t>(t.height));
        out.push_back(static_cast<uint8_t>(t.width));
        out.push_back(static_cast<uint8_t>(t.fixed ? (help::kFixedPositionBit | t.row) : 0));
        out.push_back(static_cast<uint8_t>(t.fixed ? t.col : 0));
        if (!t.next.empty()) {
            out.push_back(help::kPageRecordCode);
            put16(out, 0);
            put_name(out, t.next);
        } else if (!t.links.empty()) {
            out.push_back(static_cast<uint8_t>(t.links.size() + 1));
            for (const SourceLink& l : t.links) {
                out.push_back(static_cast<uint8_t>(l.row));
                out.push_back(static_cast<uint8_t>(l.col));
                out.push_back(static_cast<uint8_t>(l.length));
                out.push_back(t.link_highlight);
                out.push_back(t.link_flags);
                out.push_back(l.hot);
                put_name(out, l.target);
            }
        } else {
            out.push_back(help::kNoLinks);
        }
        out.insert(out.end(), text_block.begin(), text_block.end());
        out.insert(out.end(), flag_block.begin(), flag_block.end());
    }

    // The viewer's binary search needs the names in ascending byte order.
    std::sort(index.begin(), index.end(),
              [](const help::IndexEntry& a, const help::IndexEntry& b) { return help::compare_names(a.name, b.name) < 0; });
    set32(out, 2, static_cast<uint32_t>(out.size()));
    for (const help::IndexEntry& e : index) {
        out.insert(out.end(), e.name.begin(), e.name.end());
        put32(out, e.offset);
    }
    return true;
}

bool compile_help(const std::string& text, const std::string& label, std::optional<Layout> layout,
                  std::vector<uint8_t>& out, std::string& error) {
    HelpSource src;
    if (!parse_source(text, label, layout, src, error)) return false;
    return build_help_file(src, label, out, error);
}

}  // namespace vm::helpc
