#include "data/state.h"

namespace vm::data {

State& state() {
    static State s;
    return s;
}

}  // namespace vm::data
