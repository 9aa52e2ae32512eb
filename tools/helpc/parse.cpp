// The help source parser: directives per topic, then each topic's text
// rendered into window cells and link positions.
#include <cctype>
#include <cstdio>
#include <set>

#include "helpc.h"
#include "platform/cp437.h"

namespace vm::helpc {

namespace {

// Code page 437 double frame.
constexpr uint8_t kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC;
constexpr uint8_t kHorizontal = 0xCD, kVertical = 0xBA;
// The see-through shadow: the screen's characters in dark grey on black.
constexpr uint8_t kShadowAttr = 0x08;
// finish turns down a fixed window whose top row is above this value, even where its last row
// would still be on the screen.
constexpr int kMaxFixedRow = help::kTopRowMask;

struct TextLine {
    std::string text;
    // Counted from 1 and kept with the text because rendering waits until the whole topic is read;
    // an error found then can still name its source line.
    int line;
};

// A topic while its lines are read.
struct Pending {
    SourceTopic topic;
    bool has_size = false;
    // The window without its shadow. finish adds one column and one row for the shadow to get the
    // topic's own width and height, so text and frame are laid out by these two, not by those.
    int box_width = 0, box_height = 0;
    bool frame = false;
    uint8_t frame_attr = 0;
    std::string title;
    int title_line = 0;
    bool shadow = false;
    int shadow_line = 0;
    // Needed besides the vector: a text line followed at once by end leaves text empty, yet a
    // second block must still be turned down.
    bool has_text = false;
    std::vector<TextLine> text;
};

// Splits at runs of white space. The j > i test drops the empty piece that trailing blanks would
// give, so no word is empty and a caller that has checked the list for emptiness may read w[0][0].
std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        if (j > i) w.push_back(s.substr(i, j - i));
        i = j;
    }
    return w;
}

// A string of nothing but blanks lets a run up to b, and the result is empty. The casts keep bytes
// above 0x7F from reaching isspace as negative values, which it does not accept.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Takes one or two hex digits, with or without 0x: "0x1E" loses its prefix, then gives 1 * 16 + 14
// = 30. A bare "0x" is too short to be stripped and fails at the x. out is written only on
// success.
bool parse_hex_byte(const std::string& w, uint8_t& out) {
    std::string s = w;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.empty() || s.size() > 2) return false;
    unsigned v = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 +
            static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    out = static_cast<uint8_t>(v);
    return true;
}

// The limit of four digits keeps v at 9999 or less, so the sum cannot overflow before the range is
// checked. Signs are refused, leading zeros are accepted, and out keeps its old value on failure.
bool parse_number(const std::string& w, int lo, int hi, int& out) {
    if (w.empty() || w.size() > 4) return false;
    int v = 0;
    for (char c : w) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// Topic names: 1 to 8 printable characters, no blanks and none of the
// characters the link markup uses.
bool valid_name(const std::string& s) {
    if (s.empty() || s.size() > help::kNameSize) return false;
    // Bytes of a multi-byte UTF-8 character fail this test whether char is signed or not: they are
    // either below the blank or above the tilde.
    for (char c : s) {
        if (c <= ' ' || c > '~' || c == '|' || c == '[' || c == ']') return false;
    }
    return true;
}

class Parser {
public:
    // label and error are kept as references, so both must outlive the parser, while the layout is
    // copied and later changes to the caller's value do not reach it.
    Parser(const std::string& label, Layout layout, std::string& error)
        : label_(label), layout_(layout), error_(error) {}

    // Returns false in every case, so that a caller can set the message and give up in one
    // statement: return fail(...). The message has the form label:line: what.
    bool fail(int line, const std::string& what) {
        error_ = label_ + ":" + std::to_string(line) + ": " + what;
        return false;
    }
    // w must hold at least one word, and raw must be the same line trimmed, with the directive at
    // its start: the frame title is found by position in it.
    bool directive(Pending& p, const std::vector<std::string>& w, const std::string& raw, int line);
    // Uses p up: on success its topic is moved into out, so p must not be finished a second time.
    bool finish(Pending& p, SourceTopic& out);

private:
    struct LineRender;
    bool render_line(Pending& p, const TextLine& tl, int row, int col0, int room);
    bool utf8_char(const std::string& s, size_t& i, int line, uint8_t& ch);

    const std::string& label_;
    Layout layout_;
    std::string& error_;
};

bool Parser::directive(Pending& p, const std::vector<std::string>& w, const std::string& raw, int line) {
    const std::string& d = w[0];
    SourceTopic& t = p.topic;
    if (d == "size") {
        // Size and place are only range-checked one by one here. Whether they fit together is left
        // to finish, since the lines may come in either order and a shadow may still be added.
        if (w.size() != 3 || !parse_number(w[1], 1, help::kMaxWindowCols, p.box_width) ||
            !parse_number(w[2], 1, help::kMaxWindowRows, p.box_height)) {
            return fail(line, "size needs the window's columns (1 to 80) and rows (1 to 25)");
        }
        p.has_size = true;
    } else if (d == "at") {
        if (w.size() == 2 && w[1] == "beside") {
            t.fixed = false;
        } else if (w.size() == 3 && parse_number(w[1], 1, help::kMaxWindowRows, t.row) &&
                   parse_number(w[2], 1, help::kMaxWindowCols, t.col)) {
            t.fixed = true;
        } else {
            return fail(line, "at needs \"beside\" or a row (1 to 25) and a column (1 to 80)");
        }
    } else if (d == "colour" || d == "color") {
        if (w.size() != 2 || !parse_hex_byte(w[1], t.colour))
            return fail(line, "colour needs one attribute in hex, such as 1E");
    } else if (d == "frame") {
        if (w.size() < 2 || !parse_hex_byte(w[1], p.frame_attr))
            return fail(line, "frame needs an attribute in hex, then an optional title");
        p.frame = true;
        // The search starts behind the word frame because that word holds hex digits itself: in
        // "frame a Menu" a search from 0 would hit the a inside it. For "frame 1F  Main menu" the
        // attribute is found at 6, so the title is taken from 8 on and trimmed, its inner spacing
        // kept.
        const size_t at = raw.find(w[1], d.size()) + w[1].size();
        p.title = trim(raw.substr(at));
        p.title_line = line;
    } else if (d == "shadow") {
        if (w.size() != 1) return fail(line, "shadow takes nothing after it");
        if (layout_ != Layout::kPlane) return fail(line, "a shadow needs the plane layout");
        p.shadow = true;
        p.shadow_line = line;
    } else if (d == "highlight") {
        if (w.size() < 2) return fail(line, "highlight needs reverse, bright, blink or an attribute in hex");
        // Cleared first, so a later highlight line replaces an earlier one instead of adding to
        // it. Within one line the named flags combine, while a hex attribute must stand alone.
        t.link_flags = 0;
        for (size_t i = 1; i < w.size(); ++i) {
            uint8_t a = 0;
            if (w[i] == "reverse") {
                t.link_flags |= help::kLinkReverse;
            } else if (w[i] == "bright") {
                t.link_flags |= help::kLinkBright;
            } else if (w[i] == "blink") {
                t.link_flags |= help::kLinkBlink;
            } else if (w.size() == 2 && parse_hex_byte(w[i], a)) {
                t.link_flags = help::kLinkOwnHighlight;
                t.link_highlight = a;
            } else {
                return fail(line,
                            "highlight needs reverse, bright, blink or one attribute in hex, not \"" + w[i] + "\"");
            }
        }
    } else if (d == "next") {
        if (w.size() != 2 || !valid_name(w[1])) return fail(line, "next needs the name of a topic (1 to 8 characters)");
        // Stored in capitals like the topic names and link targets, so the check at the end of
        // parse_source matches them whatever case the source uses.
        t.next = upper(w[1]);
        t.next_line = line;
    } else {
        return fail(line, "unknown line \"" + d +
                              "\": expected topic, size, at, colour, frame, shadow, highlight, next, text or layout");
    }
    return true;
}

// Decodes the character at i into one code page byte. i moves on by the character's length in
// bytes, and only on success, so columns count characters, not bytes.
bool Parser::utf8_char(const std::string& s, size_t& i, int line, uint8_t& ch) {
    char32_t cp = 0;
    size_t len = 0;
    if (platform::utf8_decode(std::string_view(s).substr(i), cp, len) != platform::Utf8Status::kOk) {
        return fail(line, "the line is not UTF-8 text");
    }
    // Control characters are refused before the table is asked: a tab in the text is reported as
    // U+0009, not widened to blanks.
    if (cp < 0x20 || !platform::unicode_to_cp437(cp, ch)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
        return fail(line, std::string("character ") + buf + " has no code page 437 form");
    }
    i += len;
    return true;
}

// One text line rendered: the line read from left to right, with the state
// of its colour span and its link.
struct Parser::LineRender {
    // Keeps references to the topic and the text line, so both must outlive it. The topic's cells
    // must already be allocated, since emit writes straight into them.
    LineRender(Parser& parser_, SourceTopic& t_, const TextLine& tl, int row_, int col0_, int room_)
        : parser(parser_),
          t(t_),
          s(tl.text),
          line(tl.line),
          row(row_),
          col0(col0_),
          room(room_),
          reverse_flag(parser_.layout_ == Layout::kCellPair ? help::kCellMonoReverse : help::kPlaneMonoReverse) {}

    Parser& parser;
    SourceTopic& t;
    const std::string& s;
    const int line, row, col0, room;
    const uint8_t reverse_flag;  // the layout's flag for a reversed span
    bool in_span = false, span_reverse = false;
    uint8_t span_attr = 0;
    bool in_link = false, hot_next = false;
    // Filled in as the line is read: link_start sets place and target, emit the hot letter,
    // link_end the length. It joins the topic's links only once it is closed.
    SourceLink link;
    int pos = 0;   // the next column, from col0
    size_t i = 0;  // the next byte of the line

    bool fail(const std::string& what) { return parser.fail(line, what); }

    // A cell at the next column, in the span's attribute inside a span.
    bool emit(SourceCell c) {
        // Checked before the write, as the index below would otherwise run into the frame, the
        // shadow or the next row.
        if (pos >= room)
            return fail("the text is wider than the " + std::to_string(room) + " columns the window has for it");
        if (in_span) {
            c.attr = span_attr;
            if (span_reverse) c.flags |= reverse_flag;
        }
        if (hot_next) {
            // Only a to z are raised to capitals; other code page bytes are kept as they are.
            link.hot = static_cast<uint8_t>(c.ch >= 'a' && c.ch <= 'z' ? c.ch - 'a' + 'A' : c.ch);
            hot_next = false;
        }
        // Cells lie row by row at the full width, shadow included. With a width of 21, row 2, col0
        // 1 and pos 3 the index is 2 * 21 + 1 + 3 = 46.
        t.cells[static_cast<size_t>(row * t.width + col0 + pos)] = c;
        ++pos;
        return true;
    }

    // The character at i, as code page 437.
    bool character(SourceCell cell) { return parser.utf8_char(s, i, line, cell.ch) && emit(cell); }

    // The character after the backslash goes straight to character, past the tests in step, so
    // markup characters lose their meaning. It still takes a pending hot mark, as it passes
    // through emit.
    bool escaped(SourceCell cell) {
        if (++i >= s.size()) return fail("a \\ at the end of a line: write \\\\ for the character");
        return character(cell);
    }

    // {HH: or {HH*: starts a colour span.
    bool span_start() {
        if (in_span) return fail("colour spans cannot be nested");
        const size_t colon = s.find(':', i);
        // A missing colon leaves a empty, which the length test below refuses. For {1F*: a is
        // "1F*"; the star sets span_reverse and is removed, leaving "1F". Exactly two digits are
        // required here, though parse_hex_byte would take one.
        std::string a = colon == std::string::npos ? "" : s.substr(i + 1, colon - i - 1);
        span_reverse = !a.empty() && a.back() == '*';
        if (span_reverse) a.pop_back();
        if (a.size() != 2 || !parse_hex_byte(a, span_attr)) {
            return fail(
                "a colour span starts with {HH: (an attribute in hex, such as {1F:); write \\{ for the character");
        }
        in_span = true;
        i = colon + 1;
        return true;
    }

    bool span_end() {
        if (!in_span) return fail("a } without a colour span: write \\} for the character");
        // A span may enclose a whole link, as in {1F:[[MAIN|Menu]]}, but its closing brace must
        // come after the link's ]].
        if (in_link) return fail("a colour span cannot end inside a link");
        in_span = false;
        ++i;
        return true;
    }

    // [[TARGET| starts a link.
    bool link_start() {
        if (in_link) return fail("links cannot be nested");
        const size_t bar = s.find('|', i + 2);
        const std::string target = bar == std::string::npos ? "" : s.substr(i + 2, bar - i - 2);
        if (!valid_name(target))
            return fail("a link is written [[TARGET|text]] with a topic name of 1 to 8 characters");
        link = SourceLink{};
        link.row = row;
        // The window column of the link's first cell, which link_end subtracts to get the length.
        // Starting at column 5 and ending with col0 + pos at 13, a link is 8 cells long; the &
        // mark and escapes add nothing.
        link.col = col0 + pos;
        link.target = upper(target);
        link.line = line;
        in_link = true;
        i = bar + 1;
        return true;
    }

    bool link_end() {
        link.length = col0 + pos - link.col;
        // This test comes first, so [[MAIN|&]] is reported as having no text, while [[MAIN|Menu&]]
        // reaches the next one, where the mark has no letter after it.
        if (link.length == 0) return fail("a link needs some text to show");
        if (hot_next) return fail("& must stand before the hot letter");
        t.links.push_back(link);
        in_link = false;
        i += 2;
        return true;
    }

    // & inside a link: the next character is its hot letter.
    bool hot_mark() {
        // hot_next catches a doubled &, when no letter has been emitted yet; the blank in link.hot
        // stands for a hot letter not chosen so far.
        if (hot_next || link.hot != ' ') return fail("a link has one hot letter");
        hot_next = true;
        ++i;
        return true;
    }

    // ~ lets the screen beneath show through.
    bool see_through(SourceCell cell) {
        if (parser.layout_ != Layout::kPlane)
            return fail("~ (see-through) needs the plane layout; write \\~ for the character");
        // Inside a span the own-attribute flag goes with it, and emit then puts in the span's
        // colour.
        cell.flags = static_cast<uint8_t>(help::kPlaneTransparent | (in_span ? help::kPlaneOwnAttr : 0));
        if (!emit(cell)) return false;
        ++i;
        return true;
    }

    // The part of the line that starts at i.
    bool step() {
        const char c = s[i];
        // The starting cell has the topic's colour and no flags; emit replaces the colour inside a
        // span.
        const SourceCell cell{' ', t.colour, 0};
        // The order of these tests matters: the backslash comes first so that it can escape the
        // others. A single [ falls through to plain text, as do ]] and & outside a link.
        if (c == '\\') return escaped(cell);
        if (c == '{') return span_start();
        if (c == '}') return span_end();
        if (s.compare(i, 2, "[[") == 0) return link_start();
        if (in_link && s.compare(i, 2, "]]") == 0) return link_end();
        if (in_link && c == '&') return hot_mark();
        if (c == '~') return see_through(cell);
        return character(cell);
    }

    bool run() {
        // Each successful step moves i forward, which ends the loop. An empty line writes nothing
        // and leaves its row blank.
        while (i < s.size())
            if (!step()) return false;
        if (in_link) return fail("a link is not closed with ]]");
        if (in_span) return fail("a colour span is not closed with } on its line");
        return true;
    }
};

// One text line into window row `row`, from window column col0, with `room`
// columns for it.
bool Parser::render_line(Pending& p, const TextLine& tl, int row, int col0, int room) {
    LineRender r(*this, p.topic, tl, row, col0, room);
    return r.run();
}

// Checks the sizes, then fills the window in layers: background, shadow, frame and title, text. It
// runs after the topic's last line, so directives below the text block still take effect.
bool Parser::finish(Pending& p, SourceTopic& out) {
    SourceTopic& t = p.topic;
    if (!p.has_size) return fail(t.line, "topic " + t.name + " has no size line");
    if (p.frame && (p.box_width < 2 || p.box_height < 2))
        return fail(t.line, "a frame needs a window of at least 2 x 2");
    const int extra = p.shadow ? 1 : 0;
    t.width = p.box_width + extra;
    t.height = p.box_height + extra;
    // parse_number has already held the box to these limits, so only a shadow can exceed them, and
    // shadow_line is set by then. A box 80 columns wide with a shadow comes to 81.
    if (t.width > help::kMaxWindowCols || t.height > help::kMaxWindowRows) {
        return fail(p.shadow_line, "the window with its shadow does not fit the 80 x 25 screen");
    }
    if (t.width * t.height > help::kMaxCells) return fail(t.line, "the window has more than 2000 cells");
    // Rows and columns count from 1, so the last row is row + height - 1: a window 6 rows high at
    // row 20 ends on 25 and fits, one of 7 rows does not.
    if (t.fixed && (t.row > kMaxFixedRow || t.row + t.height - 1 > help::kMaxWindowRows ||
                    t.col + t.width - 1 > help::kMaxWindowCols)) {
        return fail(t.line, "topic " + t.name + ": the window at row " + std::to_string(t.row) + ", column " +
                                std::to_string(t.col) + " does not fit the 80 x 25 screen");
    }
    t.cells.assign(static_cast<size_t>(t.width * t.height), SourceCell{' ', t.colour, 0});
    auto cell = [&](int r, int c) -> SourceCell& { return t.cells[static_cast<size_t>(r * t.width + c)]; };

    if (p.shadow) {
        const SourceCell see{' ', kShadowAttr, help::kPlaneTransparent};
        const SourceCell shade{' ', kShadowAttr, static_cast<uint8_t>(help::kPlaneTransparent | help::kPlaneOwnAttr)};
        // The shadow is an L along the right and bottom edges, shifted by one cell. For a 10 x 4
        // box the cells are 11 x 5: those at (0, 10) and (4, 0) stay see-through without the
        // shadow's colour, the rest of the edge is darkened.
        for (int r = 0; r < t.height; ++r) cell(r, t.width - 1) = r == 0 ? see : shade;
        for (int c = 0; c < t.width; ++c) cell(t.height - 1, c) = c == 0 ? see : shade;
    }
    if (p.frame) {
        const int w = p.box_width, h = p.box_height;
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const bool top = r == 0, bottom = r == h - 1, lft = c == 0, rgt = c == w - 1;
                if (!(top || bottom || lft || rgt)) continue;
                // Edges first, then the corners over them. The minimum of 2 x 2 checked above
                // keeps the four corners apart.
                uint8_t ch = (top || bottom) ? kHorizontal : kVertical;
                if (top && lft) ch = kTopLeft;
                if (top && rgt) ch = kTopRight;
                if (bottom && lft) ch = kBottomLeft;
                if (bottom && rgt) ch = kBottomRight;
                cell(r, c) = SourceCell{ch, p.frame_attr, 0};
            }
        }
        if (!p.title.empty()) {
            std::string title;
            // Converted before measuring, so that a byte is a column. The title is plain text:
            // braces, backslashes and the like have no special meaning in it.
            if (!platform::utf8_to_cp437(p.title, title))
                return fail(p.title_line, "the title has a character with no code page 437 form");
            title = " " + title + " ";
            if (static_cast<int>(title.size()) > w - 2) return fail(p.title_line, "the title is wider than the frame");
            // Rounds down, so an odd remainder goes to the right. In a frame 20 wide, " Help "
            // takes 6 columns and starts at (20 - 6) / 2 = 7. The width test above makes the start
            // at least 1, which keeps the corners whole.
            const int start = (w - static_cast<int>(title.size())) / 2;
            for (size_t k = 0; k < title.size(); ++k) {
                cell(0, start + static_cast<int>(k)) = SourceCell{static_cast<uint8_t>(title[k]), p.frame_attr, 0};
            }
        }
    }

    const int row0 = p.frame ? 1 : 0;
    // A framed box 2 rows high leaves 0 rows here, so even a blank text line is too many.
    const int rows = p.frame ? p.box_height - 2 : p.box_height;
    const int room = p.frame ? p.box_width - 2 : p.box_width;
    for (size_t k = 0; k < p.text.size(); ++k) {
        if (static_cast<int>(k) >= rows) {
            return fail(p.text[k].line,
                        "more text lines than the " + std::to_string(rows) + " rows the window has for them");
        }
        // row0 serves as the first column too, because the frame is one cell thick on each side.
        if (!render_line(p, p.text[k], row0 + static_cast<int>(k), row0, room)) return false;
    }
    // Tested only now, because the links are not known until the text has been rendered.
    if (!t.next.empty() && !t.links.empty()) {
        return fail(t.next_line, "topic " + t.name + " has links, so it cannot also have a next page");
    }
    if (static_cast<int>(t.links.size()) > help::kMaxLinks) {
        // The index picks the first link over the limit, so the error points at the line where the
        // excess begins.
        return fail(t.links[help::kMaxLinks].line, "topic " + t.name + " has more than 254 links");
    }
    out = std::move(t);
    return true;
}

}  // namespace

bool parse_source(const std::string& text, const std::string& label, std::optional<Layout> layout, HelpSource& out,
                  std::string& error) {
    // The layout line comes before any topic; it is looked for first so
    // that every topic is rendered for its layout.
    std::vector<std::string> lines;
    // A newline at the end of the source adds no empty line: "a\nb\n" gives two lines, as "a\nb"
    // does. A carriage return before the newline is dropped, so both line endings read alike.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(start, end - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        start = end + 1;
    }
    // out is cleared before anything is checked and filled topic by topic, so after a false return
    // it may hold some of the topics and must not be used.
    out = HelpSource{};
    out.layout = layout.value_or(Layout::kCellPair);
    // Serves only to report errors in this first pass; its copy of the layout is taken before the
    // layout line is read.
    Parser parser(label, out.layout, error);
    bool any_topic = false;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::vector<std::string> w = split_words(lines[n]);
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "topic") {
            any_topic = true;
        } else if (w[0] == "layout") {
            const int line = static_cast<int>(n) + 1;
            if (any_topic) return parser.fail(line, "the layout line must come before the first topic");
            if (w.size() != 2 || (w[1] != "cell" && w[1] != "plane"))
                return parser.fail(line, "layout is cell or plane");
            // A layout passed by the caller wins over the line, though the line's form is still
            // checked.
            if (!layout) out.layout = w[1] == "plane" ? Layout::kPlane : Layout::kCellPair;
        }
    }
    // A second parser, made once the layout is settled, because the first one holds the earlier
    // value.
    Parser p(label, out.layout, error);

    std::optional<Pending> cur;
    std::set<std::string> names;
    bool in_text = false;
    for (size_t n = 0; n < lines.size(); ++n) {
        const int line = static_cast<int>(n) + 1;
        const std::string& raw = lines[n];
        if (in_text) {
            // A line with the one word end closes the block. To show that word alone in a window,
            // write \end, which is rendered without the backslash.
            if (trim(raw) == "end") {
                in_text = false;
            } else {
                // Kept untrimmed, since leading blanks set where the text begins in the window.
                // Lines starting with # are text here, not comments.
                cur->text.push_back(TextLine{raw, line});
            }
            continue;
        }
        const std::vector<std::string> w = split_words(raw);
        if (w.empty() || w[0][0] == '#' || w[0] == "layout") continue;
        if (w[0] == "topic") {
            if (cur) {
                SourceTopic done;
                // The next topic line is what shows that the current topic is complete, so its
                // size and markup errors surface here, with the line numbers stored earlier.
                if (!p.finish(*cur, done)) return false;
                out.topics.push_back(std::move(done));
            }
            if (w.size() != 2 || !valid_name(w[1])) return p.fail(line, "topic needs a name of 1 to 8 characters");
            const std::string name = upper(w[1]);
            if (!names.insert(name).second) return p.fail(line, "topic " + name + " is defined twice");
            cur.emplace();
            cur->topic.name = name;
            cur->topic.line = line;
            continue;
        }
        // From here on cur holds a topic, which the text and directive branches below rely on.
        if (!cur) return p.fail(line, "\"" + w[0] + "\" before the first topic line");
        if (w[0] == "text") {
            if (w.size() != 1) return p.fail(line, "text stands alone on its line; the text follows on the next lines");
            if (cur->has_text) return p.fail(line, "topic " + cur->topic.name + " has a second text block");
            cur->has_text = true;
            in_text = true;
            continue;
        }
        if (w[0] == "end") return p.fail(line, "end without text");
        if (!p.directive(*cur, w, trim(raw), line)) return false;
    }
    if (in_text)
        return p.fail(static_cast<int>(lines.size()),
                      "the text block of topic " + cur->topic.name + " is not closed by end");
    // No topic line follows the last topic, so it is finished here.
    if (cur) {
        SourceTopic done;
        if (!p.finish(*cur, done)) return false;
        out.topics.push_back(std::move(done));
    }
    if (out.topics.empty()) return p.fail(1, "no topic in the source");

    // Every link and next page must lead somewhere; RETURN closes help.
    for (const SourceTopic& t : out.topics) {
        // Done after the last topic, when names is complete, so links may point forward to topics
        // defined later. Targets are already in capitals, so "return" in the source is accepted as
        // well.
        for (const SourceLink& l : t.links) {
            if (l.target != "RETURN" && !names.count(l.target))
                return p.fail(l.line, "link to " + l.target + ", which is no topic");
        }
        if (!t.next.empty() && t.next != "RETURN" && !names.count(t.next)) {
            return p.fail(t.next_line, "next page " + t.next + " is no topic");
        }
    }
    return true;
}

}  // namespace vm::helpc
