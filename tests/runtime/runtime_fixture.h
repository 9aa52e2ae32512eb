// The fixture of the runtime tests: a scripted console in a fresh folder,
// every layer at its start state, and helpers that run a piece of the
// program until the run ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/bios_keys.h"
#include "support/platform/scripted_console.h"
#include "support/platform/temp_dir.h"
#include "support/runtime/runtime_reset.h"

namespace vm::test {

// The scripted console, counting the calls that give the terminal back.
class CountingConsole : public platform::ScriptedConsole {
public:
    // A terminal that fails while being given back reports a hang-up, as
    // the terminal console does: the terminate handler runs from inside.
    void restore() override {
        ++restores;
        if (hang_up_on_restore && restores == 1 && terminate_handler() != nullptr) terminate_handler()();
    }
    // The note of the end of the run, and how often the terminal had been
    // given back when it was printed.
    void print_error(const std::string& text) override {
        ScriptedConsole::print_error(text);
        restores_at_note = restores;
    }
    int restores_at_note = -1;
    bool hang_up_on_restore = false;
    char current_drive() const override { return drive; }
    void set_current_drive(char d) override { drive = d; }
    int restores = 0;
    char drive = 'C';
};

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static constexpr int kScriptEnded = -1;
    static constexpr int kReturned = -2;
    // Runs fn; the exit code the run ended with, kScriptEnded when the script
    // ran out first, kReturned when fn came back.
    int run_to_exit(const std::function<void()>& fn);
    // Runs start-up with this command tail and the procedure.
    int run_program(const std::string& tail, void (*procedure)());

    // Installs what start-up installs for a failure: the halt handler, the
    // end of run on the terminate signal, and the break poll as the key
    // reader's idle routine.
    void install_halt();

    // Text of a row of the screen now.
    std::string row(int r, int col = 1, int len = platform::kCols) const { return con.text(r, col, len); }

    std::string dump_file() const;

    CountingConsole con;
    TempDir dir;
};

// A clock for the reports.
platform::DateTime at(int year, int month, int day, int hour, int minute);

// A screen full of a pattern, so that restoring can be checked cell by cell.
void fill_pattern();
bool pattern_intact();

}  // namespace vm::test
