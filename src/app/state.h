// The procedures' state for the run, in one object: the request variables
// they share (request.h), VIEW's own variables, and each screen procedure's
// RANGE_END and FIELD_NO (cycle.h). Like every procedure variable they keep
// their values between calls. reset_state() puts them all back as at
// program start with one assignment.
#pragma once

#include <cstdint>

#include "app/cycle.h"
#include "app/request.h"

namespace vm::app {

// VIEW's own variables (view.cpp).
struct ViewVariables {
    uint8_t TABLE_TOP = 0;     // screen row of the table's first row
    uint8_t TABLE_LEFT = 0;    // screen column of the table's left edge
    int32_t ROWS_FILLED = 0;   // rows in use: the key's entry count, at most 16
    int32_t MARKED_PTR = 0;    // record whose row is highlighted after a refill
    int32_t NEW_ROW = 0;       // row to highlight when a refill ends; also a count
    int32_t ENTRY_ACTION = 0;  // ACTION as it was when VIEW was entered
};

struct State {
    int16_t ACTION = 0;
    MessageText MESSAGE = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                           ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    uint8_t TABLE_ROW = 0;
    ViewVariables view;
    CycleVariables menu_cycle;
    CycleVariables view_cycle;
    CycleVariables form_cycle;
};

namespace detail {
extern State g_state;  // the one object; reached through state()
}
inline State& state() { return detail::g_state; }
inline void reset_state() { state() = State{}; }

}  // namespace vm::app
