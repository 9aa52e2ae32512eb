// I/O errors in the middle of adding, changing and deleting a loan: EIO and
// ENOSPC at every call the operation makes, and short writes at every write.
// A hardware-like error goes to the critical-error prompt: Retry, once the
// fault has cleared, completes the operation with sound files; Abort ends
// the run with exit code 255 through the end of the run. Without the prompt,
// and for a write that moves nothing, the operation halts with the code of
// the failing file, 36 for the data file and 38 for the key file. Never a
// crash, and after any of these not one committed loan is lost.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/bios_keys.h"
#include "support/platform/fault_files.h"
#include "runtime/prompts.h"
#include "support/platform/call_log.h"
#include "tools/loan_faults.h"

namespace vm::test::faults {
namespace {

using platform::CriticalAnswer;
using platform::CriticalError;
using platform::FaultFileService;
using platform::Handle;
using test::CallLog;

// The halt expected when a call on `file` fails for good.
uint16_t halt_code_for(const std::string& file) { return file == "LENDO.DAT" ? 36 : 38; }

// The critical-error prompt of the data-level tests: counts its calls, notes
// whether the failing call was a write, and answers Retry.
int g_prompts = 0;
bool g_prompt_write = false;
CriticalAnswer retry_prompt(const CriticalError& e) {
    ++g_prompts;
    g_prompt_write = e.write;
    return CriticalAnswer::kRetry;
}

// Whether the critical-error prompt hears of a failed call of this kind as a
// write (else as a read).
bool asked_as_write(unsigned op) {
    return op == FaultFileService::kWrite || op == FaultFileService::kCommit || op == FaultFileService::kCreate;
}


// The errors injected, with the DOS error the halt then shows.
struct IoError {
    const char* name;
    int err;
    uint16_t dos;
};
const IoError kIoErrors[] = {
    {"EIO", EIO, platform::kDosGeneralFailure},
    {"ENOSPC", ENOSPC, platform::kDosDiskFull},
};

class IoFaultTest : public LoanFaultTest {
protected:
    void SetUp() override {
        LoanFaultTest::SetUp();
        g_prompts = 0;
        g_prompt_write = false;
    }

    // One case's files and their loans, and the operation run once without
    // a fault: the files it leaves and the record it adds, changes or deletes.
    struct Baseline {
        ScratchDir base;
        Loans before;
        FileImages files, done;
        uint32_t cut = 0;
        uint64_t writes = 0;
    };
    void baseline(const Case& c, Baseline& b) {
        b.before = build(c, b.base.path());
        b.files = FileImages::of(b.base.path());
        ScratchDir whole;
        b.files.put(whole.path());
        FaultFileService count(quick);
        RunScope scope;
        ASSERT_EQ(run_op(c, whole.path(), count, [&] { count.reset_counts(); }, b.cut), 0);
        b.writes = count.calls(FaultFileService::kWrite);
        data::reset_data_layer();
        b.done = FileImages::of(whole.path());
        expect_shape_change(c, b.base.path(), whole.path());
        ASSERT_GT(b.writes, 0u);
    }

    // One run of the operation on a fresh copy of the files with a fault
    // armed just before it. The log in front of the fault service tells what
    // each call of the operation was: call(k) is the one the fault counted k.
    struct FaultRun {
        explicit FaultRun(platform::FileService& inner, const FileImages& files) : fs(inner), log(fs) {
            files.put(d.path());
        }
        ScratchDir d;
        FaultFileService fs;
        CallLog log;
        RunScope scope;
        size_t from = 0;
        const CallLog::Call& call(uint64_t k, unsigned ops = FaultFileService::kAnyOp) const {
            static const CallLog::Call none{0, "none"};
            const size_t i = log.nth(ops, k, from);
            return i == 0 ? none : log.calls[i - 1];
        }
    };
    // Runs the case on r with arm(r.fs) setting up the fault; halts come out
    // as HaltSeen.
    template <typename Arm>
    uint16_t run_faulty(const Case& c, FaultRun& r, Arm arm, uint32_t& cut) {
        return run_op(c, r.d.path(), r.log, [&] {
            r.from = r.log.calls.size();
            arm(r.fs);
        }, cut);
    }
    // The same for a fault the operation must get over: a halt fails the test.
    template <typename Arm>
    uint16_t completes(const Case& c, FaultRun& r, Arm arm, uint32_t& cut) {
        try {
            return run_faulty(c, r, arm, cut);
        } catch (const HaltSeen& h) {
            ADD_FAILURE() << "halt " << h.code << " " << h.subject;
            return h.code;
        }
    }
};

// Bound on the calls of one operation, against a loop that never ends.
constexpr uint64_t kMaxCalls = 400;

TEST_F(IoFaultTest, ErrorAtEveryCallRetriedOnceClearedCompletesTheOperation) {
    platform::set_critical_handler(retry_prompt);
    for (const Case& c : kFaultCases) {
        if (!c.io) continue;
        SCOPED_TRACE(c.name);
        Baseline b;
        baseline(c, b);
        for (const IoError& io : kIoErrors) {
            for (uint64_t k = 1; k < kMaxCalls; ++k) {
                SCOPED_TRACE(std::string(io.name) + " at call " + std::to_string(k));
                FaultRun r(quick, b.files);
                g_prompts = 0;
                uint32_t cut = 0;
                ASSERT_EQ(completes(c, r, [&](FaultFileService& fs) { fs.fail_at(k, FaultFileService::kAnyOp, io.err); },
                                    cut),
                          0);
                const bool fired = r.fs.fired();
                data::reset_data_layer();
                EXPECT_EQ(cut, b.cut);
                EXPECT_TRUE(FileImages::of(r.d.path()) == b.done);
                if (!fired) break;  // past the operation's last call
                EXPECT_EQ(g_prompts, 1);
                EXPECT_EQ(g_prompt_write, asked_as_write(r.call(k).op)) << r.call(k).op;
                if (HasFailure()) return;
            }
        }
    }
}

TEST_F(IoFaultTest, ErrorAtEveryCallWithoutThePromptHaltsWithTheFailingFilesCode) {
    // As lendo and any run without the prompt installed: the DOS error goes
    // back to the record operation, which stops the program.
    platform::set_critical_handler(nullptr);
    int halts = 0, rebuilt = 0;
    for (const Case& c : kFaultCases) {
        if (!c.io) continue;
        SCOPED_TRACE(c.name);
        Baseline b;
        baseline(c, b);
        for (const IoError& io : kIoErrors) {
            for (uint64_t k = 1; k < kMaxCalls; ++k) {
                SCOPED_TRACE(std::string(io.name) + " at call " + std::to_string(k));
                FaultRun r(quick, b.files);
                uint32_t cut = 0;
                try {
                    run_faulty(c, r, [&](FaultFileService& fs) { fs.fail_at(k, FaultFileService::kAnyOp, io.err); }, cut);
                    const bool fired = r.fs.fired();
                    data::reset_data_layer();
                    if (!fired) break;  // past the operation's last call
                    ADD_FAILURE() << "the operation returned " << error_code() << " after a failed call";
                } catch (const HaltSeen& h) {
                    ++halts;
                    const std::string& file = r.call(k).file;
                    EXPECT_EQ(h.code, halt_code_for(file)) << h.subject;
                    EXPECT_NE(h.subject.find(file), std::string::npos) << h.subject << " is not " << file;
                    EXPECT_EQ(dos_error(), io.dos);
                }
                data::reset_data_layer();
                use(r.d.path(), &quick);
                EXPECT_EQ(data::OPEN(data::TAP()), 0);
                data::reset_data_layer();
                rebuilt += recover(r.d.path()) != 0;
                expect_recovered(c, b.cut, b.before, r.d.path());
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_GT(rebuilt, 0);
    EXPECT_LT(rebuilt, halts);
}

TEST_F(IoFaultTest, ShortWritesAreCompletedAndAWriteOfNothingHalts) {
    for (const Case& c : kFaultCases) {
        if (!c.io) continue;
        SCOPED_TRACE(c.name);
        Baseline b;
        baseline(c, b);
        for (uint64_t k = 1; k <= b.writes; ++k) {
            SCOPED_TRACE("write " + std::to_string(k));
            {
                // Three bytes go, then the rest with the next write.
                FaultRun r(quick, b.files);
                uint32_t cut = 0;
                EXPECT_EQ(completes(c, r, [&](FaultFileService& fs) { fs.short_at(k, FaultFileService::kWrite, 3); },
                                    cut),
                          0);
                EXPECT_TRUE(r.fs.fired());
                data::reset_data_layer();
                EXPECT_TRUE(FileImages::of(r.d.path()) == b.done);
            }
            {
                // Nothing goes and no reason is given: a write fault.
                FaultRun r(quick, b.files);
                uint32_t cut = 0;
                try {
                    run_faulty(c, r, [&](FaultFileService& fs) { fs.short_at(k, FaultFileService::kWrite, 0); }, cut);
                    ADD_FAILURE() << "the operation returned " << error_code() << " after a write of nothing";
                } catch (const HaltSeen& h) {
                    const std::string& file = r.call(k, FaultFileService::kWrite).file;
                    EXPECT_EQ(h.code, halt_code_for(file)) << h.subject << " " << file;
                    EXPECT_EQ(dos_error(), platform::kDosWriteFault);
                }
                data::reset_data_layer();
                recover(r.d.path());
                expect_recovered(c, b.cut, b.before, r.d.path());
            }
            if (HasFailure()) return;
        }
    }
}

// ------------------------------------------------------------ whole program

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
         s.key(bios::kEnter).key(bios::kIns).type("L15").key(bios::kEnter).type("NEW").key(bios::kEnter);
     }},
    {{"change of the comment through the form", full_root_leaf, Op::kPut, 1, {"L02", "T2", "late"}, 1, 0},
     [](platform::ScriptedConsole& s) {
         s.key(bios::kEnter).key(bios::kEnter).key(bios::kEnter).key(bios::kEnter).type("late");
     }},
    {{"delete through the form", full_root_leaf, Op::kDelete, 1, {}, 1, 0},
     [](platform::ScriptedConsole& s) { s.key(bios::kEnter).key(bios::kDel); }},
};

// The critical-error prompt's rows as the program shows them.
constexpr int kPromptWhatRow = runtime::critical_box::kWhatRow;
constexpr int kPromptTextCol = runtime::critical_box::kTextCol;
constexpr int kPromptActionRow = runtime::critical_box::kActionRow;

TEST_F(IoFaultTest, CriticalErrorPromptInTheProgramRetryCompletesAndAbortEndsTheRun) {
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
                        s.key(bios::kEnter);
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
                    ++prompts;
                    const size_t i = log.nth(FaultFileService::kAnyOp, k, from);
                    ASSERT_GT(i, 0u);
                    EXPECT_EQ(what, asked_as_write(log.calls[i - 1].op) ? "Error on disk C: during write"
                                                                        : "Error on disk C: during read ");
                    EXPECT_EQ(retry, "Retry");
                    EXPECT_EQ(abort, "Abort");
                    EXPECT_EQ(ignore, "      ");  // a disk offers no Ignore
                    // Only an Abort leaves a word in the dump file: one line.
                    const std::vector<unsigned char> dump =
                        file_exists(d.file("MIRVANE.DMP")) ? read_file(d.file("MIRVANE.DMP")) : std::vector<unsigned char>();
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

TEST_F(IoFaultTest, WriteOfNothingInTheProgramHaltsWithTheDumpAndExitCode255) {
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
                s.key(bios::kEnter);
                s.key(bios::kEsc);  // confirms the halt at the end of the run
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
