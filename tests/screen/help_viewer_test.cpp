// The help viewer on the scripted console: messages, the file search,
// placement, page chains, links, transparency, monochrome, and the screen
// put back exactly when help closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "help_builder.h"
#include "platform/bios_keys.h"
#include "support/platform/scripted_console.h"
#include "screen/help_viewer.h"
#include "screen/help_window.h"
#include "screen/keyboard.h"
#include "screen/paint.h"
#include "screen/settings.h"
#include "support/platform/temp_dir.h"
#include "support/screen/screen_reset.h"

namespace vm::test {
namespace {

using platform::Cell;
using platform::ScriptedConsole;
using platform::VideoMemory;

// Compares characters and attributes only; the cursor is checked separately in restored().
bool same_screen(const VideoMemory& a, const VideoMemory& b) { return a.cells == b.cells; }

// Runs the viewer in an empty temporary folder, over a screen filled with a known pattern. A test
// writes a help file, queues keys and snapshots, and calls help(). While a window is up it is
// judged by final_video() or by shots; after help() has returned, restored() compares the live
// screen with the copy taken in SetUp.
class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[4096];
        old_cwd_ = ::getcwd(buf, sizeof buf) != nullptr ? buf : "/";
        // Help file names without a folder are looked up in the current folder, so moving here
        // keeps other files out of the search.
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        platform::set_console(&con);
        reset_screen_layers();
        // A screen where every cell differs from its neighbours.
        for (int r = 1; r <= 25; ++r) {
            for (int c = 1; c <= 80; ++c) {
                // Going right the letter moves on by 1 and going down by 80 % 26 = 2, so a shifted
                // copy would not match. The cell at 3, 3 is 'j' with attribute 0C. The pattern has
                // small letters only, so an 'X' on the screen must come from a help window.
                con.video().at(r, c) =
                    Cell{static_cast<uint8_t>('a' + (r * 80 + c) % 26), static_cast<uint8_t>((r * 3 + c) & 0x7F)};
            }
        }
        con.cursor() = platform::Cursor{7, 33, 6, 7, true};
        // Copied after the pattern and the cursor are set and before any help runs; this is what
        // restored() compares with.
        before_ = con.video();
        before_cursor_ = con.cursor();
        screen::set_help_file("TAPE.HLP");
    }
    void TearDown() override {
        reset_screen_layers();
        platform::set_console(nullptr);
        // The current folder is left here because dir, a member, is destroyed only after TearDown.
        if (::chdir(old_cwd_.c_str()) != 0) std::perror("chdir");
    }

    // A path without a folder lands in the temporary folder, which is the current one.
    void write_help(const std::vector<BuiltTopic>& topics, bool plane, const std::string& path = "TAPE.HLP") {
        write_file(path, build_help(topics, plane));
    }
    // Runs help until it closes (true) or the script ends while it is up.
    bool help(const std::string& topic, int row = 5, int col = 21, int width = 25) {
        // Once the viewer asks for a key and the script is used up, the console throws. Help is
        // then left with its window still up, and final_video() and final_cursor() keep what was
        // showing, while the live screen has already been put back. So a test that wants to look
        // at an open window gives no closing key and expects false.
        try {
            screen::show_help(topic, row, col, width);
            return true;
        } catch (const platform::ScriptExhausted&) {
            return false;
        }
    }
    // The cursor counts as restored only if position, shape and visibility all match.
    bool restored() const {
        const platform::Cursor& c = con.cursor();
        return same_screen(con.video(), before_) && c.row == before_cursor_.row && c.col == before_cursor_.col &&
               c.start == before_cursor_.start && c.end == before_cursor_.end && c.visible == before_cursor_.visible;
    }
    // Records a snapshot of the screen while help waits for its next key.
    void snap() {
        // Each call adds one entry to both lists when the script reaches it, so shots[i] and
        // beeps[i] belong together. The beep number is a running total, not the number since the
        // last snapshot.
        con.then([this] {
            shots.push_back(con.video());
            beeps.push_back(con.beeps().size());
        });
    }
    // Checks a message window with corners at row 9, column 20 and row 11, column 59. The text is
    // centred on row 10, and the shadow must stop where it should.
    void message_shown(const VideoMemory& v, const std::string& text, uint8_t attr = 0x4F) {
        std::string row;
        for (int c = 1; c <= 80; ++c) row.push_back(static_cast<char>(v.at(10, c).ch));
        // A 20 character message starts at 20 + (41 - 20) / 2 = 30. The subtraction is unsigned,
        // so the text must not be longer than 41.
        const size_t col = 20 + (41 - text.size()) / 2;
        // Screen columns count from 1 and the string from 0, hence the minus one.
        EXPECT_EQ(row.substr(col - 1, text.size()), text);
        EXPECT_EQ(v.at(9, 20).ch, 0xC9);
        EXPECT_EQ(v.at(11, 59).ch, 0xBC);
        EXPECT_EQ(v.at(9, 20).attr, attr);
        EXPECT_EQ(v.at(10, static_cast<int>(col)).attr, attr);
        EXPECT_EQ(v.at(10, 60).ch, 0xB0);  // shadow right
        EXPECT_EQ(v.at(10, 60).attr, 0x07);
        EXPECT_EQ(v.at(12, 21).ch, 0xB0);  // shadow below
        EXPECT_EQ(v.at(12, 59).ch, 0xB0);
        EXPECT_EQ(v.at(12, 60).ch, 0xB0);
        EXPECT_EQ(v.at(12, 20).ch, before_.at(12, 20).ch);  // outside the window
        EXPECT_EQ(v.at(13, 40).ch, before_.at(13, 40).ch);
    }

    ScriptedConsole con;
    TempDir dir;
    VideoMemory before_;
    platform::Cursor before_cursor_;
    std::vector<VideoMemory> shots;
    std::vector<size_t> beeps;

private:
    std::string old_cwd_;
};

// A 10 x 5 window whose top-left cell is 'X'.
BuiltTopic box(const std::string& name) { return BuiltTopic::make(name, 10, {"X box", "", "", "", "the end"}, 0x1E); }

TEST_F(ViewerTest, MissingFileSaysNoHelpIsAvailableOnEveryHelpKey) {
    // The second round shows that a failed search leaves nothing behind: the same message and one
    // tone again, and still no file loaded.
    for (int round = 0; round < 2; ++round) {
        con.clear_beeps();
        EXPECT_FALSE(help("HELP1"));
        message_shown(con.final_video(), screen::kNoHelpAvailable);
        EXPECT_FALSE(con.final_cursor().visible);
        EXPECT_EQ(con.beeps().size(), 1u);
        EXPECT_TRUE(restored());
        EXPECT_FALSE(screen::help_loaded());
    }
    // Enter closes the message and puts the screen back.
    con.key(platform::bios::kEnter);
    EXPECT_TRUE(help("HELP1"));
    EXPECT_TRUE(restored());
}

TEST_F(ViewerTest, NoFileNamedAndUnusableFilesSayNoHelpIsAvailable) {
    // A name of nothing but blanks counts as no name.
    screen::set_help_file("   ");
    EXPECT_FALSE(help("HELP1"));
    message_shown(con.final_video(), screen::kNoHelpAvailable);

    screen::set_help_file("TAPE.HLP");
    // The file exists but begins with neither of the two tags a help file can have, and is treated
    // like a missing one.
    write_file("TAPE.HLP", {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00});
    EXPECT_FALSE(help("HELP1"));
    message_shown(con.final_video(), screen::kNoHelpAvailable);
    EXPECT_FALSE(screen::help_loaded());
}

TEST_F(ViewerTest, FoundThroughPathThenRemovedSaysHelpFileCannotBeFound) {
    std::filesystem::create_directory(dir.file("bin"));
    write_help({box("HELP1")}, true, dir.file("bin/TAPE.HLP"));
    // The first folder does not exist and the entry after it is empty; the search has to get past
    // both to reach bin.
    con.set_env("PATH", dir.file("nowhere") + ";;" + dir.file("bin"));
    con.key(platform::bios::kEsc);
    EXPECT_TRUE(help("HELP1"));
    EXPECT_TRUE(screen::help_loaded());
    // The folder from PATH and the name are joined with a backslash, even though the folder itself
    // is written with slashes.
    EXPECT_EQ(screen::help_file_name(), dir.file("bin") + "\\TAPE.HLP");
    EXPECT_TRUE(restored());

    // The stored path is used from now on, even with PATH gone.
    con.unset_env("PATH");
    // With no key in the script the window stays up. The field is at row 5, column 21 and 25 wide,
    // so the box starts at row 6, column 21 + 25 = 46.
    EXPECT_FALSE(help("HELP1"));
    EXPECT_EQ(con.final_video().at(6, 46).ch, 'X');

    // Help has been loaded by now, so the missing file gets a message of its own and not the one
    // for a search that found nothing.
    std::filesystem::remove(dir.file("bin/TAPE.HLP"));
    con.clear_beeps();
    EXPECT_FALSE(help("HELP1"));
    message_shown(con.final_video(), screen::kHelpFileNotFound);
    EXPECT_EQ(con.beeps().size(), 1u);
    con.key(platform::bios::kEsc);
    EXPECT_TRUE(help("HELP1"));
    EXPECT_TRUE(restored());
}

// After the name itself and PATH, the folder of the program and the
// share/volmaris folder beside its bin folder, in that order; each place
// wins over every later one.
TEST_F(ViewerTest, HelpBesideTheProgramComesAfterTheNameAndPath) {
    struct Place {
        const char* name;
        std::string file;
    };
    // A folder tree with bin and share side by side; the last place searched is reached from the
    // program's folder by way of its parent.
    const std::string prefix = dir.file("prefix");
    std::filesystem::create_directories(prefix + "/bin");
    std::filesystem::create_directories(prefix + "/share/volmaris");
    std::filesystem::create_directories(dir.file("path"));
    const Place here{"the current folder", dir.file("TAPE.HLP")};
    const Place on_path{"PATH", dir.file("path/TAPE.HLP")};
    const Place beside{"beside the program", prefix + "/bin/TAPE.HLP"};
    const Place share{"share/volmaris", prefix + "/share/volmaris/TAPE.HLP"};
    // One search: which of the four files exist, where the program is said to be, and the name
    // that must be kept afterwards.
    struct SearchCase {
        std::vector<Place> present;
        std::string program_dir;
        std::string found;  // the name kept after the search; empty: no help
    };
    // The second case repeats the first with a slash at the end of the program's folder, which
    // must not change the result. The later ones add the places one by one from the last to the
    // first, and each newcomer has to win.
    const SearchCase cases[] = {
        {{share}, prefix + "/bin", prefix + "/share/volmaris/TAPE.HLP"},
        {{share}, prefix + "/bin/", prefix + "/share/volmaris/TAPE.HLP"},
        {{beside, share}, prefix + "/bin", prefix + "/bin/TAPE.HLP"},
        {{on_path, beside, share}, prefix + "/bin", dir.file("path") + "\\TAPE.HLP"},
        {{here, on_path, beside, share}, prefix + "/bin", "TAPE.HLP"},
        {{}, prefix + "/bin", ""},
        {{beside, share}, "", ""},  // the program's folder cannot be told
    };
    for (const SearchCase& c : cases) {
        std::string what;
        for (const Place& p : c.present) what += std::string(p.name) + "; ";
        SCOPED_TRACE(what + "program in '" + c.program_dir + "'");
        // All four files go first, since one left from the case before would win over a later
        // place.
        for (const Place& p : {here, on_path, beside, share}) std::filesystem::remove(p.file);
        for (const Place& p : c.present) write_help({box("HELP1")}, false, p.file);
        con.clear_script();
        con.set_env("PATH", "/nonexistent;" + dir.file("path"));
        con.set_program_directory(c.program_dir);
        // A found name replaces the one that was set, so without this the next case would start
        // from the last case's path instead of searching.
        screen::set_help_file("TAPE.HLP");
        if (c.found.empty()) {
            EXPECT_FALSE(help("HELP1"));
            message_shown(con.final_video(), screen::kNoHelpAvailable);
            EXPECT_FALSE(screen::help_loaded());
        } else {
            con.key(platform::bios::kEsc);
            EXPECT_TRUE(help("HELP1"));
            EXPECT_TRUE(screen::help_loaded());
            EXPECT_EQ(screen::help_file_name(), c.found);
        }
    }
}

TEST_F(ViewerTest, NameWithAFolderFallsBackToItsBareNameHere) {
    write_help({box("HELP1")}, false);
    // The name gets its extension first; when the folder gives no file, the bare name is tried in
    // the current folder, and that shorter name is the one kept.
    screen::set_help_file("C:\\VOLMARIS\\TAPE");
    EXPECT_EQ(screen::help_file_name(), "C:\\VOLMARIS\\TAPE.HLP");
    EXPECT_FALSE(help("HELP1"));
    EXPECT_EQ(con.final_video().at(6, 46).ch, 'X');
    EXPECT_EQ(screen::help_file_name(), "TAPE.HLP");
}

TEST_F(ViewerTest, MissingTopicSaysNoHelpForThisTopicAndEnterRestores) {
    write_help({box("HELP1")}, false);
    // The file is usable and only the topic is missing, so the message differs from the one for a
    // missing file.
    EXPECT_FALSE(help("HELP9"));
    message_shown(con.final_video(), screen::kNoHelpForTopic);
    con.key(platform::bios::kEnter);
    EXPECT_TRUE(help("HELP9"));
    EXPECT_TRUE(restored());
}

TEST_F(ViewerTest, BrokenTopicIsRefusedAsNotFound) {
    std::vector<uint8_t> f = build_help({box("HELP1")}, true);
    // Byte 6 follows the 2 byte tag and the 4 byte index offset and is the low byte of the first
    // topic's text size. The size drops from 101 to 100, which no longer fits a 10 x 5 window.
    f[6] = static_cast<uint8_t>(f[6] - 1);  // the text block one byte short
    write_file("TAPE.HLP", f);
    EXPECT_FALSE(help("HELP1"));
    message_shown(con.final_video(), screen::kNoHelpForTopic);
}

TEST_F(ViewerTest, MessageWindowUsesTheMessageAttribute) {
    screen::screen_settings().message_attr = 0x1F;
    EXPECT_FALSE(help("HELP1"));
    message_shown(con.final_video(), screen::kNoHelpAvailable, 0x1F);
}

TEST_F(ViewerTest, PlacementBesideTheFieldOrFixed) {
    BuiltTopic tall = BuiltTopic::make("TALL", 4, std::vector<std::string>(20, "X"), 0x1E);
    BuiltTopic fixed = box("FIXED");
    // The top bit says that the position is fixed, and the bits below it hold the row.
    fixed.row_byte = 0x80 | 3;
    fixed.col = 70;
    BuiltTopic edge = box("EDGE");
    edge.row_byte = 0x80 | 23;
    edge.col = 75;
    write_help({box("BOX"), tall, fixed, edge}, false);
    struct Case {
        const char* what;
        const char* topic;
        int row, col, width;
        int top, left;
    };
    // Beside the field, a window starts at column + width, or failing that at column - window
    // width: 60 + 15 = 75 would end on column 84, so the box goes to 60 - 10 = 50. The row below
    // the field is tried before the space above: 24 + 5 is past 25, so the top is 24 - 5 = 19. The
    // fixed box at 23, 75 would end on row 27 and column 84, and moves to 21, 71.
    const Case cases[] = {
        {"right of the field", "BOX", 5, 21, 25, 6, 46},
        {"left of the field", "BOX", 5, 60, 15, 6, 50},
        {"fits neither side: centred", "BOX", 5, 5, 72, 6, 36},
        {"row 24: above", "BOX", 24, 1, 10, 19, 11},
        {"neither below nor above: centred", "TALL", 10, 1, 10, 3, 11},
        {"fixed position", "FIXED", 24, 1, 10, 3, 70},
        {"fixed too near the corner: moved onto the screen", "EDGE", 1, 1, 0, 21, 71},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(help(c.topic, c.row, c.col, c.width)) << c.what;
        const VideoMemory& v = con.final_video();
        EXPECT_EQ(v.at(c.top, c.left).ch, 'X') << c.what;
        EXPECT_EQ(v.at(c.top, c.left).attr, 0x1E) << c.what;
        // The untouched cell just outside shows that the window starts here and not earlier; at
        // column 1 there is no such cell.
        if (c.left > 1) {
            EXPECT_EQ(v.at(c.top, c.left - 1), before_.at(c.top, c.left - 1)) << c.what;
        }
        if (c.top > 1) {
            EXPECT_EQ(v.at(c.top - 1, c.left), before_.at(c.top - 1, c.left)) << c.what;
        }
        // While a topic is up, the cursor is parked on the window's top-left cell.
        EXPECT_EQ(con.final_cursor().row, c.top) << c.what;
        EXPECT_EQ(con.final_cursor().col, c.left) << c.what;
        EXPECT_EQ(con.final_cursor().start, 15) << c.what;
        EXPECT_EQ(con.final_cursor().end, 0) << c.what;
        EXPECT_TRUE(restored()) << c.what;
    }
}

// Each rule at the very column and row where it still holds, and one step
// past it. BOX is 10 x 5; ODD 11 x 7 and TALL 10 x 13 show how a centred
// window's half size is rounded down.
TEST_F(ViewerTest, PlacementWhereTheWindowJustFits) {
    BuiltTopic odd = BuiltTopic::make("ODD", 11, {"X", "", "", "", "", "", ""}, 0x1E);
    BuiltTopic tall = BuiltTopic::make("TALL", 10, std::vector<std::string>(13, "X"), 0x1E);
    write_help({box("BOX"), odd, tall}, false);
    struct Case {
        const char* what;
        const char* topic;
        int row, col, width;
        int top, left;
    };
    // The limits worked out: 21 + 50 = 71 and 71 + 10 - 1 = 80 just fits, while a field one wider
    // sends the box to 21 - 10 = 11. With the field at column 11 the left side starts at column 1,
    // and at 10 it would start at 0, so the box is centred. Centring takes 41 - width / 2 and 13 -
    // height / 2: width 11 gives 41 - 5 = 36, and height 13 gives 13 - 6 = 7.
    const Case cases[] = {
        // Columns (c + w + W - 1 <= 80: right of the field at c + w).
        {"right: ends on column 80", "BOX", 5, 21, 50, 6, 71},
        {"right: one column too wide, so left", "BOX", 5, 21, 51, 6, 11},
        {"left: starts on column 1", "BOX", 5, 11, 70, 6, 1},
        {"left: one column short, so centred", "BOX", 5, 10, 71, 6, 36},
        {"centred, odd width rounds down", "ODD", 5, 10, 71, 6, 36},
        {"no field yet: right of column 1", "BOX", 1, 1, 0, 2, 1},
        // Rows (r + H <= 25: below the field's row).
        {"below: ends on row 25", "BOX", 20, 1, 10, 21, 11},
        {"below: one row too low, so above", "BOX", 21, 1, 10, 16, 11},
        {"above on row 24", "BOX", 24, 1, 10, 19, 11},
        {"tall below: ends on row 25", "TALL", 12, 1, 10, 13, 11},
        {"tall above: starts on row 1", "TALL", 14, 1, 10, 1, 11},
        {"tall: fits neither, centred with odd height rounding down", "TALL", 13, 1, 10, 7, 11},
        {"odd below: ends on row 25", "ODD", 18, 1, 10, 19, 11},
        {"odd above", "ODD", 19, 1, 10, 12, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(help(c.topic, c.row, c.col, c.width));
        const VideoMemory& v = con.final_video();
        EXPECT_EQ(v.at(c.top, c.left).ch, 'X');
        EXPECT_EQ(v.at(c.top, c.left).attr, 0x1E);
        if (c.left > 1) {
            EXPECT_EQ(v.at(c.top, c.left - 1), before_.at(c.top, c.left - 1));
        }
        if (c.top > 1) {
            EXPECT_EQ(v.at(c.top - 1, c.left), before_.at(c.top - 1, c.left));
        }
        EXPECT_EQ(con.final_cursor().row, c.top);
        EXPECT_EQ(con.final_cursor().col, c.left);
        EXPECT_TRUE(restored());
    }
}

// Three pages at a fixed place; the first row tells which is shown.
std::vector<BuiltTopic> pages() {
    std::vector<BuiltTopic> t;
    for (int k = 1; k <= 3; ++k) {
        BuiltTopic p = BuiltTopic::make("P" + std::to_string(k), 12, {"PAGE " + std::to_string(k), ""}, 0x30);
        p.row_byte = 0x80 | 2;
        p.col = 2;
        // The last page names no next one, which ends the chain.
        if (k < 3) p.next = "P" + std::to_string(k + 1);
        t.push_back(p);
    }
    return t;
}

TEST_F(ViewerTest, PageChainWithPgDnPgUpAndF1) {
    write_help(pages(), false);
    // A snapshot comes before each key and one after the last move, so the first shot shows page 1
    // untouched.
    snap();
    con.key(platform::bios::kPgDn);
    snap();
    con.key(platform::bios::kPgUp);
    snap();
    con.key(platform::bios::kPgUp);  // first page: nothing happens
    snap();
    // No snapshot lies between these two keys, so the next shot shows page 3 only if both moved on
    // a page.
    con.key(platform::bios::kEnter);  // Enter follows the page record as PgDn does
    con.key(platform::bios::kPgDn);
    snap();
    con.key(platform::bios::kF1);  // later page: back to the first
    snap();
    con.key(platform::bios::kF1);  // first page, empty history: the error tone
    snap();
    con.key(platform::bios::kEsc);
    EXPECT_TRUE(help("P1"));
    const char* want[] = {"PAGE 1", "PAGE 2", "PAGE 1", "PAGE 1", "PAGE 3", "PAGE 1", "PAGE 1"};
    // Running totals: PgUp on the first page is silent, and only F1 with nothing to go back to
    // sounds the tone.
    const size_t want_beeps[] = {0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(shots.size(), std::size(want));
    for (size_t i = 0; i < shots.size(); ++i) {
        std::string s;
        // The window starts at column 2, so columns 2 to 7 hold the six characters of "PAGE" and
        // the number.
        for (int c = 2; c < 8; ++c) s.push_back(static_cast<char>(shots[i].at(2, c).ch));
        EXPECT_EQ(s, want[i]) << i;
        EXPECT_EQ(beeps[i], want_beeps[i]) << i;
    }
    EXPECT_TRUE(restored());
}

// The keys of a help window, each the same way: Enter, Ctrl-Enter (Ctrl-J
// on a terminal) and PgDn show the next page of a chain and the topic of the
// selected link; Esc, Ctrl-Esc and Ctrl-Q close help, from a topic with links
// and from a message; a message also closes on Enter, Ctrl-Enter and PgDn.
TEST_F(ViewerTest, EachKeyOfTheHelpWindowFollowsOrClosesAlike) {
    const platform::KeyEvent kFollow[] = {
        {platform::bios::kEnter, 0}, {platform::bios::kCtrlEnter, platform::kCtrl}, {platform::bios::kPgDn, 0}};
    const platform::KeyEvent kClose[] = {{platform::bios::kEsc, 0},
                                         {platform::bios::kEsc, platform::kCtrl},
                                         {platform::bios::ctrl_letter('Q'), platform::kCtrl}};
    // A topic with one link, to the second page of the chain.
    std::vector<BuiltTopic> topics = pages();
    BuiltTopic linked = BuiltTopic::make("LINKED", 20, {"", " to page two", ""}, 0x1E);
    linked.row_byte = 0x80 | 5;
    linked.col = 5;
    linked.links = {{1, 4, 4, 0, 0x02, ' ', "P2"}};
    topics.push_back(linked);
    auto shown = [](const VideoMemory& v) {
        std::string s;
        for (int c = 2; c < 8; ++c) s.push_back(static_cast<char>(v.at(2, c).ch));
        return s;
    };
    for (const bool plane : {false, true}) {
        write_help(topics, plane);
        screen::set_help_file("TAPE.HLP");  // the index of the file written anew
        for (const platform::KeyEvent& k : kFollow) {
            SCOPED_TRACE(std::to_string(k.word) + (plane ? ", planes" : ", cell pairs"));
            for (const char* from : {"P1", "LINKED"}) {
                shots.clear();
                con.key(k.word, k.shift);
                snap();
                con.key(platform::bios::kEsc);
                EXPECT_TRUE(help(from)) << from;
                ASSERT_EQ(shots.size(), 1u) << from;
                EXPECT_EQ(shown(shots[0]), "PAGE 2") << from;
                EXPECT_TRUE(restored()) << from;
            }
        }
        for (const platform::KeyEvent& k : kClose) {
            SCOPED_TRACE(std::to_string(k.word) + "/" + std::to_string(k.shift) +
                         (plane ? ", planes" : ", cell pairs"));
            for (const char* from : {"P1", "LINKED"}) {
                con.clear_script();
                con.key(k.word, k.shift);
                EXPECT_TRUE(help(from)) << from;
                EXPECT_EQ(con.pending(), 0u) << from;
                EXPECT_TRUE(restored()) << from;
            }
        }
    }
    // A message closes on every one of them.
    std::remove("TAPE.HLP");
    screen::set_help_file("TAPE.HLP");
    for (const platform::KeyEvent& k : kFollow) {
        con.key(k.word, k.shift);
        EXPECT_TRUE(help("P1")) << k.word;
        EXPECT_TRUE(restored()) << k.word;
    }
    for (const platform::KeyEvent& k : kClose) {
        con.key(k.word, k.shift);
        EXPECT_TRUE(help("P1")) << k.word;
        EXPECT_TRUE(restored()) << k.word;
    }
}

TEST_F(ViewerTest, EnterOnTheLastPageClosesHelp) {
    write_help(pages(), true);
    // The third page has neither a page record nor links, so Enter has nothing to follow and
    // closes help.
    con.key(platform::bios::kPgDn).key(platform::bios::kPgDn).key(platform::bios::kEnter);
    EXPECT_TRUE(help("P1"));
    EXPECT_TRUE(restored());
    EXPECT_EQ(con.beeps().size(), 0u);
}

// Four links on one row of a window at row 5, column 5:
//   " Alpha  Beta  Gamma  Apple"  hot letters A B G A (Gamma's given as 'g').
BuiltTopic link_row() {
    BuiltTopic t = BuiltTopic::make("LINKS", 30, {"", " Alpha  Beta  Gamma  Apple", ""}, 0x1E);
    t.row_byte = 0x80 | 5;
    t.col = 5;
    // Rows and columns count from 0 inside the window, so the first link is at screen row 6,
    // column 6. A blank hot letter stands for the first character of the link's text. No topic
    // NOWHERE is in the file, so following such a link gives the message.
    t.links = {{1, 1, 5, 0, 0x02, ' ', "NOWHERE"},
               {1, 8, 4, 0, 0x02, ' ', "NOWHERE"},
               {1, 14, 5, 0, 0x02, 'g', "NOWHERE"},
               {1, 21, 5, 0, 0x02, ' ', "NOWHERE"}};
    return t;
}
constexpr int kLinkCols[] = {6, 13, 19, 26};  // screen columns of the links
// Text and background colours change places while the bright bit stays with the text: background 1
// and text 6 become background 6 and text 1, and the bright bit makes it 69.
constexpr uint8_t kLinkHighlight = 0x69;      // 1E reversed

// Gives the index of the highlighted link, -1 for none and -2 for more than one. Only the first
// cell of each link is looked at.
int selected_link(const VideoMemory& v) {
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        if (v.at(6, kLinkCols[i]).attr == kLinkHighlight) {
            if (found != -1) return -2;  // two highlighted
            found = i;
        }
    }
    return found;
}

TEST_F(ViewerTest, LinksOnOneRowArrowsWrapAndUpStaysPut) {
    write_help({link_row()}, true);
    const uint16_t keys[] = {platform::bios::kRight, platform::bios::kRight, platform::bios::kRight,
                             platform::bios::kRight, platform::bios::kUp,    platform::bios::kDown,
                             platform::bios::kLeft,  platform::bios::kLeft};
    // This shot precedes the first key and shows that the first link is selected when the topic
    // opens.
    snap();
    for (uint16_t k : keys) {
        con.key(k);
        snap();
    }
    con.key(platform::bios::kEsc);
    EXPECT_TRUE(help("LINKS"));
    // Right goes through all four and wraps to the first. Up and Down change nothing, as there are
    // no links on other rows. Left then wraps to the last.
    const int want[] = {0, 1, 2, 3, 0, 0, 0, 3, 2};
    ASSERT_EQ(shots.size(), std::size(want));
    for (size_t i = 0; i < shots.size(); ++i) EXPECT_EQ(selected_link(shots[i]), want[i]) << i;
    // Only the selected link is highlighted, all of it, and nothing beeped.
    for (int c = 6; c < 11; ++c) EXPECT_EQ(shots[0].at(6, c).attr, kLinkHighlight);
    EXPECT_EQ(shots[0].at(6, 13).attr, 0x1E);
    EXPECT_EQ(beeps.back(), 0u);
    EXPECT_TRUE(restored());
}

TEST_F(ViewerTest, HotLettersTabHomeAndEnd) {
    write_help({link_row()}, false);
    // Each step gives a key, the link selected after it and the tones so far, so the tone count
    // never falls. Hot letters match in either case, and they only move the selection without
    // following the link.
    const struct {
        platform::KeyEvent key;
        int want;
        size_t beeps;
    } steps[] = {
        {{platform::bios::word_for_char('a'), 0}, 3, 0},                     // the next A after Alpha: Apple
        {{platform::bios::word_for_char('A'), platform::kShiftLeft}, 0, 0},  // wraps to Alpha
        {{platform::bios::word_for_char('g'), 0}, 2, 0},                     // Gamma's own hot letter
        {{platform::bios::word_for_char('x'), 0}, 2, 1},                     // no link has it: the tone
        {{platform::bios::kTab, 0}, 3, 1},
        {{platform::bios::kTab, 0}, 0, 1},  // after the last, the first
        {{platform::bios::kShiftTab, platform::kShiftLeft}, 3, 1},
        {{platform::bios::kHome, 0}, 0, 1},
        {{platform::bios::kEnd, 0}, 3, 1},
        {{platform::bios::kDel, 0}, 3, 2},             // a named key links ignore: the tone
        {{platform::bios::function_key(2), 0}, 3, 3},  // another function key: the tone
    };
    snap();
    for (const auto& s : steps) {
        con.key(s.key.word, s.key.shift);
        snap();
    }
    con.key(platform::bios::ctrl_letter('Q'));  // Ctrl-Q closes
    EXPECT_TRUE(help("LINKS"));
    ASSERT_EQ(shots.size(), std::size(steps) + 1);
    EXPECT_EQ(selected_link(shots[0]), 0);
    // The first shot was taken before any key, so step i belongs to shot i + 1.
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(selected_link(shots[i + 1]), steps[i].want) << i;
        EXPECT_EQ(beeps[i + 1], steps[i].beeps) << i;
    }
    EXPECT_TRUE(restored());
}

TEST_F(ViewerTest, FollowingLinksKeepsAHistoryAndMissingTargetsSayNotFound) {
    BuiltTopic a = link_row();
    a.links[1].target = "SECOND";
    BuiltTopic b = box("SECOND");
    // This window shares no cell with LINKS or with the message window, so one probe in each place
    // tells which is up.
    b.row_byte = 0x80 | 12;
    b.col = 40;
    write_help({a, b}, true);
    snap();
    con.key(platform::bios::kTab).key(platform::bios::kEnter);  // Beta -> SECOND
    snap();
    // Going back does not return to Beta, the link that was followed, but to the first link; that
    // is why the next Enter follows Alpha.
    con.key(platform::bios::kPgUp);  // back: the first link is selected again
    snap();
    con.key(platform::bios::kEnter);  // Alpha -> NOWHERE
    snap();
    con.key(platform::bios::kPgUp);  // from the message back to LINKS
    snap();
    con.key(platform::bios::kEnter);  // NOWHERE again
    snap();
    con.key(platform::bios::kF1);  // from the message to the first topic
    snap();
    con.key(platform::bios::kEsc);
    EXPECT_TRUE(help("LINKS"));
    ASSERT_EQ(shots.size(), 7u);
    EXPECT_EQ(selected_link(shots[0]), 0);
    EXPECT_EQ(shots[1].at(12, 40).ch, 'X');
    EXPECT_EQ(shots[1].at(6, 6), before_.at(6, 6));  // LINKS is gone
    EXPECT_EQ(selected_link(shots[2]), 0);
    EXPECT_EQ(shots[2].at(12, 40), before_.at(12, 40));
    message_shown(shots[3], screen::kNoHelpForTopic);
    // The message replaces the topic as another topic would: LINKS is taken off the screen, and
    // PgUp or F1 can go back to it.
    EXPECT_EQ(shots[3].at(6, 6), before_.at(6, 6));
    EXPECT_EQ(selected_link(shots[4]), 0);
    message_shown(shots[5], screen::kNoHelpForTopic);
    EXPECT_EQ(selected_link(shots[6]), 0);
    EXPECT_TRUE(restored());
}

TEST_F(ViewerTest, LinkToReturnClosesHelpSilently) {
    BuiltTopic t = box("HELP1");
    // RETURN is a reserved target. The file has no such topic, and still there is neither a
    // message nor a tone.
    t.links = {{0, 0, 5, 0, 0x02, ' ', "RETURN"}};
    write_help({t}, false);
    con.key(platform::bios::kEnter);
    EXPECT_TRUE(help("HELP1"));
    EXPECT_EQ(con.beeps().size(), 0u);
    EXPECT_TRUE(restored());
}

TEST_F(ViewerTest, TopicReturnShowsNothingAndReadsNoKey) {
    write_help({box("HELP1")}, false);
    con.key(platform::bios::kEsc);
    // As a topic name it works in small letters too. The Esc is still in the script afterwards, so
    // no key was read.
    EXPECT_TRUE(help("return"));
    EXPECT_EQ(con.pending(), 1u);
    EXPECT_TRUE(restored());
}

TEST_F(ViewerTest, EnterWithoutLinksClosesAndOtherKeysAreIgnored) {
    write_help({box("HELP1")}, true);
    // In a topic without links the letters and movement keys do nothing and are silent, unlike an
    // unknown letter among links, which sounds the tone.
    con.type("zq").key(platform::bios::kDown).key(platform::bios::kTab).key(platform::bios::kEnter);
    EXPECT_TRUE(help("HELP1"));
    EXPECT_EQ(con.beeps().size(), 0u);
    EXPECT_TRUE(restored());
}

TEST_F(ViewerTest, TransparentCellsShowTheScreenBeneath) {
    BuiltTopic t = BuiltTopic::make("SEE", 5, {"A  D "}, 0x1E);
    t.row_byte = 0x80 | 3;
    t.col = 3;
    // Bit 20 lets the screen through: a blank takes its character and attribute, but any other
    // character keeps itself and takes only the attribute. With 40 added the cell keeps its own
    // attribute. In the last cell 02 reverses the attribute taken from the screen and 04 makes it
    // bright.
    t.flags = {0x00, 0x20, 0x60, 0x20, 0x20 | 0x02 | 0x04};
    t.attrs[2] = 0x4F;
    write_help({t}, true);
    EXPECT_FALSE(help("SEE"));
    const VideoMemory& v = con.final_video();
    const Cell under[] = {before_.at(3, 3), before_.at(3, 4), before_.at(3, 5), before_.at(3, 6), before_.at(3, 7)};
    EXPECT_EQ(v.at(3, 3), (Cell{'A', 0x1E}));
    EXPECT_EQ(v.at(3, 4), under[1]);                    // character and attribute of the screen
    EXPECT_EQ(v.at(3, 5), (Cell{under[2].ch, 0x4F}));   // the screen's character, own attribute
    EXPECT_EQ(v.at(3, 6), (Cell{'D', under[3].attr}));  // not blank: own character
    EXPECT_EQ(v.at(3, 7), (Cell{under[4].ch, static_cast<uint8_t>(screen::reverse_attr(under[4].attr) | 0x08)}));
}

TEST_F(ViewerTest, CellPairLayoutHasNoTransparency) {
    BuiltTopic t = BuiltTopic::make("SEE", 2, {"  "}, 0x1E);
    t.row_byte = 0x80 | 3;
    t.col = 3;
    // The same bits that make cells transparent in the plane layout must leave these blanks and
    // their attribute as they are.
    t.flags = {0x20, 0x60};
    write_help({t}, false);
    EXPECT_FALSE(help("SEE"));
    EXPECT_EQ(con.final_video().at(3, 3), (Cell{' ', 0x1E}));
    EXPECT_EQ(con.final_video().at(3, 4), (Cell{' ', 0x1E}));
}

TEST_F(ViewerTest, MonochromeMapsEveryCellAndReverseBitsSwapFirst) {
    con.set_monochrome(true);
    for (bool plane : {false, true}) {
        BuiltTopic t = BuiltTopic::make("MONO", 3, {"abc"}, 0x1E);
        t.row_byte = 0x80 | 3;
        t.col = 3;
        t.attrs[2] = 0x01;
        // The bit for reverse depends on the layout: 02 with planes, 40 with cell pairs. Both must
        // lead to the same monochrome attributes.
        t.flags = {0x00, static_cast<uint8_t>(plane ? 0x02 : 0x40), 0x00};
        write_help({t}, plane);
        screen::set_help_file("TAPE.HLP");
        EXPECT_FALSE(help("MONO"));
        const VideoMemory& v = con.final_video();
        EXPECT_EQ(v.at(3, 3).attr, 0x0F) << plane;  // bright on blue: bright normal
        EXPECT_EQ(v.at(3, 4).attr, 0x78) << plane;  // reverse: bright reverse video
        EXPECT_EQ(v.at(3, 5).attr, 0x01) << plane;  // underline stays
    }
}

TEST(MonoCellAttr, ReverseIsMappedSwappedBackAndMappedAgain) {
    struct Case {
        uint8_t attr;
        bool reverse;
        uint8_t want;
    };
    // The reversed values come from four steps: swap, map, swap back, map again. For 1E these give
    // 69, 0F, 78 and 78. For 30 they give 03, 07, 70 and 70. The blink bit goes through unchanged,
    // so 9C ends as F8. Of the plain values, 01 stays 01 because it is the underline attribute.
    const Case cases[] = {
        // A reverse bit only changes what the mapping does not keep as it is.
        {0x1E, false, 0x0F},
        {0x1E, true, 0x78},
        {0x30, false, 0x70},
        {0x30, true, 0x70},
        {0x07, true, 0x07},
        {0x70, true, 0x70},
        {0x9C, false, 0x8F},
        {0x9C, true, 0xF8},
        {0x01, false, 0x01},
        {0x01, true, 0x07},
        // Blue background, black text: reversed it is the underline attribute,
        // which swapped back (0x10) is mapped once more.
        {0x10, true, 0x70},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(screen::mono_cell_attr(c.attr, c.reverse), c.want) << std::hex << int(c.attr) << c.reverse;
    }
}

void count_idle();
int g_idle_calls = 0;
// Stands in for the break check; the test also compares its address to see that the same routine
// is put back.
void count_idle() { ++g_idle_calls; }

TEST_F(ViewerTest, IdleRoutineIsOffWhileHelpIsUpSoCtrlBreakWaits) {
    write_help({box("HELP1")}, false);
    g_idle_calls = 0;
    screen::set_idle_routine(count_idle);
    // Three ticks pass while help waits, which is time enough for an idle routine to be called if
    // one were still set.
    con.press_break().advance(3).key(platform::bios::kEsc);
    EXPECT_TRUE(help("HELP1"));
    EXPECT_EQ(g_idle_calls, 0);
    EXPECT_TRUE(con.break_flag());  // still waiting for the idle check
    EXPECT_EQ(screen::idle_routine(), &count_idle);
    // The routine is back also when help is left by the end of a script.
    EXPECT_FALSE(help("HELP1"));
    EXPECT_EQ(screen::idle_routine(), &count_idle);
    screen::set_idle_routine(nullptr);
}

TEST_F(ViewerTest, HelpFileNamingAddsTheExtension) {
    const struct {
        const char* given;
        const char* want;
    } cases[] = {
        {"TAPE", "TAPE.HLP"},
        {"TAPE.HLP   ", "TAPE.HLP"},
        {"tape.txt", "tape.txt"},
        {"C:\\HELP\\", "C:\\HELP\\"},
        {"", ""},
    };
    for (const auto& c : cases) {
        screen::set_help_file(c.given);
        EXPECT_EQ(screen::help_file_name(), c.want) << c.given;
    }
    screen::set_help_file(std::string(100, 'A'));
    // A long name is cut to 78 characters before the extension is added, 82 in all.
    EXPECT_EQ(screen::help_file_name(), std::string(78, 'A') + ".HLP");
}

}  // namespace
}  // namespace vm::test
