// The data layer's state for the run, in one object: the loan record the
// record operations fill, the data files open now (the same file is never
// open twice), and the hooks the runtime installs for a file another
// station has locked. The loan file itself, TAP(), is the declared file
// object (record_ops.h); it holds its own state and closes its files when
// reset.
#pragma once

#include <string>
#include <vector>

#include "data/keyed_file.h"
#include "data/loan.h"

namespace vm::data {

struct State {
    LoanRecord record = blank_record();
    std::vector<std::string> open_paths;  // DOS names: compared without regard to case
    LockBreakHook lock_break = nullptr;
    LockWaitNotice lock_wait_notice = nullptr;
};

namespace detail {
extern State g_state;  // the one object; reached through state()
}
inline State& state() { return detail::g_state; }

}  // namespace vm::data
