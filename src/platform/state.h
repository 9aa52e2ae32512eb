// The platform's state for the run, in one object: the console and the file
// service in use, the error code and DOS error of the last operation, and
// the handlers the runtime installs. Each of them is reached through its own
// interface (console.h, failure.h, file_service.h); this object only holds
// them, so that reset_state() puts the whole layer back as at program start
// with one assignment.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_service.h"

namespace vm::platform {

// The system's error of the last commit that failed, for the prompt that
// asks about it.
struct FailedCommit {
    Handle handle = kNoHandle;
    int err = 0;
};

struct State {
    Console* console = nullptr;  // none until main or a test sets one

    uint16_t error_code = 0;
    uint16_t dos_error = 0;
    uint16_t code_before_halt = 0;  // the error code as the last halt began
    std::string error_999;          // the text code 999 carries
    HaltHandler halt = nullptr;
    InUseHandler in_use = nullptr;

    PosixFileService posix;        // the file service when none is set
    FileService* files = nullptr;  // nullptr: posix
    CriticalHandler critical = nullptr;
    FailedCommit failed_commit;
};

namespace detail {
extern State g_state;  // the one object; reached through state()
}
inline State& state() { return detail::g_state; }
inline void reset_state() { state() = State{}; }

}  // namespace vm::platform
