// Puts the runtime frame back as at program start (tests): no handlers
// installed, no host block, the halt area blank, options and settings at
// their defaults.
#pragma once

namespace vm::runtime {

void reset_runtime();

}  // namespace vm::runtime
