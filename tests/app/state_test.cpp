// The procedures' state: one reset puts the request variables and the loan
// table's row back as at program start, in the same place, so that the
// table field's binding still reaches TABLE_ROW.
#include <gtest/gtest.h>

#include <string>

#include "app/request.h"
#include "app/state.h"
#include "data/record_ops.h"
#include "screen/bindings.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

TEST(AppStateTest, ResetPutsTheRequestVariablesBackInPlace) {
    app::bind_screen_variables();
    uint8_t* const row = &app::TABLE_ROW();
    app::ACTION() = app::kActionDelete;
    data::set_field(app::MESSAGE(), sizeof app::MESSAGE(), "Press Enter to Delete");
    app::TABLE_ROW() = 7;

    app::reset_state();

    EXPECT_EQ(app::ACTION(), 0);
    EXPECT_EQ(std::string(app::MESSAGE(), sizeof app::MESSAGE()), std::string(app::kMessageWidth, ' '));
    EXPECT_EQ(app::TABLE_ROW(), 0);
    EXPECT_EQ(&app::TABLE_ROW(), row);
    EXPECT_EQ(screen::row_variable("TABLE_ROW"), row);
    reset_all_layers();
}

}  // namespace
}  // namespace vm::test
