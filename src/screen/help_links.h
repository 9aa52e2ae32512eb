// The selectable links of a shown help topic: their screen positions, hot
// letters and attributes, the four neighbours of each link, and how the
// selection moves on the viewer's keys.
#pragma once

#include <cstdint>
#include <vector>

#include "help/help_format.h"
#include "platform/console.h"
#include "screen/help_window.h"

namespace vm::screen {

constexpr int kNoLink = -1;

struct HelpLink {
    int row = 1;  // screen position of the first cell
    int col = 1;
    int length = 1;
    uint8_t hot = ' ';   // upper case
    uint8_t normal = 0;  // attribute of the first cell as shown
    uint8_t highlight = 0;
    help::Name target{};
    // Neighbours as positions in the list; kNoLink for none.
    int up = kNoLink;
    int down = kNoLink;
    int left = kNoLink;
    int right = kNoLink;

    int last_col() const { return col + length - 1; }
};

// The links of a topic drawn at `at`, read back from the screen it was drawn
// on (hot letters, normal attributes), with their neighbours worked out.
std::vector<HelpLink> build_links(const help::Topic& t, Placement at, const platform::VideoMemory& shown, bool mono);

// Works out the four neighbours of every link.
void find_neighbours(std::vector<HelpLink>& links);

// The link selected after an arrow key (Up, Down, Left, Right key codes)
// from `selected`. A missing neighbour sends the selection along the
// opposite neighbours to the far end of their chain; a chain that comes
// back to a link already passed stops at the last new link.
int move_selection(const std::vector<HelpLink>& links, int selected, uint16_t key);

// The next link after `selected`, in list order and wrapping, whose hot
// letter is `letter` (already upper-cased); the selected link itself is
// tried last. kNoLink when none has it.
int find_hot_letter(const std::vector<HelpLink>& links, int selected, uint8_t letter);

// The distance the neighbour rules measure by: rows count 80/25 times a
// column, truncated, and both differences are squared.
long link_distance(const HelpLink& a, const HelpLink& b);
constexpr long kFarAway = 9999;  // only distances below this count

}  // namespace vm::screen
