#include "runtime/startup.h"
#include "data/declaration.h"
#include "data/dos_path.h"
#include "data/error_codes.h"
#include "data/file_swap.h"
#include "data/keyed_file.h"
#include "screen/settings.h"

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "runtime/command_line.h"
#include "runtime/end_of_run.h"
#include "runtime/exit_codes.h"
#include "runtime/file_in_use.h"
#include "runtime/halt.h"
#include "runtime/host_block.h"
#include "runtime/options.h"
#include "runtime/prompts.h"
#include "runtime/runtime.h"
#include "runtime/startup_messages.h"
#include "screen/keyboard.h"

namespace vm::runtime {

namespace {

constexpr uint16_t kCtrlCKey = 0x200;  // the last key code after the Ctrl-C signal

// The DOS Ctrl-C signal (SIGTERM, SIGHUP here): the run ends at once.
void on_terminate() {
    screen::set_last_key(kCtrlCKey);
    end_run(kExitHalt);
}

[[noreturn]] void fail_start(const char* message) {
    platform::console().print_outside(message);
    end_run(kExitHalt);
}

}  // namespace

void run(const std::string& tail, Procedure main_procedure) {
    platform::Console& c = platform::console();

    // (a) Every way out from here on runs the end of the run. Loan files
    // another program has open end it too, with a word on the normal screen.
    platform::set_halt_handler(halt_handler);
    platform::set_in_use_handler(in_use_handler);
    c.set_terminate_handler(on_terminate);

    // (b) The host settings block.
    use_host_block(find_host_block(c.iac()));
    mark_host_block_in_use();

    // (c) The display: the host's settings, the border, the cursor saved and
    // hidden, the current drive noted for an abort.
    if (host_block_present()) apply_host_settings(host_settings());
    remember_start_cursor(c.cursor());
    c.cursor().visible = false;
    set_start_drive(c.current_drive());

    // (d) DOS version.
    if (c.dos_version().major < kLowestDosMajor) fail_start(kDosVersionMessage);

    // (e) Memory: nothing is reserved up front; allocation failures are
    // reported where they happen.

    // (f) Break and critical errors. The break key only sets the break flag
    // (the platform does that); disk and device errors get the prompt.
    platform::set_critical_handler(critical_handler);

    // (g) The command line.
    const SplitTail split = split_command_tail(tail);
    if (split.too_many) fail_start(kTooManyArgumentsMessage);

    // (h) The options, and the break poll (with the loan files' idle work)
    // as the key reader's idle routine.
    apply_options(assign_options(split.items));
    // The keyboard services chosen are the terminal's too: with the enhanced
    // ones it also gives the enhanced keyboard's own words.
    c.set_enhanced_keyboard(screen::screen_settings().enhanced_keyboard);
    screen::set_idle_routine(idle_poll);
    // Waiting for a file another station holds locked reacts to Ctrl-Break
    // as every other wait does.
    data::set_lock_break_hook(break_poll);
    data::set_lock_wait_notice(lock_wait_notice);

    // (i) The runtime's tables are static here: nothing to allocate. A switch
    // of the loan files that another program (lendo import) had decided when
    // it was cut short is finished, or an undecided one removed, before the
    // main procedure opens them; one that can be neither halts, the files
    // unopened. While an import is still at work (it holds the files, or the
    // copy it makes of them) the loan files are in use, as when another
    // program holds LENDO.DAT, also where there is none yet.
    std::string switch_error;
    long holder = 0;
    switch (data::finish_pending_switch("", switch_error, &holder)) {
    case data::PendingSwitch::kFailed:
        platform::halt(data::kInvalidDataFile, switch_error);
    case data::PendingSwitch::kBusy: {
        std::string path;
        data::qualify_data_path(data::loan_declaration().name, path);
        platform::report_in_use(path, holder);
        end_run(kExitHalt);
    }
    default:
        break;
    }

    // (j) The main procedure; its return is the normal end.
    main_procedure();
    end_run(kExitNormal);
}

std::string command_tail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail.push_back(' ');
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (arg.find_first_of(" ,") != std::string::npos) tail += "\"" + arg + "\"";
        else tail += arg;
    }
    if (tail.size() > kMaxTail) tail.resize(kMaxTail);
    return tail;
}

}  // namespace vm::runtime
