// I/O errors while the program adds, changes and deletes a loan through the
// loan form. A hardware-like error goes to the critical-error prompt, which
// names the failing call as a read or a write on disk C: and offers Retry
// and Abort: Retry, once the fault has cleared, completes the operation and
// the program goes on in the loan table; Abort ends the run with exit code
// 255 through the end of the run, the files closed, one line in the dump
// file. A write that moves nothing halts with the code of the failing file
// and the dump. After any of these not one committed loan is lost.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bios_keys.h"
#include "program_faults.h"
#include "runtime/prompts.h"
#include "support/platform/call_log.h"
#include "support/platform/fault_files.h"

namespace vm::test::faults {
namespace {

using platform::FaultFileService;
using test::CallLog;

// Bound on the calls of one operation, against a loop that never ends.
constexpr uint64_t kMaxCalls = 400;

using ProgramIoFaultTest = ProgramFaultTest;

// An add, change or delete through the loan form, on fourteen loans L02 ...
// L28 (the add splits the root leaf). `keys` takes the program from the menu
// to the form with everything typed; the Enter after it performs the
// operation.
struct FormCase {
    Case c;
    void (*keys)(platform::ScriptedConsole&);
};
const FormCase kFormCases[] = {
    {{"add through the form", full_root_leaf, Op::kAdd, 0, {"L15", "NEW", ""}, 1, 1},
     [](platform::ScriptedConsole& s) {
         s.key(platform::bios::kEnter)
             .key(platform::bios::kIns)
             .type("L15")
             .key(platform::bios::kEnter)
             .type("NEW")
             .key(platform::bios::kEnter);
     }},
    {{"change of the comment through the form", full_root_leaf, Op::kPut, 1, {"L02", "T2", "late"}, 1, 0},
     [](platform::ScriptedConsole& s) {
         s.key(platform::bios::kEnter)
             .key(platform::bios::kEnter)
             .key(platform::bios::kEnter)
             .key(platform::bios::kEnter)
             .type("late");
     }},
    {{"delete through the form", full_root_leaf, Op::kDelete, 1, {}, 1, 0},
     [](platform::ScriptedConsole& s) { s.key(platform::bios::kEnter).key(platform::bios::kDel); }},
};

// The critical-error prompt's rows as the program shows them.
constexpr int kPromptWhatRow = runtime::critical_box::kWhatRow;
constexpr int kPromptTextCol = runtime::critical_box::kTextCol;
constexpr int kPromptActionRow = runtime::critical_box::kActionRow;

TEST_F(ProgramIoFaultTest, CriticalErrorPromptInTheProgramRetryCompletesAndAbortEndsTheRun) {
    int prompts = 0;
    for (const FormCase& fc : kFormCases) {
        const Case& c = fc.c;
        SCOPED_TRACE(c.name);
        ScratchDir base;
        const Loans before = build(c, base.path());
        const FileImages files = FileImages::of(base.path());
        const uint32_t cut = c.op == Op::kAdd ? static_cast<uint32_t>(before.size()) + 1 : c.record;
        const Loans done = loans_after(c, cut, before);

        for (const IoError& io : kIoErrors) {
            for (const char answer : {'R', 'A'}) {
                for (uint64_t k = 1; k < kMaxCalls; ++k) {
                    SCOPED_TRACE(std::string(io.name) + " at call " + std::to_string(k) + ", answer " + answer);
                    ScratchDir d;
                    files.put(d.path());
                    FaultFileService fs(quick);
                    CallLog log(fs);
                    RunScope scope;
                    bool fired = false;
                    size_t from = 0;
                    std::string what, retry, abort, ignore;
                    const int code = run_program(d.path(), log, [&](platform::ScriptedConsole& s) {
                        fc.keys(s);
                        s.then([&] {
                            from = log.calls.size();
                            fs.fail_at(k, FaultFileService::kAnyOp, io.err);
                        });
                        s.key(platform::bios::kEnter);
                        s.then([&] {
                            fired = fs.fired();
                            what = s.text(kPromptWhatRow, kPromptTextCol, 29);
                            retry = s.text(kPromptActionRow, runtime::critical_box::kRetryCol, 5);
                            abort = s.text(kPromptActionRow, runtime::critical_box::kAbortCol, 5);
                            ignore = s.text(kPromptActionRow, runtime::critical_box::kIgnoreCol, 6);
                        });
                        s.type(std::string(1, answer));
                    });
                    if (!fired) break;  // the operation and the table's refill are past
                    const size_t i = log.nth(FaultFileService::kAnyOp, k, from);
                    ASSERT_GT(i, 0u);
                    // The locks an edit takes beside readers are advisory:
                    // one that fails costs a reader its wait, and no one is
                    // asked about it.
                    if (log.calls[i - 1].op == FaultFileService::kLock) continue;
                    ++prompts;
                    EXPECT_EQ(what, asked_as_write(log.calls[i - 1].op) ? "Error on disk C: during write"
                                                                        : "Error on disk C: during read ");
                    EXPECT_EQ(retry, "Retry");
                    EXPECT_EQ(abort, "Abort");
                    EXPECT_EQ(ignore, "      ");  // a disk offers no Ignore
                    // Only an Abort leaves a word in the dump file: one line.
                    const std::vector<unsigned char> dump = file_exists(d.file("MIRVANE.DMP"))
                                                                ? read_file(d.file("MIRVANE.DMP"))
                                                                : std::vector<unsigned char>();
                    const std::string dump_text(dump.begin(), dump.end());
                    if (answer == 'R') {
                        EXPECT_FALSE(file_exists(d.file("MIRVANE.DMP")));
                    } else {
                        EXPECT_NE(dump_text.find(" ABORT: Error on disk C: during "), std::string::npos) << dump_text;
                        const char* cause = io.err == EIO ? ": input/output error" : ": no space left on device";
                        EXPECT_NE(dump_text.find(cause), std::string::npos) << dump_text;
                        EXPECT_EQ(std::count(dump_text.begin(), dump_text.end(), '\n'), 1) << dump_text;
                    }
                    if (answer == 'R') {
                        // The program went on and waits in the loan table.
                        EXPECT_EQ(code, kScriptEnded);
                        EXPECT_EQ(recover(d.path()), 0);
                        Loans after;
                        std::vector<uint32_t> order;
                        read_back(d.path(), after, order);
                        EXPECT_TRUE(after == done);
                        EXPECT_EQ(order, key_order_of(after));
                        expect_shape_change(c, base.path(), d.path());
                    } else {
                        // The end of the run: every key used, the files
                        // closed, the cursor left on row 25, exit code 255.
                        EXPECT_EQ(code, 255);
                        EXPECT_EQ(con.pending(), 0u);
                        EXPECT_FALSE(con.open_at_exit);
                        EXPECT_EQ(con.exit_cursor.row, 25);
                        EXPECT_EQ(con.exit_cursor.col, 1);
                        recover(d.path());
                        expect_recovered(c, cut, before, d.path());
                    }
                    if (HasFailure()) return;
                }
            }
        }
    }
    EXPECT_GT(prompts, 0);
    std::printf("[          ] %d critical-error prompts answered\n", prompts);
}

TEST_F(ProgramIoFaultTest, WriteOfNothingInTheProgramHaltsWithTheDumpAndExitCode255) {
    for (const FormCase& fc : kFormCases) {
        const Case& c = fc.c;
        SCOPED_TRACE(c.name);
        ScratchDir base;
        const Loans before = build(c, base.path());
        const FileImages files = FileImages::of(base.path());
        const uint32_t cut = c.op == Op::kAdd ? static_cast<uint32_t>(before.size()) + 1 : c.record;

        for (uint64_t k = 1; k < kMaxCalls; ++k) {
            SCOPED_TRACE("write " + std::to_string(k));
            ScratchDir d;
            files.put(d.path());
            FaultFileService fs(quick);
            CallLog log(fs);
            RunScope scope;
            size_t from = 0;
            const int code = run_program(d.path(), log, [&](platform::ScriptedConsole& s) {
                fc.keys(s);
                s.then([&] {
                    from = log.calls.size();
                    fs.short_at(k, FaultFileService::kWrite, 0);
                });
                s.key(platform::bios::kEnter);
                s.key(platform::bios::kEsc);  // confirms the halt at the end of the run
            });
            if (!fs.fired()) break;  // past the operation's last write
            const size_t i = log.nth(FaultFileService::kWrite, k, from);
            ASSERT_GT(i, 0u);
            EXPECT_EQ(code, 255);
            EXPECT_EQ(dump_code(d.path()), halt_code_for(log.calls[i - 1].file)) << log.calls[i - 1].file;
            recover(d.path());
            expect_recovered(c, cut, before, d.path());
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace vm::test::faults
