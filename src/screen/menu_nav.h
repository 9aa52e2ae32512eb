// Neighbours of menu items for the arrow keys, worked out when a screen
// with a menu field opens.
#pragma once

#include <vector>

#include "screen/screen.h"

namespace vm::screen {

// Fills up, down, left and right (1-based item numbers, 0 none) of every item
// from the items' absolute positions and text widths.
void compute_menu_neighbours(std::vector<MenuItemState>& items, bool wrap);

}  // namespace vm::screen
