// I/O errors in the middle of adding, changing and deleting a loan: EIO and
// ENOSPC at every call the operation makes, and short writes at every write.
// A hardware-like error goes to the critical-error handler: Retry, once the
// fault has cleared, completes the operation with sound files. Without a
// handler, and for a write that moves nothing, the operation halts with the
// code of the failing file, 36 for the data file and the journal and 38 for
// the key file; the locks an edit takes beside readers are advisory, and a
// failed one changes nothing. Never a crash, and after any of these not one
// committed loan is lost and the files are sound without a repair, as lendo
// check finds. (The program's own prompt, and its Abort,
// on the same faults: tests/app/program_fault_test.cpp.)
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/bios_keys.h"
#include "support/platform/fault_files.h"
#include "support/platform/call_log.h"
#include "support/tools/loan_faults.h"

namespace vm::test::faults {
namespace {

using platform::CriticalAnswer;
using platform::CriticalError;
using platform::FaultFileService;
using platform::Handle;
using test::CallLog;

// The critical-error prompt of the data-level tests: counts its calls, notes
// whether the failing call was a write, and answers Retry.
int g_prompts = 0;
bool g_prompt_write = false;
CriticalAnswer retry_prompt(const CriticalError& e) {
    ++g_prompts;
    g_prompt_write = e.write;
    return CriticalAnswer::kRetry;
}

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
        ASSERT_EQ(run_op(
                      c, whole.path(), count, [&] { count.reset_counts(); }, b.cut),
                  0);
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
        return run_op(
            c, r.d.path(), r.log,
            [&] {
                r.from = r.log.calls.size();
                arm(r.fs);
            },
            cut);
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
                ASSERT_EQ(
                    completes(
                        c, r, [&](FaultFileService& fs) { fs.fail_at(k, FaultFileService::kAnyOp, io.err); }, cut),
                    0);
                const bool fired = r.fs.fired();
                data::reset_data_layer();
                EXPECT_EQ(cut, b.cut);
                EXPECT_TRUE(FileImages::of(r.d.path()) == b.done);
                if (!fired) break;  // past the operation's last call
                if (r.call(k).op == FaultFileService::kLock) continue;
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
                    run_faulty(
                        c, r, [&](FaultFileService& fs) { fs.fail_at(k, FaultFileService::kAnyOp, io.err); }, cut);
                    const bool fired = r.fs.fired();
                    data::reset_data_layer();
                    if (!fired) break;  // past the operation's last call
                    if (r.call(k).op != FaultFileService::kLock)
                        ADD_FAILURE() << "the operation returned " << platform::error_code() << " after a failed call";
                } catch (const HaltSeen& h) {
                    ++halts;
                    const std::string& file = r.call(k).file;
                    EXPECT_EQ(h.code, halt_code_for(file)) << h.subject;
                    EXPECT_NE(h.subject.find(file), std::string::npos) << h.subject << " is not " << file;
                    EXPECT_EQ(platform::dos_error(), io.dos);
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
    // Whatever the halt broke off, the next open finds every committed
    // edit and sound files.
    EXPECT_GT(halts, 0);
    EXPECT_EQ(rebuilt, 0);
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
                EXPECT_EQ(completes(
                              c, r, [&](FaultFileService& fs) { fs.short_at(k, FaultFileService::kWrite, 3); }, cut),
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
                    run_faulty(
                        c, r, [&](FaultFileService& fs) { fs.short_at(k, FaultFileService::kWrite, 0); }, cut);
                    ADD_FAILURE() << "the operation returned " << platform::error_code() << " after a write of nothing";
                } catch (const HaltSeen& h) {
                    const std::string& file = r.call(k, FaultFileService::kWrite).file;
                    EXPECT_EQ(h.code, halt_code_for(file)) << h.subject << " " << file;
                    EXPECT_EQ(platform::dos_error(), platform::kDosWriteFault);
                }
                data::reset_data_layer();
                recover(r.d.path());
                expect_recovered(c, b.cut, b.before, r.d.path());
            }
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace vm::test::faults
