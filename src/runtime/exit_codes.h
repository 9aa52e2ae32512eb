// Exit codes of the run.
#pragma once

namespace vm::runtime {

constexpr int kExitNormal = 0;  // the main procedure returned
constexpr int kExitQuit = 0;    // the user quit from the "Program Stop" prompt
constexpr int kExitHalt = 255;  // a halt, a critical-error abort, a start-up failure, Ctrl-C

}  // namespace vm::runtime
