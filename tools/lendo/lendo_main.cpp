// lendo: checks, repairs, exports and imports the loan files of VOLMARIS.
#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
    // Standard output is written through the stream alone: no need to keep
    // it in step with C's.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    lendo::Terminal terminal;
    terminal.out = ::isatty(STDOUT_FILENO) == 1;
    terminal.err = ::isatty(STDERR_FILENO) == 1;
    winsize ws{};
    if (terminal.err && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) terminal.columns = ws.ws_col;
    const int code = lendo::run_lendo(args, std::cout, std::cerr, terminal);
    std::cout.flush();
    return code;
}
