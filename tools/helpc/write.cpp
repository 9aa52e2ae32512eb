// A parsed source as a help file: each source topic becomes a topic of the
// format, and the help module's writer lays out and compresses the file.
#include "help/help_writer.h"
#include "helpc.h"

namespace vm::helpc {

namespace {

// Builds the topic in two stages: geometry and cells first, then either a link to the next page or
// the list of hot spots. t.cells must hold at least width * height entries, since the loop indexes
// it by that product.
help::Topic format_topic(Layout layout, const SourceTopic& t) {
    help::Topic out;
    out.name = help::make_name(t.name);
    out.layout = layout;
    out.height = t.height;
    out.width = t.width;
    out.fixed = t.fixed;
    // Row and column of the source count only for a fixed topic; the others get 1, 1 whatever the
    // source holds.
    out.top = t.fixed ? t.row : 1;
    out.left = t.fixed ? t.col : 1;
    const int cells = t.width * t.height;
    // Both buffers get their full size here, because the loop below writes cells and flags by
    // index and never appends.
    out.text.assign(help::text_bytes(cells), 0);
    out.flags.assign(static_cast<size_t>(cells), 0);
    for (int i = 0; i < cells; ++i) {
        const SourceCell& c = t.cells[static_cast<size_t>(i)];
        out.set_cell(i, c.ch, c.attr);
        out.flags[static_cast<size_t>(i)] = c.flags;
    }
    // A topic that has a next page leaves here, so links given in its source do not reach the
    // file.
    if (!t.next.empty()) {
        out.has_next_page = true;
        out.next_page = help::make_name(t.next);
        return out;
    }
    for (const SourceLink& l : t.links) {
        help::LinkRecord r;
        r.row = static_cast<uint8_t>(l.row);
        r.col = static_cast<uint8_t>(l.col);
        r.length = static_cast<uint8_t>(l.length);
        r.highlight = t.link_highlight;
        r.flags = t.link_flags;
        r.hot = l.hot;
        r.target = help::make_name(l.target);
        out.links.push_back(r);
    }
    return out;
}

}  // namespace

// Adds the topics in source order and stops at the first one the writer refuses. The output is
// cleared first, so a failure leaves it empty.
bool build_help_file(const HelpSource& src, const std::string& label, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    help::HelpFileWriter writer(src.layout);
    for (const SourceTopic& t : src.topics) {
        const std::string where = label + ":" + std::to_string(t.line) + ": topic " + t.name;
        switch (writer.add_topic(format_topic(src.layout, t))) {
        case help::WriteResult::kOk:
            break;
        case help::WriteResult::kBlockTooLarge:
            error = where + ": a block takes more than 4002 bytes compressed; use fewer changes of colour";
            return false;
        case help::WriteResult::kBrokenTopic:
            error = where + ": the topic breaks a limit of the help file format";
            return false;
        }
    }
    out = writer.finish();
    return true;
}

// When parsing fails the output keeps what it held before, so callers must go by the return value.
bool compile_help(const std::string& text, const std::string& label, std::optional<Layout> layout,
                  std::vector<uint8_t>& out, std::string& error) {
    HelpSource src;
    if (!parse_source(text, label, layout, src, error)) return false;
    return build_help_file(src, label, out, error);
}

}  // namespace vm::helpc
