#include "runtime/end_of_run.h"

#include <cstdlib>

#include "data/record_ops.h"
#include "runtime/closing_note.h"
#include "runtime/halt_window.h"
#include "runtime/host_block.h"
#include "runtime/runtime.h"
#include "runtime/state.h"
#include "screen/entry.h"
#include "screen/keyboard.h"

namespace vm::runtime {

namespace {

// The end-of-run steps in order. Each is marked begun before it runs, so a
// way out taken inside one (a halt while files close, a critical-error abort,
// a terminate signal during the last key wait) comes back here and goes on
// with the next step: the end of the run never loops and never stops short
// of the exit.
enum Step : int {
    kNone,
    kQuiet,  // no Ctrl-Break poll from here on
    kCloseFiles,
    kConfirmHalt,
    kCursor,
    kHostInsertMode,
    kGiveBack,
    kNote,  // why the run ended, on the normal screen
};

bool begin(Step s) {
    int& begun = state().end_of_run.begun;
    if (begun >= s) return false;
    begun = s;
    return true;
}

}  // namespace

void remember_start_cursor(const platform::Cursor& c) {
    EndOfRun& e = state().end_of_run;
    e.start_cursor = c;
    e.have_start_cursor = true;
}

void end_run(int code) {
    if (!platform::has_console()) std::_Exit(code);
    platform::Console& c = platform::console();
    if (begin(kQuiet)) screen::set_idle_routine(nullptr);
    if (begin(kCloseFiles)) data::close_all_files();
    if (begin(kConfirmHalt)) confirm_pending_halt();
    if (begin(kCursor)) {
        platform::Cursor& cur = c.cursor();
        const EndOfRun& e = state().end_of_run;
        if (e.have_start_cursor) {
            cur.start = e.start_cursor.start;
            cur.end = e.start_cursor.end;
            cur.visible = e.start_cursor.visible;
        }
        cur.row = kLastRow;
        cur.col = kFirstCol;
    }
    if (begin(kHostInsertMode)) write_back_insert_mode(screen::insert_mode());
    if (begin(kGiveBack)) c.restore();
    if (begin(kNote)) print_closing_note();
    c.exit(code);
    std::_Exit(code);  // not reached: the console's exit does not return
}

}  // namespace vm::runtime
