// Power cuts in the middle of adding, changing and deleting a loan. The file
// service stops after its k-th call (every later write, truncation and commit
// is dropped, reads still see the disk), for every k from 1 until the
// operation has made all its calls, commits included. The folder is then used
// again as after the cut: the program starts on it, lendo check describes
// the damage, lendo rebuild makes the files sound, and every loan committed
// before the cut is there, unchanged; the loan of the cut operation is in its
// old or its new state, never a third.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>

#include "platform/bios_keys.h"
#include "platform/fault_files.h"
#include "tools/loan_faults.h"

namespace vm::test::faults {
namespace {

using platform::FaultFileService;

const Case kCases[] = {
    {"add into one leaf", one_leaf, Op::kAdd, 0, {"Borrower 2a", "NEW", "added"}, 1, 0},
    {"add splits the full root leaf", full_root_leaf, Op::kAdd, 0, {"L15", "NEW", ""}, 1, 1},
    {"add past the end of a full leaf", full_root_leaf, Op::kAdd, 0, {"Z", "NEW", ""}, 1, 1},
    {"add at depth 3", depth_three, Op::kAdd, 0, {"B5005", "NEW", "x"}, 3, 0},
    {"add reuses the free chain's head", free_chain, Op::kAdd, 0, {"F00", "NEW", "reused"}, 1, 0},
    {"add of a blank borrower reuses a slot", free_chain, Op::kAdd, 0, {"", "NOKEY", ""}, 1, 0},
    {"change moves the borrower in one leaf", one_leaf, Op::kPut, 2, {"Aaron", "T1", "moved"}, 1, 0},
    {"change of tape and comment only", one_leaf, Op::kPut, 4, {"Borrower 4", "T9", "only the comment"}, 1, 0},
    {"change moves the entry into a split", three_full_leaves, Op::kPut, 1, {"M40X", "T1", ""}, 2, 1},
    {"change moves the entry to the front at depth 3", depth_three, Op::kPut, 10, {"A FIRST", "T9", ""}, 3, 0},
    {"change beside the free chain", free_chain, Op::kPut, 12, {"F99", "T12", "c"}, 1, 0},
    {"delete from one leaf", one_leaf, Op::kDelete, 3, {}, 1, 0},
    {"delete empties a leaf and the root collapses", lone_last_entry, Op::kDelete, 15, {}, 2, -1},
    {"delete at depth 3", depth_three, Op::kDelete, 100, {}, 3, 0},
    {"delete of the last live record", free_chain, Op::kDelete, 20, {}, 1, 0},
    {"delete of the first live record", free_chain, Op::kDelete, 1, {}, 1, 0},
};

using CrashTest = LoanFaultTest;

// Bound on the calls of one operation, against a loop that never ends.
constexpr uint64_t kMaxCalls = 400;

TEST_F(CrashTest, PowerCutAtEveryCallOfAnAddChangeOrDeleteLosesNoCommittedLoan) {
    int cuts = 0, damaged = 0, halted_starts = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDir base;
        const Loans before = build(c, base.path());
        const FileImages base_files = FileImages::of(base.path());

        // The operation once without a cut: how many of its calls are
        // writes, and the files it leaves.
        ScratchDir whole;
        base_files.put(whole.path());
        FaultFileService counter(quick);
        RunScope counter_scope;
        uint32_t cut = 0;
        ASSERT_EQ(run_op(c, whole.path(), counter, [&] { counter.reset_counts(); }, cut), 0);
        const uint64_t writes = counter.calls(FaultFileService::kWrite);
        ASSERT_GT(writes, 0u);
        ASSERT_GT(counter.calls(FaultFileService::kCommit), 0u);
        data::reset_data_layer();
        const FileImages done_files = FileImages::of(whole.path());
        expect_shape_change(c, base.path(), whole.path());

        // k runs on until the cut comes after the operation's last call:
        // that last run is the operation whole.
        bool whole_run = false;
        for (uint64_t k = 1; !whole_run && k < kMaxCalls; ++k) {
            SCOPED_TRACE("power cut at call " + std::to_string(k));
            ScratchDir d;
            base_files.put(d.path());
            FaultFileService power(quick);
            RunScope power_scope;
            uint32_t n = 0;
            try {
                EXPECT_EQ(run_op(c, d.path(), power, [&] { power.crash_at(k); }, n), 0);
                EXPECT_EQ(n, cut);
            } catch (const HaltSeen& h) {
                // After the cut the operation may read back a node that never
                // reached the disk and stop; before it, never.
                EXPECT_TRUE(power.crashed()) << "halt " << h.code << " " << h.subject;
                EXPECT_TRUE(walking_halt(h.code)) << h.code;
            }
            whole_run = !power.fired();
            const uint64_t through = power.changes();  // writes and commits that reached the disk
            data::reset_data_layer();
            ++cuts;

            // The program starts on the files as the cut left them and shows
            // the loan table (Esc then leaves it for the menu), or halts
            // reading them with the data layer's own code (Esc confirms the
            // halt and the run ends with 255).
            const int start = run_program(d.path(), quick, [](platform::ScriptedConsole& s) {
                s.key(bios::kEnter).key(bios::kEsc);
            });
            const int halt = dump_code(d.path());
            EXPECT_EQ(start, halt == 0 ? kScriptEnded : 255);
            EXPECT_TRUE(halt == 0 || walking_halt(halt)) << "halt " << halt;
            halted_starts += halt != 0;
            std::remove(d.file("MIRVANE.DMP").c_str());
            use(d.path(), &quick);
            EXPECT_EQ(data::OPEN(data::TAP()), 0);
            data::reset_data_layer();

            // Nothing written: the files as before. Everything written: as
            // after the whole operation. Both sound.
            if (whole_run) {
                EXPECT_EQ(through, writes + counter.calls(FaultFileService::kCommit));
            }
            if (through == 0) {
                EXPECT_TRUE(FileImages::of(d.path()) == base_files);
            } else if (through >= writes) {
                EXPECT_TRUE(FileImages::of(d.path()) == done_files);
            }
            const int check = recover(d.path());
            if (through == 0 || through >= writes) {
                EXPECT_EQ(check, 0);
            }
            damaged += check != 0;
            expect_recovered(c, cut, before, d.path());
            if (::testing::Test::HasFailure()) return;  // one cut's report is enough
        }
    }
    // Some cuts left damage that needed a rebuild, some left sound files.
    EXPECT_GT(cuts, static_cast<int>(std::size(kCases)) * 8);
    EXPECT_GT(damaged, 0);
    EXPECT_LT(damaged, cuts);
    std::printf("[          ] %d power cuts, %d needed a rebuild, %d program starts halted\n", cuts, damaged,
                halted_starts);
}

// The first run creates the files. A cut at any call of CREATE leaves files
// that OPEN takes or refuses with its own code (2 nothing there, 53 a data
// file without its header, 38 a key file without its header, 46 no key file),
// that lendo check can name, and that the program never crashes on.
TEST_F(CrashTest, PowerCutDuringTheFirstCreateLeavesFilesOpenRefusesByName) {
    std::map<int, int> open_codes;  // OPEN's code after the cut -> cuts
    bool whole_run = false;
    for (uint64_t k = 1; !whole_run && k < kMaxCalls; ++k) {
        SCOPED_TRACE("power cut at call " + std::to_string(k) + " of the first CREATE");
        ScratchDir d;
        {
            FaultFileService power(quick);
            RunScope scope;
            use(d.path(), &power);
            ASSERT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
            power.crash_at(k);
            try {
                const uint16_t e = data::CREATE(data::TAP());
                // CREATE ends with OPEN, which reads back what never reached
                // the disk.
                EXPECT_TRUE(e == 0 || power.crashed()) << e;
            } catch (const HaltSeen& h) {
                EXPECT_TRUE(power.crashed()) << "halt " << h.code << " " << h.subject;
            }
            whole_run = !power.fired();
        }
        use(d.path(), &quick);
        const uint16_t open = data::OPEN(data::TAP());
        data::reset_data_layer();
        ++open_codes[open];
        EXPECT_TRUE(open == 0 || open == 2 || open == 38 || open == 46 || open == 53) << open;
        if (whole_run) {
            EXPECT_EQ(open, 0);
        }

        // The program starts: it shows the menu, and the table either comes
        // up empty or the implicit open of the files halts (1024).
        const int start = run_program(d.path(), quick, [](platform::ScriptedConsole& s) {
            s.key(bios::kEnter).key(bios::kEsc).key(bios::kEsc);
        });
        const int halt = dump_code(d.path());
        EXPECT_TRUE(start == 0 || start == kScriptEnded || (start == 255 && halt != 0)) << start;
        EXPECT_TRUE(halt == 0 || halt == 1024 || walking_halt(halt)) << halt;
        std::remove(d.file("MIRVANE.DMP").c_str());

        // lendo check names what it finds; whatever data file the cut left,
        // lendo rebuild makes the files sound, and they hold no loan (a data
        // file cut short before its header was written is created anew).
        const Lendo check = lendo("check", d.path());
        EXPECT_TRUE(check.code == 0 || check.code == 1 || check.code == 2) << check.out;
        if (open == 0) {
            EXPECT_EQ(check.code, 0) << check.out;
        }
        if (check.code != 0 && open != platform::kDosFileNotFound) {
            EXPECT_EQ(lendo("rebuild", d.path()).code, 0);
            EXPECT_EQ(lendo("check", d.path()).code, 0);
            use(d.path(), &quick);
            ASSERT_EQ(data::OPEN(data::TAP()), 0);
            EXPECT_EQ(data::COUNT(data::TAP()), 0u);
            data::reset_data_layer();
        }
        if (HasFailure()) return;
    }
    EXPECT_TRUE(whole_run);
    std::string seen;
    for (const auto& [code, n] : open_codes) {
        char b[32];
        std::snprintf(b, sizeof b, " %d:%d", code, n);
        seen += b;
    }
    std::printf("[          ] OPEN after a cut in CREATE (code:cuts):%s\n", seen.c_str());
}

}  // namespace
}  // namespace vm::test::faults
