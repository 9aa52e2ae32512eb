#include "runtime/end_of_run.h"

#include <cstdlib>

#include "data/record_ops.h"
#include "runtime/closing_note.h"
#include "runtime/halt_window.h"
#include "runtime/host_block.h"
#include "runtime/runtime.h"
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

int g_begun = kNone;
platform::Cursor g_start_cursor;
bool g_have_start_cursor = false;

bool begin(Step s) {
    if (g_begun >= s) return false;
    g_begun = s;
    return true;
}

}  // namespace

void remember_start_cursor(const platform::Cursor& c) {
    g_start_cursor = c;
    g_have_start_cursor = true;
}

int end_of_run_steps_begun() { return g_begun; }

void end_run(int code) {
    if (!platform::has_console()) std::_Exit(code);
    platform::Console& c = platform::console();
    if (begin(kQuiet)) screen::set_idle_routine(nullptr);
    if (begin(kCloseFiles)) data::close_all_files();
    if (begin(kConfirmHalt)) confirm_pending_halt();
    if (begin(kCursor)) {
        platform::Cursor& cur = c.cursor();
        if (g_have_start_cursor) {
            cur.start = g_start_cursor.start;
            cur.end = g_start_cursor.end;
            cur.visible = g_start_cursor.visible;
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

void reset_end_of_run() {
    g_begun = kNone;
    g_start_cursor = platform::Cursor{};
    g_have_start_cursor = false;
}

}  // namespace vm::runtime
