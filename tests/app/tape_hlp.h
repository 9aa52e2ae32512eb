// The program's own help file, as the build compiled it from help/TAPE.txt
// (the test binary depends on that step).
#pragma once

#include <string>
#include <vector>

#include "support/app/program_harness.h"

namespace vm::test {

inline std::vector<unsigned char> tape_hlp() {
    const std::string built = std::string(VM_BINARY_DIR) + "/help/TAPE.HLP";
    if (!file_exists(built)) ADD_FAILURE() << built << " has not been built";
    return read_file(built);
}

}  // namespace vm::test
