// What lendo needs around the data layer: the loan files' folder as the
// current directory for the time of one command, and halts of the data layer
// turned into a clear message and exit code 2.
#pragma once

#include <cstdint>
#include <string>

namespace lendo {

// Exit codes of lendo.
constexpr int kExitSound = 0;
constexpr int kExitProblem = 1;   // check found a problem; import refused its input
constexpr int kExitUnusable = 2;  // the files or the folder cannot be used at all

class FolderSession {
public:
    explicit FolderSession(const std::string& dir);
    ~FolderSession();
    FolderSession(const FolderSession&) = delete;
    FolderSession& operator=(const FolderSession&) = delete;
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    bool ok_ = false;
    std::string old_;
    std::string error_;
};

// The text of an error code, with the code.
std::string error_message(uint16_t code);

// Installs the halt handler: a halt prints what failed on standard error and
// ends lendo with exit code 2.
void install_halt_handler();

}  // namespace lendo
