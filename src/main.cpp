// VOLMARIS: keeps track of tapes lent out. Sets up the terminal and the file
// service, then hands over to the runtime's start-up, which runs VOLMARIS.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/procedures.h"
#include "platform/console.h"
#include "platform/file_service.h"
#include "platform/tty/terminal_console.h"
#include "runtime/startup.h"
#include "screen/help_viewer.h"

namespace {

// main itself matches just --help, -h and --version; the options listed here go to the runtime in
// the command tail, so a change to them has to be repeated in this text by hand.
constexpr const char* kUsage =
    "Usage: volmaris [options]\n"
    "Keeps track of tapes lent out. The loans live in LENDO.DAT and LENDO.K01 in the\n"
    "current folder (created empty on the first run); help is read from TAPE.HLP in the\n"
    "current folder or a folder on PATH, else from where the program is installed.\n"
    "lendo checks, repairs, exports, imports, finds and prints the loans of a folder:\n"
    "see lendo --help.\n"
    "\n"
    "Options, as switches (/B), assignments (B=N) or by position, in this order:\n"
    "  X        not used\n"
    "  V=n      blank the screen after n idle minutes (default 10; 0 or /V: never)\n"
    "  B=Y|N    sound on or off (/B: off)\n"
    "  E=Y|N    enhanced keyboard services (/E: on)\n"
    "  L=Y|N    Num Lock control (/L: off)\n"
    "  S=Y|N    pause in long halt reports (/S: off)\n"
    "  M=Y|N    halt on arithmetic errors (/M: on)\n"
    "  C=Y|N    no stop prompt (/C: on)\n"
    "  F=Y|N    fast screen writes (/F: on)\n"
    "\n"
    "Keys:\n"
    "  Menu:   Up/Down move, Enter chooses, letters highlight, Esc or Ctrl-Esc quits\n"
    "  Table:  Up/Down/PgUp/PgDn/Ctrl-PgUp/Ctrl-PgDn move, Ins adds, Enter changes,\n"
    "          Del deletes, Esc returns to the menu\n"
    "  Form:   Enter next field, Ctrl-Enter completes the form, Esc undoes or goes\n"
    "          back, Ctrl-Esc leaves without saving, Ins switches insert mode\n"
    "  F1 help on every screen; Ctrl-C is Ctrl-Break (the stop prompt).\n"
    "  Terminal fallbacks: Ctrl-J for Ctrl-Enter, Esc then a key for Alt with it.\n";

}  // namespace

// Answers the information options, then opens the terminal, makes it the console and starts the
// run. The unique_ptr here owns the terminal while set_console gets a bare pointer, so the object
// has to live as long as anything calls console().
int main(int argc, char** argv) {
    // Tested before the terminal is opened, so the text goes to plain standard output and can be
    // piped. With a second argument, as in volmaris --help /B, the test fails and both go on to
    // the runtime.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("volmaris %s\n", VM_VERSION);
        return 0;
    }
    std::string error;
    std::unique_ptr<vm::platform::TerminalConsole> terminal = vm::platform::open_terminal(error);
    if (!terminal) {
        // No console is set yet, so the reason goes straight to stderr and not through
        // print_error.
        std::fprintf(stderr, "volmaris: %s\n", error.c_str());
        return 255;
    }
    // Has to come before run, since console() dereferences the pointer set here.
    vm::platform::set_console(terminal.get());
    vm::screen::install_help();
    vm::runtime::run(vm::runtime::command_tail(argc, argv), vm::app::VOLMARIS);
}
