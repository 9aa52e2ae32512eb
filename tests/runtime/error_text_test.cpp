// The runtime's error text operation: the table's text of a code (the table
// itself is tested with the platform), code 999 with its own text, and the
// text of the current code.
#include <gtest/gtest.h>

#include "platform/error_table.h"
#include "platform/failure.h"
#include "runtime/runtime.h"
#include "runtime_fixture.h"

namespace vm::test {
namespace {

class ErrorTextTest : public RuntimeTest {};

// The operation gives the table's texts, inside the table and beyond it.
TEST_F(ErrorTextTest, TheTablesTexts) {
    for (uint16_t code : {0, 14, 28, 35, 52, 60, 61, 998, 1000, 65535})
        EXPECT_EQ(runtime::error_text(code), platform::error_code_text(code)) << "code " << code;
    EXPECT_EQ(runtime::error_text(35), "RECORD NOT FOUND");
    EXPECT_EQ(runtime::error_text(61), "UNKNOWN ERROR");
}

TEST_F(ErrorTextTest, Code999CarriesTheTextItWasRaisedWith) {
    platform::set_error_999("TAPE DRIVE ON FIRE");
    EXPECT_EQ(runtime::error_text(999), "TAPE DRIVE ON FIRE");
    EXPECT_EQ(runtime::error_text(), "TAPE DRIVE ON FIRE");
}

TEST_F(ErrorTextTest, WithoutArgumentGivesTheCurrentCode) {
    platform::set_error_code(33);
    EXPECT_EQ(runtime::error_text(), "RECORD NOT AVAILABLE");
    platform::set_error_code(0);
    EXPECT_EQ(runtime::error_text(), "");
}

}  // namespace
}  // namespace vm::test
