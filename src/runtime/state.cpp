#include "runtime/state.h"

namespace vm::runtime {

State& state() {
    static State s;
    return s;
}

}  // namespace vm::runtime
