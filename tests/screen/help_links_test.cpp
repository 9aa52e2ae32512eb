// The neighbour rules of help links, on link lists laid out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "screen/help_links.h"
#include "screen/keyboard.h"

namespace vm::test {
namespace {

using namespace screen;

HelpLink at(int row, int col, int length) {
    HelpLink l;
    l.row = row;
    l.col = col;
    l.length = length;
    return l;
}

struct Neighbours {
    int up, down, left, right;
};

void expect_neighbours(const std::vector<HelpLink>& links, const std::vector<Neighbours>& want) {
    ASSERT_EQ(links.size(), want.size());
    for (size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i].up, want[i].up) << "up of " << i;
        EXPECT_EQ(links[i].down, want[i].down) << "down of " << i;
        EXPECT_EQ(links[i].left, want[i].left) << "left of " << i;
        EXPECT_EQ(links[i].right, want[i].right) << "right of " << i;
    }
}

// 0 1      rows 5 and 8, columns 10 and 30
// 2 3
//       4  row 12, column 50: nothing on its row or columns
TEST(HelpLinks, GridWrapsAndALoneLinkGoesByDistance) {
    std::vector<HelpLink> links = {at(5, 10, 5), at(5, 30, 5), at(8, 10, 5), at(8, 30, 5), at(12, 50, 3)};
    find_neighbours(links);
    expect_neighbours(links, {
                                 {2, 2, 1, 1},  // up wraps to the bottommost overlapping link
                                 {3, 3, 0, 0},
                                 {0, 0, 3, 3},
                                 {1, 1, 2, 2},
                                 // by distance: L3 is (80*4/25)^2 + 20^2 = 544 away; nothing
                                 // below; nothing to the right, so the nearest of all
                                 {3, kNoLink, 3, 3},
                             });
    // Down from the lone link has no neighbour: along the up neighbours
    // 4 -> 3 -> 1, which leads back to 3, so the selection stops at 1.
    EXPECT_EQ(move_selection(links, 4, key::Down), 1);
    EXPECT_EQ(move_selection(links, 0, key::Down), 2);
    EXPECT_EQ(move_selection(links, 3, key::Left), 2);
}

TEST(HelpLinks, OverlapTiesGoToTheNearerColumnThenRightForDownLeftForUp) {
    // Link 0 spans columns 20-39; two rows below and two rows above it two
    // links each overlap it, starting 4 columns to its left and to its right.
    std::vector<HelpLink> links = {at(5, 20, 20), at(7, 16, 6), at(7, 24, 4), at(3, 16, 6), at(3, 24, 4)};
    find_neighbours(links);
    EXPECT_EQ(links[0].down, 2);  // tie at |4|: to the right
    EXPECT_EQ(links[0].up, 3);    // tie at |4|: to the left
    // The first links of row 7 and row 3 overlap each other: wrap to the top.
    EXPECT_EQ(links[1].down, 3);
    EXPECT_EQ(links[3].up, 1);
}

TEST(HelpLinks, FarLinksDoNotCountAndLeftRightFallBackToTheLinkItself) {
    std::vector<HelpLink> links = {at(1, 1, 2), at(25, 79, 2)};  // (80*24/25)^2 + 78^2 = 11860
    find_neighbours(links);
    expect_neighbours(links, {{kNoLink, kNoLink, 0, 0}, {kNoLink, kNoLink, 1, 1}});
    EXPECT_EQ(move_selection(links, 0, key::Right), 0);
    EXPECT_EQ(move_selection(links, 0, key::Up), 0);
    EXPECT_EQ(link_distance(links[0], links[1]), 76L * 76 + 78 * 78);
}

TEST(HelpLinks, RowDistanceIsTruncatedBeforeSquaring) {
    // One row counts 80/25 = 3.2 columns, truncated to 3; two rows 6.4 -> 6.
    EXPECT_EQ(link_distance(at(5, 10, 1), at(6, 10, 1)), 9);
    EXPECT_EQ(link_distance(at(5, 10, 1), at(3, 10, 1)), 36);
    EXPECT_EQ(link_distance(at(5, 10, 1), at(4, 13, 1)), 9 + 9);
}

TEST(HelpLinks, HotLetterSearchStartsAfterTheSelectedAndChecksItLast) {
    std::vector<HelpLink> links = {at(1, 1, 1), at(1, 5, 1), at(1, 9, 1)};
    links[0].hot = 'A';
    links[1].hot = 'B';
    links[2].hot = 'A';
    EXPECT_EQ(find_hot_letter(links, 0, 'A'), 2);
    EXPECT_EQ(find_hot_letter(links, 2, 'A'), 0);
    EXPECT_EQ(find_hot_letter(links, 1, 'B'), 1);
    EXPECT_EQ(find_hot_letter(links, 1, 'C'), kNoLink);
}

}  // namespace
}  // namespace vm::test
