/*
 * Runs the whole program inside a test and reads the outcome back from the console's final picture
 * and from the loan file. SetUp enters the temporary folder and installs the console before it
 * resets the layers and installs the help; a test may then build loans, run the script and look at
 * the table. The loan helpers use the same global loan file and record area as the program, so
 * they belong before or after a run, not within one.
 */
#include "support/app/program_harness.h"

#include <unistd.h>

#include <cstdio>

#include "app/procedures.h"
#include "app/state.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "runtime/startup.h"
#include "screen/help_viewer.h"
#include "support/runtime/runtime_reset.h"

namespace vm::test {

void reset_all_layers() {
    app::reset_state();
    reset_runtime_layers();
}

void ProgramTest::SetUp() {
    char buf[4096];
    // With "/" as the fallback, TearDown has a folder to go back to even when getcwd fails.
    old_cwd_ = ::getcwd(buf, sizeof buf) != nullptr ? buf : "/";
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    platform::set_console(&con);
    reset_all_layers();
    screen::install_help();
}

void ProgramTest::TearDown() {
    reset_all_layers();
    platform::set_console(nullptr);
    if (::chdir(old_cwd_.c_str()) != 0) std::perror("chdir");
}

int ProgramTest::run_program(const std::string& tail) {
    try {
        runtime::run(tail, app::VOLMARIS);
    } catch (const platform::ProgramExit& e) {
        return e.code;
    } catch (const platform::ScriptExhausted&) {
        return kScriptEnded;
    }
}

void ProgramTest::make_loans(const std::vector<std::string>& borrowers) {
    platform::PosixFileService quick;
    quick.set_commits(false);
    platform::set_files(&quick);
    data::OPEN(data::TAP());
    // Only a missing file is created, so a second call adds to the loans already there, with tapes
    // starting again at "T1".
    if (platform::error_code() == platform::kDosFileNotFound) data::CREATE(data::TAP());
    ASSERT_EQ(platform::error_code(), 0);
    int n = 0;
    for (const std::string& b : borrowers) {
        data::LoanRecord& r = data::RECORD();
        data::set_field(r.borrow, sizeof r.borrow, b);
        std::string tape = "T";  // built in place: "T" + std::to_string upsets GCC's overlap warning at -O2
        tape += std::to_string(++n);
        data::set_field(r.tape, sizeof r.tape, tape);
        data::set_field(r.comment, sizeof r.comment, "");
        ASSERT_EQ(data::ADD(data::TAP()), 0);
    }
    data::CLOSE(data::TAP());
    data::BLANKRECORD(data::TAP());
    platform::set_files(nullptr);
}

void ProgramTest::make_numbered_loans(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) {
        char name[16];
        // Two digits keep the names in number order as text up to 99 ("LOAN 09" before "LOAN 10");
        // "LOAN 100" would sort before "LOAN 11".
        std::snprintf(name, sizeof name, "LOAN %02d", i);
        names.push_back(name);
    }
    make_loans(names);
}

std::vector<std::string> ProgramTest::table_borrowers() const {
    std::vector<std::string> rows;
    for (int k = 1; k <= 16; ++k) {
        // Row k = 1 is screen row 7 and k = 16 is row 22; a blank row stays in the result as an
        // empty string.
        std::string s = con.final_text(kTableTop + k - 1, kBorrowCol, 30);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        rows.push_back(s);
    }
    return rows;
}

int ProgramTest::bar_row() const {
    for (int k = 1; k <= 16; ++k) {
        // The table's left column alone decides, and the topmost match wins.
        if (con.final_attr(kTableTop + k - 1, kTableLeft) == kBarAttr) return k;
    }
    return 0;
}

int ProgramTest::audible_beeps() const {
    int n = 0;
    for (const auto& b : con.beeps()) n += b.audible ? 1 : 0;
    return n;
}

uint32_t ProgramTest::loans_in_file() {
    data::OPEN(data::TAP());
    const uint32_t n = data::COUNT(data::TAP());
    data::CLOSE(data::TAP());
    return n;
}

}  // namespace vm::test
