// Loan files held by someone else. Another program that has them open (the
// lock on the data file is held) ends the run: the end of the run gives the
// terminal back and says which file, in which folder, and which process has
// it. Another station's lock bit in the data file's header makes OPEN wait;
// while it waits a message box says why and that Ctrl-C stops the wait.
#pragma once

#include <string>
#include <string_view>

namespace vm::runtime {

namespace lock_box {
constexpr int kRow = 10, kHeight = 6;  // rows 10-15, text on 12 and 13
constexpr int kFirstTextRow = 12;
constexpr int kMargin = 3;  // blanks on each side of the longest text
}  // namespace lock_box

constexpr const char* kLockedSuffix = " is locked by another station";
constexpr const char* kLockWaitHint = "Waiting for it; Ctrl-C stops the wait";

// The handler installed with the data layer's in-use report: never returns.
[[noreturn]] void in_use_handler(std::string_view path, long holder_pid);

// The lock-wait notice installed with the data layer: waiting true puts the
// message box up (and shows it at once), false takes it away again.
void lock_wait_notice(const std::string& path, bool waiting);
bool lock_wait_notice_up();

}  // namespace vm::runtime
