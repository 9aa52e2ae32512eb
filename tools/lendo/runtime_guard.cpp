#include "runtime_guard.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/record_ops.h"
#include "platform/failure.h"
#include "runtime/runtime.h"

namespace lendo {

FolderSession::FolderSession(const std::string& dir) {
    char buf[4096];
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

namespace {

void halt_to_stderr(uint16_t code, std::string_view subject) {
    std::fprintf(stderr, "lendo: the loan files cannot be read: %s", error_message(code).c_str());
    if (!subject.empty()) std::fprintf(stderr, ": %.*s", static_cast<int>(subject.size()), subject.data());
    std::fputc('\n', stderr);
    std::fflush(stdout);
    std::_Exit(kExitUnusable);
}

}  // namespace

void install_halt_handler() { vm::set_halt_handler(halt_to_stderr); }

}  // namespace lendo
