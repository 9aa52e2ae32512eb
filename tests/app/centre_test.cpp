/*
 * Checks centred against a table of texts and widths, then feeds one result back in. Blanks around
 * the text are dropped first, text that is too long is cut, and the blanks left over are split
 * around it.
 */
#include <gtest/gtest.h>

#include "app/centre.h"

namespace vm::app {
namespace {

struct CentreCase {
    const char* text;
    int width;
    const char* expected;
};

TEST(Centre, PlacesTheTextWithTheRemainderAfterIt) {
    // An odd blank goes before the text: 21 characters in 30 leave 9 blanks, 5 before and 4 after.
    const CentreCase cases[] = {
        {"Record will be Added", 30, "     Record will be Added     "},
        {"Record will be Changed", 30, "    Record will be Changed    "},
        {"Press Enter to Delete", 30, "     Press Enter to Delete    "},
        {"   Record will be Added", 30, "     Record will be Added     "},  // leading blanks dropped
        {"", 30, "                              "},                         // all blank: left as is
        {"abc", 1, "a"},                                                    // cut to the width
        {"ab", 5, "  ab "},
        {"  centred already   ", 20, "   centred already  "},  // 15 characters: 3 before, 2 after
    };
    for (const CentreCase& c : cases) {
        EXPECT_EQ(centred(c.text, c.width), c.expected) << "text '" << c.text << "' width " << c.width;
    }
}

TEST(Centre, IsStableWhenAppliedAgain) {
    const std::string once = centred("Press Enter to Delete", 30);
    EXPECT_EQ(centred(once, 30), once);
}

}  // namespace
}  // namespace vm::app
