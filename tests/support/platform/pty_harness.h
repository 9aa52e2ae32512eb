// Runs a piece of code in a child process whose controlling terminal is a
// pseudo-terminal, so the real terminal console can be tested: the test
// reads what the child sends to the terminal and types keys into it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>

namespace vm::platform::testing {

class PtyChild {
public:
    // Starts body() in a child on a new terminal of rows x cols; the child
    // ends with body's return value as its exit code.
    PtyChild(const std::function<int()>& body, int rows = 25, int cols = 80);
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    bool started() const { return pid_ > 0; }
    // Everything the child sent to the terminal so far.
    const std::string& output() const { return output_; }
    // Reads until the output holds `needle` after position `from`; false
    // when the child ends or a generous safety limit passes first.
    bool wait_for(const std::string& needle, size_t from = 0);
    // Reads until pred(output) holds; false as for wait_for.
    bool wait_until(const std::function<bool(const std::string&)>& pred);
    void type(const std::string& bytes);
    void resize(int rows, int cols);
    void signal(int sig);
    // Reads until the child ends; its wait status.
    int wait_exit();
    // The terminal's settings as the child left them, and as they were
    // before it started.
    termios modes() const;
    const termios& initial_modes() const { return initial_; }

private:
    void read_some(int timeout_ms);
    void drain();

    int master_ = -1;
    int slave_ = -1;  // kept open so the modes can be read after the child ends
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string output_;
    termios initial_{};
};

}  // namespace vm::platform::testing
