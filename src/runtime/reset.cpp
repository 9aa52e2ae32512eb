/*
 * Takes the runtime back to its starting state between tests. Handlers and hooks are removed
 * first, so none is still installed while the state behind them is cleared.
 */
#include "runtime/reset.h"

#include "data/keyed_file.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "runtime/closing_note.h"
#include "runtime/end_of_run.h"
#include "runtime/file_in_use.h"
#include "runtime/halt.h"
#include "runtime/halt_window.h"
#include "runtime/host_block.h"
#include "runtime/options.h"
#include "runtime/prompts.h"
#include "runtime/runtime_settings.h"

namespace vm::runtime {

void reset_runtime() {
    platform::set_halt_handler(nullptr);
    platform::set_critical_handler(nullptr);
    platform::set_in_use_handler(nullptr);
    data::set_lock_break_hook(nullptr);
    data::set_lock_wait_notice(nullptr);
    // The console is asked for only when there is one, so a reset also works without it.
    if (platform::has_console()) platform::console().set_terminate_handler(nullptr);
    reset_halt();
    reset_halt_window();
    reset_host_block();
    reset_prompts();
    reset_options();
    reset_end_of_run();
    reset_closing_note();
    reset_file_in_use();
    runtime_settings() = RuntimeSettings{};
}

}  // namespace vm::runtime
