// The program's own TAPE.HLP: its topics for the three screens and their
// links, and F1 on each screen through the whole program: the screen's topic
// shows beside the field being edited, and the screen is exactly as before
// once help closes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "help/help_file.h"
#include "platform/bios_keys.h"
#include "screen/help_viewer.h"
#include "support/app/program_harness.h"
#include "tape_hlp.h"

namespace vm::test {
namespace {

struct Screenshot {
    platform::VideoMemory video;
    platform::Cursor cursor;
};

bool same(const Screenshot& a, const Screenshot& b) {
    return a.video.cells == b.video.cells && a.cursor.row == b.cursor.row && a.cursor.col == b.cursor.col &&
           a.cursor.start == b.cursor.start && a.cursor.end == b.cursor.end && a.cursor.visible == b.cursor.visible;
}

std::string text_at(const platform::VideoMemory& v, int row, int col, size_t len) {
    std::string s;
    for (int c = col; c < col + static_cast<int>(len) && c <= 80; ++c) s.push_back(static_cast<char>(v.at(row, c).ch));
    return s;
}

class ProgramHelpTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        write_file(dir.file("TAPE.HLP"), tape_hlp());
    }
    void shot(Screenshot& s) {
        con.then([this, &s] {
            s.video = con.video();
            s.cursor = con.cursor();
        });
    }
    // F1, then Esc, at the point the script has reached.
    void help_round_trip() {
        shot(before);
        con.key(platform::bios::kF1);
        shot(during);
        con.key(platform::bios::kEsc);
        shot(after);
    }
    Screenshot before, during, after;
};

struct TopicWindow {
    const char* title;
    int top, left, width;  // where the window goes from this screen's field
};

void expect_window(const Screenshot& s, const TopicWindow& w) {
    EXPECT_EQ(s.video.at(w.top, w.left).ch, 0xC9);                // the frame's corner
    EXPECT_EQ(s.video.at(w.top, w.left + w.width - 2).ch, 0xBB);  // the shadow column is right of it
    const std::string title = std::string(" ") + w.title + " ";
    EXPECT_NE(text_at(s.video, w.top, w.left, static_cast<size_t>(w.width)).find(title), std::string::npos) << w.title;
    EXPECT_EQ(s.cursor.row, w.top);
    EXPECT_EQ(s.cursor.col, w.left);
}

TEST_F(ProgramHelpTest, F1OnTheMainMenuShowsHELP1) {
    help_round_trip();
    con.key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    // Beside menu item 1 (row 5, column 21, width 25): fits neither side, so
    // centred in columns; below the item's row.
    expect_window(during, {"Main menu", 6, 12, 59});
    EXPECT_TRUE(same(before, after));
    EXPECT_FALSE(same(before, during));
}

TEST_F(ProgramHelpTest, F1OnTheLoanTableShowsHELP2) {
    make_loans({"ALPHA", "BRAVO", "CHARLIE"});
    con.key(platform::bios::kEnter);
    help_round_trip();
    con.key(platform::bios::kEsc).key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    // Beside the bar (row 7, column 18, width 45), 63 x 22: centred both ways.
    expect_window(during, {"Loan table", 2, 10, 63});
    EXPECT_TRUE(same(before, after));
    EXPECT_EQ(text_at(after.video, kTableTop, kBorrowCol, 5), "ALPHA");
}

TEST_F(ProgramHelpTest, F1OnTheLoanFormShowsHELP3) {
    make_loans({"ALPHA"});
    con.key(platform::bios::kEnter).key(platform::bios::kIns);
    con.type("DORA");
    help_round_trip();
    con.key(platform::bios::kEsc).key(platform::bios::kEsc).key(platform::bios::kEsc).key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    // Beside the borrower field (row 11, column 15, width 30), 63 x 23.
    expect_window(during, {"Loan form", 2, 10, 63});
    EXPECT_TRUE(same(before, after));
    // The typing and the cursor in the borrower field survive help.
    EXPECT_TRUE(after.cursor.visible);
    EXPECT_EQ(text_at(after.video, after.cursor.row, after.cursor.col - 4, 4), "DORA");
}

TEST_F(ProgramHelpTest, WithoutTheHelpFileF1SaysNoHelpIsAvailable) {
    std::remove(dir.file("TAPE.HLP").c_str());
    con.unset_env("PATH");
    help_round_trip();
    con.key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(text_at(during.video, 10, 20 + (41 - 20) / 2, 20), "No help is available");
    EXPECT_TRUE(same(before, after));
}

TEST_F(ProgramHelpTest, LinksLeadFromTheMenuTopicToTheTableTopicAndBack) {
    shot(before);
    con.key(platform::bios::kF1);
    con.type("l");  // the link "Loan table"
    con.key(platform::bios::kEnter);
    shot(during);
    con.key(platform::bios::kPgUp);
    shot(after);
    con.key(platform::bios::kEsc).key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    bool table_topic = false;
    for (int r = 1; r <= 25; ++r)
        table_topic |= text_at(during.video, r, 1, 80).find(" Loan table ") != std::string::npos;
    EXPECT_TRUE(table_topic);
    bool menu_topic = false;
    for (int r = 1; r <= 25; ++r) menu_topic |= text_at(after.video, r, 1, 80).find(" Main menu ") != std::string::npos;
    EXPECT_TRUE(menu_topic);
}

bool screen_has(const platform::VideoMemory& v, const std::string& text) {
    for (int r = 1; r <= 25; ++r) {
        if (text_at(v, r, 1, 80).find(text) != std::string::npos) return true;
    }
    return false;
}

// "Files and repair" is reached from each screen's topic by its hot letter
// R, and tells where the loans are, what a loan holds and what to do after
// a halt.
TEST_F(ProgramHelpTest, EachScreenTopicLinksToFilesAndRepair) {
    struct Screen {
        const char* topic_title;
        std::vector<uint16_t> keys_to_reach;
        std::vector<uint16_t> keys_to_leave;
    };
    const Screen screens[] = {
        {" Main menu ", {}, {platform::bios::kEsc}},
        {" Loan table ", {platform::bios::kEnter}, {platform::bios::kEsc, platform::bios::kEsc}},
        {" Loan form ",
         {platform::bios::kEnter, platform::bios::kIns},
         {platform::bios::kEsc, platform::bios::kEsc, platform::bios::kEsc}},
    };
    for (const Screen& sc : screens) {
        SCOPED_TRACE(sc.topic_title);
        reset_all_layers();
        screen::install_help();
        con.clear_script();
        make_loans({"ALPHA"});
        for (uint16_t w : sc.keys_to_reach) con.key(w);
        con.key(platform::bios::kF1);
        shot(before);
        con.type("r").key(platform::bios::kEnter);
        shot(during);
        con.key(platform::bios::kPgUp);
        shot(after);
        con.key(platform::bios::kEsc);
        for (uint16_t w : sc.keys_to_leave) con.key(w);
        EXPECT_EQ(run_program(), 0);
        EXPECT_TRUE(screen_has(before.video, sc.topic_title));
        EXPECT_TRUE(screen_has(during.video, " Files and repair "));
        for (const char* fact : {"LENDO.DAT", "LENDO.K01", "Borrower 30 characters, tape 10, comment 30",
                                 "code page 437", "MIRVANE.DMP", "\"lendo check\"", "\"lendo rebuild\""}) {
            EXPECT_TRUE(screen_has(during.video, fact)) << fact;
        }
        EXPECT_TRUE(screen_has(after.video, sc.topic_title));  // PgUp: back where it came from
    }
}

// Ctrl-L in a help window repaints the terminal and leaves help as it was;
// a paste there is refused with one beep and follows no link.
TEST_F(ProgramHelpTest, CtrlLRepaintsAHelpWindowAndAPasteFollowsNoLink) {
    con.key(platform::bios::kF1);
    shot(before);
    con.terminal_input("\x0c");
    shot(during);
    con.terminal_input("\x1b[200~t\r\x1b[201~");
    shot(after);
    int repaints = -1, beeps = -1;
    con.then([&] {
        repaints = con.repaints();
        beeps = static_cast<int>(con.beeps().size());
    });
    con.key(platform::bios::kEsc).key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(same(before, during));
    EXPECT_TRUE(same(before, after));
}

// What the topics say about keys that behave differently from what a user
// might guess.
TEST_F(ProgramHelpTest, TopicsTellTheKeysAsTheyWork) {
    shot(before);
    con.key(platform::bios::kF1);
    shot(during);
    con.type("t").key(platform::bios::kEnter);  // Terminal keys, page 1
    Screenshot page1;
    shot(page1);
    con.key(platform::bios::kPgDn);  // page 2
    shot(after);
    con.key(platform::bios::kEsc).key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    EXPECT_TRUE(screen_has(during.video, "Home, End               the first or the last item"));
    EXPECT_TRUE(screen_has(page1.video, "Ctrl-L             draws the whole screen again"));
    EXPECT_TRUE(screen_has(page1.video, "ESCDELAY milliseconds (25 unless set"));
    EXPECT_TRUE(screen_has(page1.video, "A paste types its text into the field being edited"));
    EXPECT_TRUE(screen_has(after.video, "keypad * inserts a space"));
    EXPECT_TRUE(screen_has(after.video, "The keypad types digits"));
}

// The program's help file read through the help file reader: its index and
// every topic in index order.
struct ReadBack {
    help::FileHeader header;
    std::vector<help::IndexEntry> index;
    std::vector<help::Topic> topics;
};

ReadBack read_back(const std::string& path) {
    ReadBack r;
    help::HelpFile f;
    EXPECT_EQ(f.open(path), 0);
    EXPECT_EQ(f.load(r.header, r.index), help::LoadResult::kOk);
    for (const help::IndexEntry& e : r.index) {
        help::Topic t;
        EXPECT_EQ(f.read_topic(r.header.layout, e.offset, t), help::TopicResult::kOk) << help::name_text(e.name);
        r.topics.push_back(t);
    }
    return r;
}

TEST(TapeHlp, HasTheThreeScreenTopicsAndEveryLinkLeadsToATopic) {
    platform::set_files(nullptr);
    TempDir dir;
    write_file(dir.file("TAPE.HLP"), tape_hlp());
    const ReadBack r = read_back(dir.file("TAPE.HLP"));
    std::set<std::string> names;
    for (const help::IndexEntry& e : r.index) names.insert(help::name_text(e.name));
    for (const char* t : {"HELP1", "HELP2", "HELP3"}) EXPECT_TRUE(names.count(t)) << t;
    ASSERT_EQ(r.topics.size(), r.index.size());
    int pages = 0;
    for (size_t i = 0; i < r.topics.size(); ++i) {
        const help::Topic& t = r.topics[i];
        EXPECT_EQ(help::find_topic(r.index, r.index[i].name), static_cast<int>(i));
        EXPECT_LE(t.width, 80);
        EXPECT_LE(t.height, 25);
        if (t.fixed) {
            EXPECT_LE(t.top + t.height - 1, 25);
            EXPECT_LE(t.left + t.width - 1, 80);
        }
        for (const help::LinkRecord& l : t.links) {
            const std::string target = help::name_text(l.target);
            EXPECT_TRUE(target == "RETURN" || names.count(target))
                << help::name_text(r.index[i].name) << " -> " << target;
        }
        if (t.has_next_page) {
            ++pages;
            EXPECT_TRUE(names.count(help::name_text(t.next_page))) << help::name_text(t.next_page);
        }
    }
    EXPECT_GE(pages, 1);
    // Each screen's topic links to others.
    for (size_t i = 0; i < r.topics.size(); ++i) {
        const std::string n = help::name_text(r.index[i].name);
        if (n == "HELP1" || n == "HELP2" || n == "HELP3") {
            EXPECT_GE(r.topics[i].links.size(), 2u) << n;
        }
    }
}

}  // namespace
}  // namespace vm::test
