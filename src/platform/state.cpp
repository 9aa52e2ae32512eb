#include "platform/state.h"

namespace vm::platform {

State& state() {
    static State s;
    return s;
}

}  // namespace vm::platform
