/*
 * Surrounds a command with what the data layer needs: a current directory that lasts as long as a
 * FolderSession, texts for error codes, and a handler that turns a halt into a C++ exception. The
 * handler only throws HaltedRun, so the printing and the exit code are left to whoever catches it.
 */
#include "runtime_guard.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "runtime/runtime.h"

namespace lendo {

FolderSession::FolderSession(const std::string& dir) {
    char buf[4096];
    // If the current directory cannot be read, old_ stays empty and the destructor leaves the
    // process in dir.
    if (::getcwd(buf, sizeof buf) != nullptr) old_ = buf;
    if (::chdir(dir.c_str()) != 0) {
        error_ = "cannot use the folder " + dir + ": " + std::strerror(errno);
        return;
    }
    ok_ = true;
}

FolderSession::~FolderSession() {
    if (ok_ && !old_.empty() && ::chdir(old_.c_str()) != 0) std::perror("lendo: chdir");
}

std::string error_message(uint16_t code) {
    std::string text = vm::runtime::error_text(code);
    if (text.empty()) text = "error";
    return text + " (code " + std::to_string(code) + ")";
}

std::string dos_error_message(uint16_t dos) {
    struct Extended {
        uint16_t dos;
        const char* text;
    };
    static constexpr Extended kExtended[] = {
        {vm::platform::kDosWriteProtect, "the disk is write-protected"},
        {vm::platform::kDosNotReady, "the drive is not ready"},
        {vm::platform::kDosSeekError, "seek error"},
        {vm::platform::kDosWriteFault, "write fault"},
        {vm::platform::kDosReadFault, "read fault"},
        {vm::platform::kDosGeneralFailure, "general failure (an input/output error)"},
        {vm::platform::kDosSharingViolation, "sharing violation"},
        {vm::platform::kDosDiskFull, "the disk is full"},
        {vm::platform::kDosFileExists, "the file exists"},
    };
    constexpr uint16_t kLastBasic = 18;
    // Codes up to 18 share the texts of error_message; higher ones are looked up in the table, and
    // one not listed is shown by number alone.
    if (dos <= kLastBasic) return error_message(dos);
    for (const Extended& e : kExtended)
        if (e.dos == dos) return std::string(e.text) + " (DOS error " + std::to_string(dos) + ")";
    return "DOS error " + std::to_string(dos);
}

namespace {

[[noreturn]] void halt_by_throwing(uint16_t code, std::string_view subject) {
    // The subject is copied because its view may point to storage that is gone once the stack
    // unwinds.
    throw HaltedRun{code, std::string(subject)};
}

}  // namespace

void install_halt_handler() { vm::set_halt_handler(halt_by_throwing); }

}  // namespace lendo
