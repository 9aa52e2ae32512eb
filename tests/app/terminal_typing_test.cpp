// The whole program fed with bytes as a terminal sends them (through the
// key decoder and the console's shift state as it starts): what is typed on
// the keypad and what has no code page 437 form, as saved in the loan file.
#include <gtest/gtest.h>

#include <string>

#include "data/record_ops.h"
#include "platform/bios_keys.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

class TerminalTypingTest : public ProgramTest {
protected:
    int audible_beeps() const {
        int n = 0;
        for (const auto& b : con.beeps()) n += b.audible ? 1 : 0;
        return n;
    }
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

}  // namespace
}  // namespace vm::test
