#include "app/state.h"

namespace vm::app {

State& state() {
    static State s;
    return s;
}

}  // namespace vm::app
