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

// Adjacent literals join into one string, so each line carries its own line break. main writes it
// with fputs, which does no formatting, so a percent sign could stand here undoubled.
constexpr const char* kUsage =
    "Usage: volmaris [options]\n"
    "Keeps track of tapes lent out. The loans live in LENDO.DAT and LENDO.K01 in the\n"
    "current folder (created empty on the first run); help is read from TAPE.HLP in the\n"
    "current folder or a folder on PATH, else from where the program is installed.\n"
    "lendo checks, repairs, exports, imports, finds and prints the loans of a folder:\n"
    "see lendo --help. The terminal must use UTF-8 and be at least 80 x 25; a smaller\n"
    "one shows what is needed and VOLMARIS goes on once it is large enough.\n"
    "\n"
    "Options, as switches (/B), assignments (B=N) or by position, in this order:\n"
    "  X        not used\n"
    "  V=n      blank the screen after n idle minutes (default 10; 0 or /V: never)\n"
    "  B=Y|N    sound (default Y; /B: N)\n"
    "  E=Y|N    enhanced keyboard services: F11, F12 (default N; /E: Y)\n"
    "  L=Y|N    Num Lock control (default Y; /L: N); no effect: no field uses it\n"
    "  S=Y|N    pause in long halt reports (default Y; /S: N)\n"
    "  M=Y|N    halt on arithmetic errors (default N; /M: Y); no effect: VOLMARIS\n"
    "           does no arithmetic that can fail\n"
    "  C=Y|N    Y or /C: no stop prompt, Ctrl-C does nothing (default N: the prompt)\n"
    "  F=Y|N    fast screen writes (default N; /F: Y); no effect on a terminal\n"
    "\n"
    "Keys:\n"
    "  Every screen: F1 or Shift-F1 help; Ctrl-C is Ctrl-Break (the stop prompt);\n"
    "          Ctrl-L repaints the screen; Ctrl-Z suspends (fg goes on). A paste\n"
    "          types its text into the field being edited; its line breaks end\n"
    "          nothing; elsewhere it is ignored with a beep.\n"
    "  Menu:   Up, Down, Left, Right, Tab, Shift-Tab move; V, Q highlight an item;\n"
    "          Enter chooses; Esc or Ctrl-Esc quits.\n"
    "  Table:  Up, Down move, scrolling at the ends; PgUp, PgDn, Ctrl-PgUp,\n"
    "          Ctrl-PgDn page; Home, End, Tab, Shift-Tab, Left, Right move; Ins\n"
    "          adds, Enter changes, Del deletes; Esc or Ctrl-Esc back to the menu.\n"
    "  Form:   Enter or Down next field (after the comment: saved); Ctrl-Enter\n"
    "          completes the form; Esc undoes the field's typing, then goes back\n"
    "          (in the borrower field: leaves); Up goes back; Ctrl-Esc leaves\n"
    "          without saving; Ins switches insert mode; Left, Right, Home, End,\n"
    "          Tab, Shift-Tab move the cursor; Backspace, Del, Ctrl-Home, Ctrl-End\n"
    "          delete; Ctrl-\\ changes a letter's case; keypad digits type digits;\n"
    "          keypad + and keypad - type + and -; keypad * inserts a space.\n"
    "  Delete: Enter or Ctrl-Enter deletes the loan; Esc or Ctrl-Esc keeps it.\n"
    "  Help:   Tab, Shift-Tab, Up, Down, Left, Right, Home, End or a letter select\n"
    "          a link; Enter, Ctrl-Enter or PgDn follow it; PgUp back; F1 the first\n"
    "          topic; Esc, Ctrl-Esc or Ctrl-Q close.\n"
    "  Prompts: stop: Esc, Ctrl-Esc, Ctrl-Q or a second Ctrl-C quit, Enter or\n"
    "          Ctrl-Enter go on; disk error: R, A retry or abort; halt report: any\n"
    "          key.\n"
    "  Fallbacks: Ctrl-J for Ctrl-Enter; Esc then a key for Alt with it; a lone\n"
    "          Esc waits ESCDELAY milliseconds (default 25) for more. Ctrl-Esc,\n"
    "          Shift-Tab, Ctrl-PgUp, Ctrl-PgDn need a terminal with the kitty\n"
    "          keyboard protocol or modifyOtherKeys.\n"
    "\n"
    "Exit status: 0 a normal end, or quit at the stop prompt; 255 a halt, Abort at\n"
    "the disk error prompt, a start-up failure, loan files in use by another\n"
    "program, SIGTERM or SIGHUP.\n";

}  // namespace

// There are three ways through: an information option prints and returns 0, a terminal that can't
// be opened returns 255, and otherwise control passes to run. No return follows run; by the
// language's rule for main, coming back from it would give status 0.
int main(int argc, char** argv) {
    // argc is tested first, so argv[1] is compared only when it exists. The option counts only as
    // the sole argument and in exactly this spelling; otherwise the arguments go on to
    // command_tail.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Like the help text, this is answered before the terminal is opened, so it also works with
    // output sent to a file or pipe.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("volmaris %s\n", VM_VERSION);
        return 0;
    }
    std::string error;
    // The unique_ptr in main owns the terminal. set_console gets only the raw pointer, so this
    // object has to outlive every use of console().
    std::unique_ptr<vm::platform::TerminalConsole> terminal = vm::platform::open_terminal(error);
    if (!terminal) {
        // No console is set yet, so the message goes straight to stderr. The error text is passed
        // as an argument, not as the format, so percent signs in it print as they are.
        std::fprintf(stderr, "volmaris: %s\n", error.c_str());
        // The same status that the usage text gives for a start-up failure.
        return 255;
    }
    // This has to come before run: console() dereferences the stored pointer without testing it.
    vm::platform::set_console(terminal.get());
    // Done before run, which is the last call here and leaves no later place for set-up.
    vm::screen::install_help();
    vm::runtime::run(vm::runtime::command_tail(argc, argv), vm::app::VOLMARIS);
}
