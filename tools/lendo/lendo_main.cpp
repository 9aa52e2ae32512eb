// lendo: checks, repairs, exports and imports the loan files of VOLMARIS.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
    // Standard output is written through the stream alone: no need to keep
    // it in step with C's.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    const int code = lendo::run_lendo(args, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
