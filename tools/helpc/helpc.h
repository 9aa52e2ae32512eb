// The help compiler: reads a help source (readable text, one topic after
// another), builds a help file in the cell-pair or the plane layout, and
// dumps a help file's topics, windows and links as text.
//
// Source format (UTF-8; characters are converted to code page 437):
//
//   # a comment (outside text blocks)
//   layout plane                 cell (the default) or plane; before any topic
//
//   topic HELP1                  1 to 8 characters, stored upper case
//   size 50 12                   window columns and rows (frame included)
//   at beside                    beside the field being edited (the default)
//   at 3 10                      or fixed: top row and left column
//   colour 1E                    the window's attribute (hex); default 07
//   frame 1F Main menu           a double frame in 1F, with a centred title
//   shadow                       plane only: a see-through shadow right and below
//   highlight reverse bright     how a selected link shows: reverse, bright,
//                                blink, or a fixed attribute such as 4F
//   next HELP1B                  a page record: PgDn or Enter shows HELP1B
//   text                         the window's rows (inside the frame, if any),
//   ...                          taken as written, blanks included
//   end
//
// In text lines: {HH:...} gives the text inside the attribute HH ({HH*:...}
// also shows it in reverse on a monochrome display); [[TARGET|text]] is a
// link to TARGET showing text, with & before the hot letter; ~ is a blank
// that lets the screen beneath show through (plane only: inside {HH:...} it
// keeps HH, elsewhere the screen's attribute too); \ takes the next
// character literally. A link to RETURN closes help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "help/help_format.h"

namespace vm::helpc {

using help::Layout;

struct SourceCell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    uint8_t flags = 0;
};

struct SourceLink {
    int row = 0;  // from 0 at the window's top-left cell
    int col = 0;
    int length = 0;
    uint8_t hot = ' ';
    std::string target;
    int line = 0;  // source line, for messages
};

struct SourceTopic {
    std::string name;
    int line = 0;
    int width = 0;  // of the window as stored (a shadow included)
    int height = 0;
    bool fixed = false;
    int row = 1;
    int col = 1;
    uint8_t colour = 0x07;
    uint8_t link_flags = help::kLinkReverse;
    uint8_t link_highlight = 0;
    std::string next;
    int next_line = 0;
    std::vector<SourceCell> cells;  // width x height, row-major
    std::vector<SourceLink> links;
};

struct HelpSource {
    Layout layout = Layout::kCellPair;
    std::vector<SourceTopic> topics;
};

// Parses a source. `label` names it in messages ("label:line: what");
// `layout`, when given, overrides the source's own layout line.
bool parse_source(const std::string& text, const std::string& label, std::optional<Layout> layout, HelpSource& out,
                  std::string& error);

// The help file's bytes: header, topic records in source order, and the
// index in ascending order of names. `label` names the source in messages.
bool build_help_file(const HelpSource& src, const std::string& label, std::vector<uint8_t>& out, std::string& error);

// The whole compile: source text to file bytes.
bool compile_help(const std::string& text, const std::string& label, std::optional<Layout> layout,
                  std::vector<uint8_t>& out, std::string& error);

// A readable listing of a help file (through the platform's file service).
bool dump_help_file(const std::string& path, std::string& out, std::string& error);

}  // namespace vm::helpc
