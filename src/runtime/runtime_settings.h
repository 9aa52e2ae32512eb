// Settings the runtime frame keeps for itself (the rest live with the screen
// layer, screen/settings.h). Filled by start-up from the command line.
#pragma once

namespace vm::runtime {

struct RuntimeSettings {
    bool pause = true;  // option S: pause in long halt reports
    // Option M: a failed calculation would halt with 26. No effect: the
    // program does no arithmetic that can fail.
    bool halt_on_arithmetic = false;
    bool no_stop_prompt = false;  // option C: stop and Ctrl-Break do nothing
};

RuntimeSettings& runtime_settings();

}  // namespace vm::runtime
