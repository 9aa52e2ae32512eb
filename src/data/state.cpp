#include "data/state.h"

namespace vm::data {

State detail::g_state;

}  // namespace vm::data
