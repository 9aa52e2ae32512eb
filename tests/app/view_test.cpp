// The loan table through the whole program, as one table of cases over files
// of 0, 5, 16, 17 and 40 loans.
#include <gtest/gtest.h>

#include <cstdio>

#include "data/integrity.h"
#include "platform/bios_keys.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

using platform::KeyEvent;

KeyEvent K(uint16_t word, uint8_t shift = 0) { return KeyEvent{word, shift}; }
const KeyEvent kDown = K(platform::bios::kDown);
const KeyEvent kUp = K(platform::bios::kUp);
const KeyEvent kPgDn = K(platform::bios::kPgDn);
const KeyEvent kPgUp = K(platform::bios::kPgUp);
const KeyEvent kCtrlPgDn = K(platform::bios::kCtrlPgDn);
const KeyEvent kCtrlPgUp = K(platform::bios::kCtrlPgUp);
const KeyEvent kEnter = K(platform::bios::kEnter);
const KeyEvent kEsc = K(platform::bios::kEsc);
const KeyEvent kDel = K(platform::bios::kDel);
// Ctrl-Enter has a key word of its own and goes without a shift flag. Ctrl-Esc, in the cases
// below, has the word of Esc, so there the Ctrl flag makes the difference.
const KeyEvent kCtrlEnter = K(platform::bios::kCtrlEnter);
const KeyEvent kShiftTab = K(platform::bios::kShiftTab, platform::kShiftLeft);

// A count of 0 gives an empty list, which the delete cases use for row 1.
std::vector<KeyEvent> times(int n, KeyEvent k) { return std::vector<KeyEvent>(static_cast<size_t>(n), k); }
std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The number is padded to two digits so that the order of the names is the order of the numbers:
// without the zero, LOAN 10 would sort before LOAN 2. The names must match those
// make_numbered_loans writes.
std::string loan(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "LOAN %02d", i);
    return name;
}

// The expected page is a run of consecutive loans: row r shows loan first + r - 1 for the filled
// rows, and the rest must be blank.
struct TableCase {
    const char* name;
    int loans;
    std::vector<KeyEvent> keys;  // after Enter on the menu opened the table
    int first;                   // loan number on row 1 (0: the table is empty)
    int filled;                  // rows showing loans
    int bar;                     // row of the highlight bar
};

// The tests queue all their keys, run the whole program until the keys run out, and then look at
// the final screen.
class ViewTest : public ProgramTest {
protected:
    void run_table(const std::vector<KeyEvent>& keys) {
        con.key(platform::bios::kEnter);
        for (const KeyEvent& k : keys) con.key(k.word, k.shift);
        // Ending because the script ran out means that the program was still waiting for a key and
        // had neither halted nor exited. A failure here returns from run_table only, so the
        // caller's own checks still run.
        ASSERT_EQ(run_program(), kScriptEnded);
    }
    // Checks all 16 rows whatever the length of the list, so a stale loan under the last expected
    // one is found.
    void expect_rows(const std::vector<std::string>& expected, int bar, const std::string& what) {
        const std::vector<std::string> rows = table_borrowers();
        for (int k = 0; k < 16; ++k) {
            const std::string want = k < static_cast<int>(expected.size()) ? expected[static_cast<size_t>(k)] : "";
            EXPECT_EQ(rows[static_cast<size_t>(k)], want) << what << ": row " << k + 1;
        }
        EXPECT_EQ(bar_row(), bar) << what;
    }
};

TEST_F(ViewTest, ScrollingAndPaging) {
    // With 40 loans PgDn goes from 1 to 17 and then to 25, not 33, because a page stays full: 40 -
    // 16 + 1 = 25. PgUp from there gives 9, and Up on row 1 gives 8. Of 18 Downs, 15 bring the bar
    // to row 16 and 3 scroll, so loan 4 comes first. In the Shift-Tab case 16 Downs scroll once
    // and 15 Ups bring the bar back to row 1, yet the bar ends on row 16.
    const TableCase cases[] = {
        {"5: first page", 5, {}, 1, 5, 1},
        {"5: Up on row 1 changes nothing", 5, {kUp}, 1, 5, 1},
        {"5: Down on the last loan reads nothing, bar to row 1", 5, times(5, kDown), 1, 5, 1},
        {"5: PgDn puts the bar on the last loan", 5, {kPgDn}, 1, 5, 5},
        {"5: Ctrl-PgDn puts the bar on the last loan", 5, {kCtrlPgDn}, 1, 5, 5},
        {"5: PgUp puts the bar on row 1", 5, {kDown, kDown, kPgUp}, 1, 5, 1},
        {"5: Ctrl-PgUp puts the bar on row 1", 5, {kDown, kDown, kCtrlPgUp}, 1, 5, 1},
        {"16: Down on row 16 does not scroll", 16, times(16, kDown), 1, 16, 16},
        {"16: Up on row 1 does not scroll", 16, {kUp}, 1, 16, 1},
        {"16: PgDn on the only page", 16, {kPgDn}, 1, 16, 16},
        {"17: Down on row 16 scrolls one row", 17, times(16, kDown), 2, 16, 16},
        {"17: and no further", 17, times(17, kDown), 2, 16, 16},
        {"17: Up on row 1 scrolls back", 17, times(16, kDown) + times(16, kUp), 1, 16, 1},
        {"17: PgDn shows the last 16", 17, {kPgDn}, 2, 16, 1},
        {"40: PgDn shows the next 16", 40, {kPgDn}, 17, 16, 1},
        {"40: second PgDn overlaps: the last 16", 40, {kPgDn, kPgDn}, 25, 16, 1},
        {"40: PgDn on the last page moves the bar", 40, {kPgDn, kPgDn, kPgDn}, 25, 16, 16},
        {"40: PgUp shows the 16 before", 40, {kPgDn, kPgDn, kPgUp}, 9, 16, 1},
        {"40: PgUp to the first 16", 40, {kPgDn, kPgUp}, 1, 16, 1},
        {"40: PgUp on the first page moves the bar", 40, {kDown, kDown, kPgUp}, 1, 16, 1},
        {"40: Ctrl-PgDn: last page, bar on row 16", 40, {kCtrlPgDn}, 25, 16, 16},
        {"40: Ctrl-PgUp: first page, bar on row 1", 40, {kCtrlPgDn, kCtrlPgUp}, 1, 16, 1},
        {"40: Up on row 1 shows the loan before", 40, {kPgDn, kPgDn, kPgUp, kUp}, 8, 16, 1},
        {"40: Down scrolls past row 16", 40, times(18, kDown), 4, 16, 16},
        {"40: Ctrl-Enter does nothing", 40, {kDown, kCtrlEnter}, 1, 16, 2},
        {"40: Shift-Tab on row 1 keeps TABLE_ROW", 40,
         times(16, kDown) + times(15, kUp) + std::vector<KeyEvent>{kShiftTab}, 2, 16, 16},
        {"40: Esc from the change form", 40, {kDown, kDown, kEnter, kEsc}, 1, 16, 3},
        {"40: Ctrl-Esc from the delete form", 40, {kDown, kDel, K(platform::bios::kEsc, platform::kCtrl)}, 1, 16, 2},
    };
    for (const TableCase& c : cases) {
        // Open files, screens and settings of the previous case must not reach this one.
        reset_all_layers();
        con.clear_script();
        {
            TempDir fresh;
            // The loans are made and read in the current folder, so each case gets an empty one.
            ASSERT_EQ(::chdir(fresh.path().c_str()), 0);
            make_numbered_loans(c.loans);
            run_table(c.keys);
            std::vector<std::string> expected;
            // For first 25 and 16 filled rows this lists LOAN 25 to LOAN 40.
            for (int k = 0; k < c.filled; ++k) expected.push_back(loan(c.first + k));
            expect_rows(expected, c.bar, c.name);
            // Goes back to the fixture's folder while the case's own still exists, since fresh
            // ends with this block.
            ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        }
    }
}

TEST_F(ViewTest, EmptyFileGoesStraightToTheAddForm) {
    // No key follows the Enter on the menu: with no loan to show, the add form opens by itself.
    run_table({});
    // The form opens under table row 1: rows 8 to 15, columns 4 to 77.
    EXPECT_EQ(con.final_text(8, 4, 74), "\xC9" + std::string(72, '\xCD') + "\xBB");
    EXPECT_EQ(con.final_text(10, 26, 30), "     Record will be Added     ");
    // Row 11, column 15 is the first cell of the borrower field, so the form is ready for typing.
    EXPECT_EQ(con.final_cursor().row, 11);
    EXPECT_EQ(con.final_cursor().col, 15);
    // The table area below the form is blanked in the table's colour.
    for (int k = 10; k <= 16; ++k) {
        // The form ends on screen row 15, and table row 10 is the first one below it.
        EXPECT_EQ(con.final_text(kTableTop + k - 1, kTableLeft, kTableWidth), std::string(kTableWidth, ' '));
        EXPECT_EQ(con.final_attr(kTableTop + k - 1, kTableLeft), kTableAttr);
    }
}

// One Esc closes the form and the table together, as there is no loan for the table to show.
TEST_F(ViewTest, LeavingTheEmptyAddFormReturnsToTheMenu) {
    run_table({kEsc});
    EXPECT_EQ(con.final_attr(5, 21), 0x3E);
    EXPECT_EQ(con.final_attr(20, 20), 0x07);
}

TEST_F(ViewTest, TheRoadOfOneLoan) {
    con.key(platform::bios::kEnter);
    // The file is empty, so the Enter on the menu has already opened the add form and the typing
    // goes straight into the borrower field.
    con.type("Alice Smith").key(platform::bios::kEnter);
    con.type("T-100").key(platform::bios::kEnter);
    // Enter on the comment, the last field, completes the form and adds the loan.
    con.type("first tape").key(platform::bios::kEnter);
    ASSERT_EQ(run_program(), kScriptEnded);
    expect_rows({"Alice Smith"}, 1, "after the add");
    EXPECT_EQ(con.final_text(kTableTop, kTapeCol, 10), "T-100     ");
    // The check covers the files on disk, not just the screen: the new record and its key entry
    // must agree.
    EXPECT_EQ(data::check_folder(dir.path()).problems.size(), 0u);
}

TEST_F(ViewTest, AddPlacesThePageAtTheNewLoan) {
    make_numbered_loans(40);
    // The file has loans, so Ins is needed to open the add form.
    con.key(platform::bios::kEnter).key(platform::bios::kIns);
    con.type("LOAN 20A").key(platform::bios::kCtrlEnter);  // the tape is blank: refused
    // After the refusal the entry is in the tape field, so T lands there and the second Ctrl-Enter
    // is accepted.
    con.type("T").key(platform::bios::kCtrlEnter);
    ASSERT_EQ(run_program(), kScriptEnded);
    // LOAN 20A sorts between 20 and 21, and the page starts at it: the new loan and 21 to 35 make
    // 16 rows.
    std::vector<std::string> expected = {"LOAN 20A"};
    for (int i = 21; i <= 35; ++i) expected.push_back(loan(i));
    expect_rows(expected, 1, "add in the middle");
}

TEST_F(ViewTest, AddNearTheEndShowsTheLastSixteen) {
    make_numbered_loans(40);
    con.key(platform::bios::kEnter).key(platform::bios::kIns);
    // The three Enters complete the borrower, the tape and an empty comment.
    con.type("LOAN 39A").key(platform::bios::kEnter).type("T").key(platform::bios::kEnter).key(platform::bios::kEnter);
    ASSERT_EQ(run_program(), kScriptEnded);
    std::vector<std::string> expected;
    // Only LOAN 39A and LOAN 40 would follow from the new loan on, so the page is filled from
    // before it: 26 to 39 are 14 rows, and the new loan comes on row 15.
    for (int i = 26; i <= 39; ++i) expected.push_back(loan(i));
    expected.push_back("LOAN 39A");
    expected.push_back(loan(40));
    expect_rows(expected, 15, "add near the end");
}

TEST_F(ViewTest, BorrowerChangeMovesTheLoan) {
    make_numbered_loans(40);
    con.key(platform::bios::kEnter)
        .key(platform::bios::kDown)
        .key(platform::bios::kDown)
        .key(platform::bios::kEnter);  // LOAN 03
    // Ctrl-Home blanks the old borrower first, so nothing of it can remain behind the new one.
    // Ctrl-Enter completes the form from the first field, leaving the tape and the comment as they
    // were.
    con.key(platform::bios::kCtrlHome).type("LOAN 30A").key(platform::bios::kCtrlEnter);
    ASSERT_EQ(run_program(), kScriptEnded);
    // Fewer than 16 loans start at the new borrower: the last 16 are shown.
    std::vector<std::string> expected;
    // The loan has moved, so there are still 40. From LOAN 30A on there are only 11, so five
    // earlier ones, 26 to 30, fill the page and the bar stands on row 6.
    for (int i = 26; i <= 30; ++i) expected.push_back(loan(i));
    expected.push_back("LOAN 30A");
    for (int i = 31; i <= 40; ++i) expected.push_back(loan(i));
    expect_rows(expected, 6, "borrower change");
}

struct DeleteCase {
    const char* name;
    std::vector<KeyEvent> to_row;  // keys that put the bar on the loan to delete
    std::vector<int> expected;     // loan numbers on rows 1 to 16 afterwards
    // The bar stays on the row of the deleted loan, so after the delete it is on whichever loan
    // moved there.
    int bar;
};

// The third case starts on the page of loans 9 to 24; six Downs put the bar on row 7, LOAN 15, the
// first entry of its leaf. After the delete, 16 moves up to row 7 and 25 comes in at the bottom.
// In the second case LOAN 13 goes from row 5 inside a leaf: 12 moves down into its row and 8 comes
// in at the top.
TEST_F(ViewTest, DeleteRefillsAroundThePositionDeleteLeaves) {
    // Both ends are included and skip is left out, so a full page needs 17 numbers: range(8, 24,
    // 13) gives 16.
    auto range = [](int a, int b, int skip) {
        std::vector<int> v;
        for (int i = a; i <= b; ++i)
            if (i != skip) v.push_back(i);
        return v;
    };
    // 40 ascending loans fill the key's leaves with 1-14, 15-28 and 29-40.
    const DeleteCase cases[] = {
        {"first page: rows below move up", {kDown, kDown}, range(1, 17, 3), 3},
        {"later page, entry before: rows above move down",
         {kPgDn, kPgDn, kPgUp, kDown, kDown, kDown, kDown},
         range(8, 24, 13),
         5},
        {"later page, first entry of its leaf: rows below move up",
         {kPgDn, kPgDn, kPgUp, kDown, kDown, kDown, kDown, kDown, kDown},
         range(9, 25, 15),
         7},
    };
    for (const DeleteCase& c : cases) {
        reset_all_layers();
        con.clear_script();
        TempDir fresh;
        ASSERT_EQ(::chdir(fresh.path().c_str()), 0);
        make_numbered_loans(40);
        // Del opens the delete form for the loan under the bar, and Enter confirms it.
        run_table(c.to_row + std::vector<KeyEvent>{kDel, kEnter});
        std::vector<std::string> expected;
        for (int i : c.expected) expected.push_back(loan(i));
        expect_rows(expected, c.bar, c.name);
        EXPECT_EQ(data::check_folder(fresh.path()).problems.size(), 0u) << c.name;
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
}

// A loan whose borrower is blank (left by another program, or by files from
// elsewhere) is in the data file but not in the key, so the table never
// shows it. The rows the table fills, and the rows it blanks after a delete,
// are counted by the key's entries: counting the loans of the file would
// leave the row under the last loan showing the loan just deleted.
TEST_F(ViewTest, ALoanWithABlankBorrowerLeavesNoStaleRowAfterADelete) {
    // Each case places one blank loan among the keyed ones, at the start, in the middle or at the
    // end, and then deletes a keyed loan.
    struct BlankCase {
        const char* name;
        int keyed;       // loans LOAN 01 ... with a borrower
        // May be keyed + 1, which puts the blank loan after all the others.
        int blank_at;    // the blank loan's place among the records, from 1
        int delete_row;  // the row whose loan is deleted
    };
    const BlankCase cases[] = {
        {"5 and a blank one in the middle, row 2", 5, 3, 2},
        {"5 and a blank one first, row 5", 5, 1, 5},
        {"16 and a blank one last, row 16", 16, 17, 16},
        {"16 and a blank one in the middle, row 1", 16, 9, 1},
        {"17 and a blank one, row 3", 17, 4, 3},
    };
    for (const BlankCase& c : cases) {
        // Names the case in every failure below, including those reported from inside run_table.
        SCOPED_TRACE(c.name);
        reset_all_layers();
        con.clear_script();
        TempDir fresh;
        ASSERT_EQ(::chdir(fresh.path().c_str()), 0);
        std::vector<std::string> borrowers;
        for (int i = 1; i <= c.keyed; ++i) borrowers.push_back(loan(i));
        // Inserting at blank_at - 1 is valid up to the end of the list: 17 with 16 keyed loans
        // appends.
        borrowers.insert(borrowers.begin() + (c.blank_at - 1), "");
        make_loans(borrowers);
        // The bar starts on row 1, so row n takes n - 1 Downs.
        run_table(times(c.delete_row - 1, kDown) + std::vector<KeyEvent>{kDel, kEnter});
        std::vector<std::string> expected;
        // Stops at a full page: with 17 keyed loans and row 3 deleted, the rows are 1, 2 and 4 to
        // 17, exactly 16.
        for (int i = 1; i <= c.keyed && expected.size() < 16; ++i)
            if (i != c.delete_row) expected.push_back(loan(i));
        const std::vector<std::string> rows = table_borrowers();
        for (size_t k = 0; k < 16; ++k) EXPECT_EQ(rows[k], k < expected.size() ? expected[k] : "") << "row " << k + 1;
        // The bar keeps its row while a loan is on it.
        if (c.delete_row <= static_cast<int>(expected.size())) {
            // Not checked when the deleted loan was the last one: with 5 loans and row 5 deleted,
            // only 4 rows are left.
            EXPECT_EQ(bar_row(), c.delete_row);
        }
        // The rows under the last loan are blank in the table's colour, tape
        // column and all.
        for (int r = static_cast<int>(expected.size()) + 1; r <= 16; ++r) {
            // Compares the full width of the table, because table_borrowers() alone would not show
            // a tape or comment left on the row.
            EXPECT_EQ(con.final_text(kTableTop + r - 1, kTableLeft, kTableWidth), std::string(kTableWidth, ' '))
                << "row " << r;
        }
        EXPECT_EQ(data::check_folder(fresh.path()).problems.size(), 0u);
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
}

TEST_F(ViewTest, CaseVariantAndEqualBorrowersListTogetherInRecordOrder) {
    // Borrowers are ordered without regard to case, and equal ones keep the order of their
    // records, here 1, 3, 5 and 6 for the four spellings of smith.
    make_loans({"smith", "JONES", "SMITH", "adams", "Smith", "smith"});
    run_table({});
    expect_rows({"adams", "JONES", "smith", "SMITH", "Smith", "smith"}, 1, "case variants");
    // The tape carries the number of the record. It is what tells record 1 from record 6, since
    // both have the borrower "smith".
    EXPECT_EQ(con.final_text(kTableTop + 2, kTapeCol, 2), "T1");
    EXPECT_EQ(con.final_text(kTableTop + 3, kTapeCol, 2), "T3");
    EXPECT_EQ(con.final_text(kTableTop + 4, kTapeCol, 2), "T5");
    EXPECT_EQ(con.final_text(kTableTop + 5, kTapeCol, 2), "T6");
}

}  // namespace
}  // namespace vm::test
