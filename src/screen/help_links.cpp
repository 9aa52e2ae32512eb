/*
 * Turns the link records of a drawn help topic into selectable screen links and works out where
 * each arrow key leads. build_links needs the window already on the screen, since it reads hot
 * letters and attributes from there, and it finishes by calling find_neighbours. Three passes per
 * link choose the neighbours: same row, overlapping columns, then distance for what is missing.
 * Neighbours are list positions, so adding, removing or reordering links calls for another
 * find_neighbours. move_selection and find_hot_letter only read the finished list.
 */
#include "screen/help_links.h"

#include <cstdlib>

#include "screen/keyboard.h"
#include "screen/paint.h"

namespace vm::screen {

using namespace help;

namespace {

bool is_blank(uint8_t ch) { return ch == ' ' || ch == 0; }

uint8_t upper(uint8_t ch) { return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 'a' + 'A') : ch; }

// O's span holds L's first or last column, or lies within L's span.
bool overlaps(const HelpLink& l, const HelpLink& o) {
    const bool holds_first = o.col <= l.col && l.col <= o.last_col();
    const bool holds_last = o.col <= l.last_col() && l.last_col() <= o.last_col();
    // Catches a span strictly inside l's: columns 15 to 20 hold neither end of 10 to 30.
    const bool within = o.col >= l.col && o.last_col() <= l.last_col();
    return holds_first || holds_last || within;
}

// Whether candidate c is a better vertical neighbour of l than the current
// best b: the smaller row rank first, then the smaller column difference,
// then the side `prefer_right` names.
bool better_vertical(const HelpLink& l, const HelpLink& c, const HelpLink& b, int c_rank, int b_rank,
                     bool prefer_right) {
    if (c_rank != b_rank) return c_rank < b_rank;
    const int cd = std::abs(c.col - l.col);
    const int bd = std::abs(b.col - l.col);
    if (cd != bd) return cd < bd;
    // At equal distance a candidate wins only from the preferred side over a best that is not
    // there: with l at column 10 and the best at 8, one at 12 wins for prefer_right. Otherwise the
    // earlier link in the list stays.
    if (prefer_right) return c.col > l.col && b.col <= l.col;
    return c.col < l.col && b.col >= l.col;
}

// Rule a: neighbours on the same row, wrapping to the far end of the row.
void same_row(std::vector<HelpLink>& links, int i) {
    HelpLink& l = links[static_cast<size_t>(i)];
    int right = kNoLink, left = kNoLink, leftmost = kNoLink, rightmost = kNoLink;
    for (int j = 0; j < static_cast<int>(links.size()); ++j) {
        const HelpLink& o = links[static_cast<size_t>(j)];
        if (j == i || o.row != l.row) continue;
        const int d = o.col - l.col;
        if (d > 0 && (right == kNoLink || d < links[static_cast<size_t>(right)].col - l.col)) right = j;
        if (d < 0 && (left == kNoLink || -d < l.col - links[static_cast<size_t>(left)].col)) left = j;
        if (leftmost == kNoLink || o.col < links[static_cast<size_t>(leftmost)].col) leftmost = j;
        if (rightmost == kNoLink || o.col > links[static_cast<size_t>(rightmost)].col) rightmost = j;
    }
    // With links at columns 5, 20 and 40, Right from 40 wraps to 5 and Left from 5 to 40. A link
    // alone on its row keeps kNoLink for both, which by_distance fills in.
    l.right = right != kNoLink ? right : leftmost;
    l.left = left != kNoLink ? left : rightmost;
}

// The best candidate so far for one direction, with its rank.
struct Best {
    int index = kNoLink;
    int rank = 0;
};

void consider(Best& b, const std::vector<HelpLink>& links, int i, int j, int rank, bool prefer_right) {
    const HelpLink& l = links[static_cast<size_t>(i)];
    // The first candidate is taken without comparison, because kNoLink is not a position in the
    // list.
    if (b.index == kNoLink || better_vertical(l, links[static_cast<size_t>(j)], links[static_cast<size_t>(b.index)],
                                              rank, b.rank, prefer_right)) {
        b.index = j;
        b.rank = rank;
    }
}

// Rule b: neighbours whose columns overlap, whatever the row; from the
// bottom Down wraps to the topmost, from the top Up to the bottommost. Ties
// go to the nearer column, then to the right for Down and the left for Up.
void overlapping(std::vector<HelpLink>& links, int i) {
    HelpLink& l = links[static_cast<size_t>(i)];
    Best below, above, topmost, bottommost;
    for (int j = 0; j < static_cast<int>(links.size()); ++j) {
        const HelpLink& o = links[static_cast<size_t>(j)];
        if (j == i || !overlaps(l, o)) continue;
        if (o.row > l.row) consider(below, links, i, j, o.row - l.row, true);
        if (o.row < l.row) consider(above, links, i, j, l.row - o.row, false);
        consider(topmost, links, i, j, o.row, true);
        // The smaller rank wins, so the row is negated to favour the lowest link: rows 3 and 20
        // rank -3 and -20, and row 20 is kept.
        consider(bottommost, links, i, j, -o.row, false);
    }
    // For a link on row 10 with overlapping links on rows 3 and 7, nothing lies below, so Down
    // wraps to row 3 while Up goes to row 7.
    l.down = below.index != kNoLink ? below.index : topmost.index;
    l.up = above.index != kNoLink ? above.index : bottommost.index;
}

// Rules c and d: what is still missing, by distance.
void by_distance(std::vector<HelpLink>& links, int i) {
    HelpLink& l = links[static_cast<size_t>(i)];
    // Noted before the loop because the loop fills these fields; testing the fields themselves
    // would stop at the first candidate and miss a nearer one.
    const bool need_up = l.up == kNoLink, need_down = l.down == kNoLink;
    const bool need_left = l.left == kNoLink, need_right = l.right == kNoLink;
    long best_up = kFarAway, best_down = kFarAway, best_left = kFarAway, best_right = kFarAway, best_any = kFarAway;
    int nearest = kNoLink;
    for (int j = 0; j < static_cast<int>(links.size()); ++j) {
        if (j == i) continue;
        const HelpLink& o = links[static_cast<size_t>(j)];
        const long d = link_distance(l, o);
        if (d >= kFarAway) continue;
        if (d < best_any) {
            best_any = d;
            nearest = j;
        }
        if (o.row < l.row && need_up) {
            if (d < best_up) {
                best_up = d;
                l.up = j;
            }
        } else if (o.row > l.row && need_down) {
            if (d < best_down) {
                best_down = d;
                l.down = j;
            }
        }
        // Tested apart from the rows, so one diagonal link can become both a vertical and a
        // horizontal neighbour.
        if (o.col < l.col && need_left) {
            if (d < best_left) {
                best_left = d;
                l.left = j;
            }
        } else if (o.col > l.col && need_right) {
            if (d < best_right) {
                best_right = d;
                l.right = j;
            }
        }
    }
    // Left and right always end up set, if need be to the link itself. Up and down may stay
    // kNoLink, which move_selection handles.
    if (l.left == kNoLink) l.left = nearest != kNoLink ? nearest : i;
    if (l.right == kNoLink) l.right = nearest != kNoLink ? nearest : i;
}

int neighbour(const HelpLink& l, uint16_t key) {
    switch (key) {
    case key::Up:
        return l.up;
    case key::Down:
        return l.down;
    case key::Left:
        return l.left;
    case key::Right:
        return l.right;
    default:
        return kNoLink;
    }
}

uint16_t opposite(uint16_t key) {
    switch (key) {
    case key::Up:
        return key::Down;
    case key::Down:
        return key::Up;
    case key::Left:
        return key::Right;
    // Every key other than Up, Down and Left lands here, so move_selection must be given arrow
    // keys only.
    default:
        return key::Left;
    }
}

}  // namespace

long link_distance(const HelpLink& a, const HelpLink& b) {
    // Multiplying first keeps precision: 3 rows give 240 / 25 = 9, and with 10 columns the
    // distance is 81 + 100 = 181. For 24 rows and 79 columns it is 5776 + 6241 = 12017, beyond
    // kFarAway, so such a pair is ignored by by_distance.
    const long rows = 80L * (b.row - a.row) / 25;  // truncated toward zero
    const long cols = b.col - a.col;
    return rows * rows + cols * cols;
}

std::vector<HelpLink> build_links(const Topic& t, Placement at, const platform::VideoMemory& shown, bool mono) {
    std::vector<HelpLink> links;
    links.reserve(t.links.size());
    for (const LinkRecord& r : t.links) {
        HelpLink k;
        k.row = at.top + r.row;
        k.col = at.left + r.col;
        k.length = r.length;
        k.target = r.target;
        uint8_t hot = r.hot;
        // Without a stored hot letter, the first non-blank character drawn in the link serves. An
        // entirely blank link keeps a blank.
        for (int c = k.col; is_blank(hot) && c <= k.last_col(); ++c) hot = shown.at(k.row, c).ch;
        k.hot = upper(hot);
        k.normal = shown.at(k.row, k.col).attr;
        uint8_t hl = (r.flags & kLinkOwnHighlight)
                         ? r.highlight
                         : derive_attr(k.normal, r.flags & kLinkReverse, r.flags & kLinkBright, r.flags & kLinkBlink);
        // Mapped before the comparison below, which has to see the attribute that will be painted.
        // A highlight equal to the normal attribute would not show the selection, so it is
        // replaced by the reverse.
        if (mono) hl = mono_map(hl);
        k.highlight = hl == k.normal ? reverse_attr(k.normal) : hl;
        links.push_back(k);
    }
    find_neighbours(links);
    return links;
}

void find_neighbours(std::vector<HelpLink>& links) {
    // by_distance treats anything but kNoLink as settled, so neighbours from an earlier run must
    // be cleared, and it has to come after the other two passes.
    for (HelpLink& l : links) l.up = l.down = l.left = l.right = kNoLink;
    for (int i = 0; i < static_cast<int>(links.size()); ++i) {
        same_row(links, i);
        overlapping(links, i);
        by_distance(links, i);
    }
}

int move_selection(const std::vector<HelpLink>& links, int selected, uint16_t key) {
    // Also covers an empty list, where no position is valid.
    if (selected < 0 || selected >= static_cast<int>(links.size())) return selected;
    const int next = neighbour(links[static_cast<size_t>(selected)], key);
    if (next != kNoLink) return next;
    const uint16_t back = opposite(key);
    std::vector<bool> seen(links.size(), false);
    int cur = selected;
    seen[static_cast<size_t>(cur)] = true;
    for (;;) {
        // If Up finds nothing on link 0 and the Down chain runs 0, 1, 2 and ends, the selection
        // becomes 2. The seen marks end the walk when the chain is a ring.
        const int n = neighbour(links[static_cast<size_t>(cur)], back);
        if (n == kNoLink || seen[static_cast<size_t>(n)]) return cur;
        seen[static_cast<size_t>(n)] = true;
        cur = n;
    }
}

int find_hot_letter(const std::vector<HelpLink>& links, int selected, uint8_t letter) {
    const int n = static_cast<int>(links.size());
    // With four links and 2 selected the order is 3, 0, 1, 2. An empty list skips the loop, so
    // there is no division by zero.
    for (int k = 1; k <= n; ++k) {
        const int j = (selected + k) % n;
        if (links[static_cast<size_t>(j)].hot == letter) return j;
    }
    return kNoLink;
}

}  // namespace vm::screen
