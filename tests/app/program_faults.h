// The fault tests of the loan files (support/tools/loan_faults.h) with the
// whole program run on the files: start-up, VOLMARIS and the end of the run
// on a script, every layer back in its start state around each test.
#pragma once

#include <functional>
#include <string>

#include "app/procedures.h"
#include "runtime/startup.h"
#include "screen/help_viewer.h"
#include "support/app/program_harness.h"
#include "support/platform/scripted_console.h"
#include "support/tools/loan_faults.h"

namespace vm::test::faults {

class ProgramFaultTest : public LoanFaultTest {
protected:
    void SetUp() override {
        reset_all_layers();
        LoanFaultTest::SetUp();
    }
    void TearDown() override {
        LoanFaultTest::TearDown();
        reset_all_layers();
    }

    // Runs start-up, VOLMARIS and the end of the run on the folder with the
    // script `keys` put on the console and the file service fs. Returns the
    // exit code, or kScriptEnded when the script ran out.
    static constexpr int kScriptEnded = -1;
    int run_program(const std::string& folder, platform::FileService& fs,
                    const std::function<void(platform::ScriptedConsole&)>& keys) {
        reset_all_layers();
        screen::install_help();
        con.set_directory(folder);
        con.clear_script();
        keys(con);
        platform::set_files(&fs);
        int code = kScriptEnded;
        try {
            runtime::run("", app::VOLMARIS);
        } catch (const platform::ProgramExit& e) {
            code = e.code;
        } catch (const platform::ScriptExhausted&) {
        }
        // The files the run left open are closed without the prompt: a fault
        // still armed must not ask for keys the script no longer has.
        platform::set_critical_handler(nullptr);
        reset_all_layers();
        use(folder, &quick);
        return code;
    }
};

}  // namespace vm::test::faults
