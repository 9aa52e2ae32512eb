// The request variables the procedures share for the whole run, and the loan
// table's row the table field is bound to. They live in the procedures'
// state (state.h); each name gives the variable itself.
#pragma once

#include <cstdint>

namespace vm::app {

// Request from the loan table to the loan form: 1 add, 2 change, 3 delete;
// the form sets it to 0 when it has carried the request out.
int16_t& ACTION();
constexpr int16_t kActionAdd = 1;
constexpr int16_t kActionChange = 2;
constexpr int16_t kActionDelete = 3;

// The line the loan form shows above its fields, 30 characters.
constexpr int kMessageWidth = 30;
using MessageText = char[kMessageWidth];
MessageText& MESSAGE();

// The loan table's highlighted row, 1 to 16; bound to the table field.
uint8_t& TABLE_ROW();

// Ties the screens' fields to the record and the table's row variable.
void bind_screen_variables();

}  // namespace vm::app
