#include "screen/state.h"

namespace vm::screen {

State& state() {
    static State s;
    return s;
}

}  // namespace vm::screen
