// lendo: checks, repairs, exports and imports the loan files of VOLMARIS.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const int code = lendo::run_lendo(args, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
