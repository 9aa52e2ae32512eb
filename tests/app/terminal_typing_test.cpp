// The whole program fed with bytes as a terminal sends them (through the
// key decoder and the console's shift state as it starts): what is typed on
// the keypad and what has no code page 437 form, as saved in the loan file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "data/record_ops.h"
#include "platform/bios_keys.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

class TerminalTypingTest : public ProgramTest {
protected:
    // Record 1 of the loan file: borrower, tape.
    void saved(std::string& borrow, std::string& tape) {
        data::OPEN(data::TAP());
        ASSERT_EQ(data::GET(data::TAP(), 1), 0);
        borrow = std::string(data::RECORD().borrow, 30);
        tape = std::string(data::RECORD().tape, 10);
        data::CLOSE(data::TAP());
    }
};

// The empty file opens the add form; the tape number is typed on the
// keypad (application keypad mode: SS3 p..y, the point SS3 n, keypad Enter
// SS3 M), and the comment left blank saves the loan.
TEST_F(TerminalTypingTest, KeypadDigitsInTheTapeFieldAreSavedAsDigits) {
    con.key(platform::bios::kEnter);
    con.terminal_input("Bob\r");
    con.terminal_input("\x1bOq\x1bOw\x1bOn\x1bOp\x1bOy\x1bOM");
    con.terminal_input("\r");
    ASSERT_EQ(run_program(), kScriptEnded);
    std::string borrow, tape;
    saved(borrow, tape);
    EXPECT_EQ(borrow, "Bob" + std::string(27, ' '));
    EXPECT_EQ(tape, "17.09     ");
    EXPECT_EQ(audible_beeps(), 0);
}

// kitty sends keypad keys by its own codes; they type digits too.
TEST_F(TerminalTypingTest, KittyKeypadDigitsAreSavedAsDigits) {
    con.key(platform::bios::kEnter);
    con.terminal_input("Ann\x1b[13u");
    con.terminal_input("\x1b[57402u\x1b[57399;129u\x1b[57407u\x1b[57414u");
    con.terminal_input("\r");
    ASSERT_EQ(run_program(), kScriptEnded);
    std::string borrow, tape;
    saved(borrow, tape);
    EXPECT_EQ(tape, "308       ");
}

// "Søren": the o with stroke has no form; it beeps and types nothing, so
// the user hears it and types "oe" instead.
TEST_F(TerminalTypingTest, CharacterWithoutAFormBeepsAndTypesNothing) {
    con.key(platform::bios::kEnter);
    con.terminal_input("S\xc3\xb8");
    con.then([&] { EXPECT_EQ(con.text(11, 15, 3), "S  "); });
    con.terminal_input("oeren\rT-1\r\r");
    ASSERT_EQ(run_program(), kScriptEnded);
    std::string borrow, tape;
    saved(borrow, tape);
    EXPECT_EQ(borrow, "Soeren" + std::string(24, ' '));
    EXPECT_EQ(audible_beeps(), 1);
}

// A field filled to its last cell, with letters beyond ASCII among the
// characters: each is one character of the field (one code page 437 byte)
// however many bytes the terminal sends for it, so the whole text is taken
// and saved, none refused and none lost.
TEST_F(TerminalTypingTest, AFieldExactlyFilledWithLettersBeyondAsciiIsTakenWhole) {
    struct FillCase {
        const char* name;
        std::string borrower, tape, comment;                    // as typed: UTF-8
        std::string saved_borrower, saved_tape, saved_comment;  // as saved: code page 437
    };
    const std::string x24(24, 'x');
    std::string a_umlauts;  // thirty times a with diaeresis: two bytes each, 0x84 saved
    for (int i = 0; i < 30; ++i) a_umlauts += "\xC3\xA4";
    const FillCase cases[] = {
        {"borrower: M\xC3\xBCller and 24 x's", "M\xC3\xBCller" + x24, "T-1", "", "M\x81ller" + x24, "T-1", ""},
        {"borrower: 30 letters of two bytes", a_umlauts, "T-2", "", std::string(30, '\x84'), "T-2", ""},
        {"tape: ten with \xC3\x9C and \xC2\xBD", "Tape owner",
         "\xC3\x9C-12345\xC2\xBD"
         "6",
         "", "Tape owner",
         "\x9A-12345\xAB"
         "6",
         ""},
        {"comment: 29 and a three-byte sign", "Comment owner", "T-3", std::string(29, 'c') + "\xE2\x82\xA7",
         "Comment owner", "T-3", std::string(29, 'c') + "\x9E"},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all_layers();
        con.clear_script();
        con.clear_beeps();
        TempDir fresh;
        ASSERT_EQ(::chdir(fresh.path().c_str()), 0);
        con.key(platform::bios::kEnter);
        con.terminal_input(c.borrower + "\r");
        con.terminal_input(c.tape + "\r");
        con.terminal_input(c.comment + "\r");
        ASSERT_EQ(run_program(), kScriptEnded);
        std::string borrow, tape;
        saved(borrow, tape);
        EXPECT_EQ(borrow, c.saved_borrower + std::string(30 - c.saved_borrower.size(), ' '));
        EXPECT_EQ(tape, c.saved_tape + std::string(10 - c.saved_tape.size(), ' '));
        data::OPEN(data::TAP());
        ASSERT_EQ(data::GET(data::TAP(), 1), 0);
        EXPECT_EQ(data::field_text(data::RECORD().comment, 30), c.saved_comment);
        data::CLOSE(data::TAP());
        EXPECT_EQ(audible_beeps(), 0);
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
}

}  // namespace
}  // namespace vm::test
