// Menu neighbours. Up and Down look for the nearest item whose columns
// overlap; Left and Right for the nearest item on the same row; what is still
// missing is filled by plain distance, with rows weighted 80/25 so that one
// row counts about as much as 3 columns.
#include "screen/menu_nav.h"

#include <cstdlib>

namespace vm::screen {

namespace {

int width_of(const MenuItemState& m) { return m.text.empty() ? 1 : static_cast<int>(m.text.size()); }

bool columns_overlap(const MenuItemState& a, const MenuItemState& b) {
    return a.col <= b.col + width_of(b) - 1 && b.col <= a.col + width_of(a) - 1;
}

long distance(const MenuItemState& a, const MenuItemState& b) {
    const long dr = (std::labs(static_cast<long>(a.row - b.row)) * 80) / 25;
    const long dc = a.col - b.col;
    return dr * dr + dc * dc;
}

// The nearest overlapping item above (dir -1) or below (dir +1): by row
// distance, then by nearer starting column, then further left going up and
// further right going down.
int vertical_neighbour(const std::vector<MenuItemState>& items, size_t i, int dir) {
    const MenuItemState& me = items[i];
    int best = 0;
    for (size_t j = 0; j < items.size(); ++j) {
        const MenuItemState& o = items[j];
        if (j == i || !columns_overlap(me, o)) continue;
        const int dr = (o.row - me.row) * dir;
        if (dr <= 0) continue;
        if (best == 0) {
            best = static_cast<int>(j) + 1;
            continue;
        }
        const MenuItemState& b = items[static_cast<size_t>(best - 1)];
        const int bdr = (b.row - me.row) * dir;
        const int dc = std::abs(o.col - me.col), bdc = std::abs(b.col - me.col);
        bool better = dr < bdr || (dr == bdr && dc < bdc);
        if (dr == bdr && dc == bdc) better = dir < 0 ? o.col < b.col : o.col > b.col;
        if (better) best = static_cast<int>(j) + 1;
    }
    return best;
}

// With wrap-around: the lowest (dir -1, for Up) or highest (dir +1, for
// Down) overlapping item.
int wrapped_neighbour(const std::vector<MenuItemState>& items, size_t i, int dir) {
    const MenuItemState& me = items[i];
    int best = 0;
    for (size_t j = 0; j < items.size(); ++j) {
        const MenuItemState& o = items[j];
        if (j == i || !columns_overlap(me, o)) continue;
        if (best == 0) {
            best = static_cast<int>(j) + 1;
            continue;
        }
        const MenuItemState& b = items[static_cast<size_t>(best - 1)];
        if (dir < 0 ? o.row > b.row : o.row < b.row) best = static_cast<int>(j) + 1;
    }
    return best;
}

// Same row: the nearest to the right (dir +1) or left (dir -1); failing
// that the leftmost (rightmost) other item of the row.
int row_neighbour(const std::vector<MenuItemState>& items, size_t i, int dir) {
    const MenuItemState& me = items[i];
    int near = 0, far = 0;
    for (size_t j = 0; j < items.size(); ++j) {
        const MenuItemState& o = items[j];
        if (j == i || o.row != me.row) continue;
        const int n = static_cast<int>(j) + 1;
        if ((o.col - me.col) * dir > 0) {
            if (near == 0 || (o.col - items[static_cast<size_t>(near - 1)].col) * dir < 0) near = n;
        }
        if (far == 0 || (o.col - items[static_cast<size_t>(far - 1)].col) * dir < 0) far = n;
    }
    return near != 0 ? near : far;
}

// Nearest by distance among the items accepted by `side`.
template <typename Pred>
int nearest(const std::vector<MenuItemState>& items, size_t i, Pred side) {
    int best = 0;
    long best_d = 0;
    for (size_t j = 0; j < items.size(); ++j) {
        if (j == i || !side(items[j])) continue;
        const long d = distance(items[i], items[j]);
        if (best == 0 || d < best_d) {
            best = static_cast<int>(j) + 1;
            best_d = d;
        }
    }
    return best;
}

}  // namespace

void compute_menu_neighbours(std::vector<MenuItemState>& items, bool wrap) {
    for (size_t i = 0; i < items.size(); ++i) {
        MenuItemState& m = items[i];
        m.up = vertical_neighbour(items, i, -1);
        m.down = vertical_neighbour(items, i, +1);
        if (wrap && m.up == 0) m.up = wrapped_neighbour(items, i, -1);
        if (wrap && m.down == 0) m.down = wrapped_neighbour(items, i, +1);
        m.right = row_neighbour(items, i, +1);
        m.left = row_neighbour(items, i, -1);
        const int row = m.row, col = m.col;
        auto any = [](const MenuItemState&) { return true; };
        if (m.up == 0) m.up = nearest(items, i, [row](const MenuItemState& o) { return o.row < row; });
        if (m.down == 0) m.down = nearest(items, i, [row](const MenuItemState& o) { return o.row > row; });
        if (m.left == 0) m.left = nearest(items, i, [col](const MenuItemState& o) { return o.col < col; });
        if (m.left == 0) m.left = nearest(items, i, any);
        if (m.right == 0) m.right = nearest(items, i, [col](const MenuItemState& o) { return o.col > col; });
        if (m.right == 0) m.right = nearest(items, i, any);
    }
}

}  // namespace vm::screen
