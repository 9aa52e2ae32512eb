// The program's own help file: the one the build compiled, or, when there is
// none yet, help/TAPE.txt compiled here with the compiler's code.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../tools/helpc/helpc.h"
#include "support/program_harness.h"

namespace vm::test {

inline std::vector<unsigned char> tape_hlp() {
    const std::string built = std::string(VM_BINARY_DIR) + "/help/TAPE.HLP";
    if (file_exists(built)) return read_file(built);
    const std::string source = std::string(VM_SOURCE_DIR) + "/help/TAPE.txt";
    std::ifstream in(source, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> out;
    std::string error;
    if (!helpc::compile_help(text, source, std::nullopt, out, error)) ADD_FAILURE() << error;
    return std::vector<unsigned char>(out.begin(), out.end());
}

}  // namespace vm::test
