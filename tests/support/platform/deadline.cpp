/*
 * Runs a watcher thread beside the guarded step: the destructor sets done_ under the mutex and
 * joins it, and if the wait runs out first the watcher ends the whole process.
 */
#include "support/platform/deadline.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vm::test {

Deadline::Deadline(std::string what, int seconds)
    : what_(std::move(what)), seconds_(seconds), watcher_([this] { watch(); }) {}

Deadline::~Deadline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    ended_.notify_one();
    watcher_.join();
}

void Deadline::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_.wait_for(lock, std::chrono::seconds(seconds_), [this] { return done_; })) return;
    std::fprintf(stderr, "\nDEADLINE: the test waited %d s for %s, which should take a moment; it is stopped\n",
                 seconds_, what_.c_str());
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers, which might wait on the stuck step.
    std::_Exit(kExitCode);
}

}  // namespace vm::test
