// A limit on a step of a test that could wait for ever: on a lock another
// holder keeps, on a FIFO nobody writes to, on a file a station has marked
// as locked. When the step has not ended within its seconds, the test program
// says on standard error what it waited for and for how long, and ends at
// once with a failure, instead of hanging until ctest's timeout ends it
// without a word. The steps themselves take milliseconds; the limit is only
// ever reached by a fault.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vm::test {

class Deadline {
public:
    static constexpr int kSeconds = 15;
    // The exit status of a test program stopped by a deadline.
    static constexpr int kExitCode = 3;

    // what: what the step waits for, as the message names it.
    explicit Deadline(std::string what, int seconds = kSeconds);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    void watch();

    const std::string what_;
    const int seconds_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace vm::test
