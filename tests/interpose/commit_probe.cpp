// Runs one record operation on the loan files of a folder through the
// program's own file service (commits on), for tests that watch the system
// calls it makes through an interposed library. Prints what happened, one
// fact a line:
//   result CODE      the operation's error code
//   pointer N        the current record after it
//   prompt W P       a critical-error prompt (W: on a write, P: write-protected)
//   halt CODE DOS    the operation halted (the exit code is then 3)
// Usage: commit_probe FOLDER [--retry N | --abort] OPERATION ARGS...
//   add BORROWER | put RECORD BORROWER | delete RECORD | create
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "data/record_ops.h"
#include "data/keyed_file.h"
#include "platform/failure.h"
#include "platform/file_service.h"

namespace {

using namespace vm;

int g_retries_left = 0;
bool g_abort = false;

platform::CriticalAnswer prompt(const platform::CriticalError& e) {
    std::printf("prompt %d %d\n", e.write ? 1 : 0, e.write_protected ? 1 : 0);
    if (g_abort || g_retries_left <= 0) return platform::CriticalAnswer::kAbort;
    --g_retries_left;
    return platform::CriticalAnswer::kRetry;
}

void halted(uint16_t code, std::string_view) {
    std::printf("halt %u %u\n", code, vm::platform::dos_error());
    std::fflush(stdout);
    std::exit(3);  // a normal exit, so that the interposed library writes its notes
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    int a = 2;
    bool handler = false;
    if (std::strcmp(argv[a], "--retry") == 0 && a + 1 < argc) {
        g_retries_left = std::atoi(argv[a + 1]);
        handler = true;
        a += 2;
    } else if (std::strcmp(argv[a], "--abort") == 0) {
        g_abort = true;
        handler = true;
        a += 1;
    }
    if (a >= argc) return 2;
    if (handler) platform::set_critical_handler(prompt);
    vm::platform::set_halt_handler(halted);
    data::TAP().set_folder(argv[1]);
    const std::string op = argv[a];
    uint16_t e = 0;
    data::LoanRecord& r = data::RECORD();
    if (op == "create") {
        e = data::OPEN(data::TAP());
        if (e == platform::kDosFileNotFound) e = data::CREATE(data::TAP());
    } else {
        e = data::OPEN(data::TAP());
        if (e == 0 && op == "add" && a + 1 < argc) {
            data::set_field(r.borrow, sizeof r.borrow, argv[a + 1]);
            data::set_field(r.tape, sizeof r.tape, "PROBE");
            e = data::ADD(data::TAP());
        } else if (e == 0 && op == "put" && a + 2 < argc) {
            e = data::GET(data::TAP(), static_cast<uint32_t>(std::atoi(argv[a + 1])));
            if (e == 0) {
                data::set_field(r.borrow, sizeof r.borrow, argv[a + 2]);
                e = data::PUT(data::TAP());
            }
        } else if (e == 0 && op == "delete" && a + 1 < argc) {
            e = data::GET(data::TAP(), static_cast<uint32_t>(std::atoi(argv[a + 1])));
            if (e == 0) e = data::DELETE(data::TAP());
        } else if (e == 0) {
            return 2;
        }
    }
    std::printf("result %u\npointer %u\n", e, data::POINTER(data::TAP()));
    data::close_all_files();
    return 0;
}
