/*
 * Puts a scripted console and reset layers in place around a test, and turns the way a run ends
 * into a plain int. run_program passes start-up through run_to_exit, which catches the exceptions
 * that end a run; install_halt serves tests that skip start-up. The pattern functions reach the
 * screen through the installed console, so they work only between SetUp and TearDown.
 */
#include "runtime_fixture.h"

#include "platform/console.h"
#include "platform/failure.h"
#include "runtime/halt.h"
#include "runtime/prompts.h"
#include "runtime/runtime.h"
#include "runtime/startup.h"
#include "screen/keyboard.h"

namespace vm::test {

void RuntimeTest::SetUp() {
    platform::set_console(&con);
    reset_runtime_layers();
    con.set_directory(dir.path());
}

void RuntimeTest::TearDown() {
    // The layers are reset while the console is still installed; the pointer is cleared afterwards
    // because con is destroyed with the fixture.
    reset_runtime_layers();
    platform::set_console(nullptr);
}

// Other exceptions pass through to the test framework.
int RuntimeTest::run_to_exit(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const platform::ProgramExit& e) {
        return e.code;
    } catch (const platform::ScriptExhausted&) {
        return kScriptEnded;
    }
    return kReturned;
}

int RuntimeTest::run_program(const std::string& tail, void (*procedure)()) {
    return run_to_exit([&] { runtime::run(tail, procedure); });
}

void RuntimeTest::install_halt() {
    platform::set_halt_handler(runtime::halt_handler);
    con.set_terminate_handler([] { runtime::end_run(255); });
    screen::set_idle_routine(runtime::break_poll);
}

std::string RuntimeTest::dump_file() const {
    const std::vector<unsigned char> b = read_file(dir.file("MIRVANE.DMP"));
    return std::string(b.begin(), b.end());
}

platform::DateTime at(int year, int month, int day, int hour, int minute) {
    platform::DateTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    return t;
}

namespace {
// The cell depends only on its position, so no saved copy is needed for the check. Row 1, column 1
// gives 'A' + 8 = 'I' with attribute 3; attributes stay within 1 to 127.
platform::Cell pattern_cell(int r, int c) {
    return platform::Cell{static_cast<uint8_t>('A' + (r * 7 + c) % 26), static_cast<uint8_t>((r + c) % 0x7F + 1)};
}
}  // namespace

void fill_pattern() {
    for (int r = 1; r <= platform::kRows; ++r)
        for (int c = 1; c <= platform::kCols; ++c) platform::console().video().at(r, c) = pattern_cell(r, c);
}

bool pattern_intact() {
    for (int r = 1; r <= platform::kRows; ++r)
        for (int c = 1; c <= platform::kCols; ++c)
            if (!(platform::console().video().at(r, c) == pattern_cell(r, c))) return false;
    return true;
}

}  // namespace vm::test
