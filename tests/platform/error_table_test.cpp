// The error text table: every code's text, code 999 with its own text, and
// the texts the halt report uses outside the table.
#include <gtest/gtest.h>

#include "platform/error_table.h"
#include "platform/failure.h"

namespace vm::test {
namespace {

class ErrorTableTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::set_error_999("");
        platform::set_error_code(0);
    }
};

struct TextCase {
    uint16_t code;
    const char* text;
};

TEST_F(ErrorTableTest, TableTexts) {
    const TextCase cases[] = {
        {0, ""},
        {1, "INVALID FUNCTION NUMBER"},
        {2, "FILE NOT FOUND"},
        {14, "UNKNOWN DOS ERROR"},
        {18, "NO MORE FILES"},
        {19, "MODULE NOT FOUND"},
        {28, ""},
        {35, "RECORD NOT FOUND"},
        {52, " HAS COMPILE ERRORS"},
        {58, "NO OPEN SCREEN"},
        {60, "INVALID MEMO FILE"},
        {61, "UNKNOWN ERROR"},
        {998, "UNKNOWN ERROR"},
        {1000, "UNKNOWN ERROR"},
        {65535, "UNKNOWN ERROR"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(platform::error_code_text(c.code), c.text) << "code " << c.code;
}

// The whole table as the program's documentation gives it, typed here
// letter by letter: a misspelt text in the program is a fault.
const char* const kDocumentedTexts[61] = {
    "",
    "INVALID FUNCTION NUMBER",
    "FILE NOT FOUND",
    "PATH NOT FOUND",
    "TOO MANY OPEN FILES",
    "ACCESS DENIED",
    "INVALID HANDLE",
    "MEMORY CORRUPTED",
    "INSUFFICIENT MEMORY",
    "INVALID MEMORY BLOCK ADDRESS",
    "INVALID ENVIRONMENT",
    "INVALID FORMAT",
    "INVALID ACCESS CODE",
    "INVALID DATA",
    "UNKNOWN DOS ERROR",
    "INVALID DRIVE",
    "CAN'T DELETE CURRENT DIRECTORY",
    "NOT SAME DEVICE",
    "NO MORE FILES",
    "MODULE NOT FOUND",
    "PROCEDURE OR FUNCTION NOT FOUND",
    "SUBSCRIPT OUT OF RANGE",
    "INCORRECT NUMBER OF PARAMETERS",
    "DEFINED AS FUNCTION IN BINARY MODULE",
    "DEFINED AS PROCEDURE IN BINARY MODULE",
    "EXTERNAL PARAMETER NOT PASSED",
    "FLOATING POINT EXCEPTION ERROR",
    "DATA FILE DOES NOT MATCH PROGRAM",
    "",
    "RETURN LOCATION WOULD BE OVERLAID",
    "ENTRY NOT FOUND",
    "ENTRY NOT AVAILABLE",
    "FILE IS ALREADY LOCKED",
    "RECORD NOT AVAILABLE",
    "END OF FILE",
    "RECORD NOT FOUND",
    "INVALID DATA FILE",
    "FILE NOT OPEN",
    "INVALID KEY FILE",
    "TOO MANY KEYS",
    "CREATES DUPLICATE KEY",
    "MODULE NOT COMPILED WITH CURRENT GLOBAL DATA",
    "INVALID KEY DECLARATION",
    "RECORD IS ALREADY HELD",
    "INVALID MIRVANE PROGRAM",
    "INVALID FILENAME",
    "KEY FILE MUST BE REBUILT",
    "INVALID RECORD DECLARATION",
    ".SYM FILE NOT FOUND",
    "UNABLE TO LOG TRANSACTION",
    "MISSING RETURN",
    "FILE ALREADY OPEN",
    " HAS COMPILE ERRORS",
    "INVALID MIRVANE FILE",
    "NO CREATE ATTRIBUTE",
    "FILE MUST BE SHARED",
    "KEY AND FILE MISMATCH",
    "EXTERNAL PARAMETER TYPE MISMATCH",
    "NO OPEN SCREEN",
    "LOGOUT ALREADY ACTIVE",
    "INVALID MEMO FILE",
};

// Every code of the table, through each way the texts reach the user: the
// text of a code (the procedures' error text, lendo's messages), the halt
// report's code line, and (1-18) its DOS error line.
TEST_F(ErrorTableTest, EveryTextAsDocumented) {
    for (uint16_t code = 0; code <= 60; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(platform::error_code_text(code), kDocumentedTexts[code]);
        EXPECT_EQ(platform::halt_code_text(code), kDocumentedTexts[code]);
        if (code <= 18) {
            EXPECT_EQ(platform::dos_error_text(code), kDocumentedTexts[code]);
        }
    }
}

TEST_F(ErrorTableTest, EveryCodeUpTo60HasItsOwnEntry) {
    // Only 0 and 28 are empty; every other code of the table has a text.
    for (uint16_t code = 1; code <= 60; ++code) {
        if (code == 28) continue;
        EXPECT_FALSE(platform::error_code_text(code).empty()) << code;
        EXPECT_NE(platform::error_code_text(code), "UNKNOWN ERROR") << code;
    }
}

TEST_F(ErrorTableTest, Code999CarriesTheTextItWasRaisedWith) {
    platform::set_error_999("TAPE DRIVE ON FIRE");
    EXPECT_EQ(platform::error_code_text(999), "TAPE DRIVE ON FIRE");
    EXPECT_EQ(platform::halt_code_text(999), "TAPE DRIVE ON FIRE");
}

TEST_F(ErrorTableTest, HaltTextsOutsideTheTable) {
    EXPECT_EQ(platform::halt_code_text(61), "** INTERNAL ERROR **");
    EXPECT_EQ(platform::halt_code_text(1024), "** INTERNAL ERROR **");
    EXPECT_EQ(platform::halt_code_text(60), "INVALID MEMO FILE");
    EXPECT_EQ(platform::dos_error_text(0), "");
    EXPECT_EQ(platform::dos_error_text(5), "ACCESS DENIED");
    EXPECT_EQ(platform::dos_error_text(18), "NO MORE FILES");
    EXPECT_EQ(platform::dos_error_text(19), "UNKNOWN DOS ERROR");
    EXPECT_EQ(platform::dos_error_text(80), "UNKNOWN DOS ERROR");
}

}  // namespace
}  // namespace vm::test
