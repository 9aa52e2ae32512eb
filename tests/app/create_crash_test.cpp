// The first CREATE of the loan files stopped at every step, by a crash or
// a power cut, and the program started on what the disk then holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/bios_keys.h"
#include "program_faults.h"
#include "support/platform/crash_sweep.h"
#include "support/platform/fault_files.h"

namespace vm::test::faults {
namespace {

using platform::FaultFileService;

// Bound on the calls of one operation, against a loop that never ends.
constexpr uint64_t kMaxCalls = 400;
// Power-cut states are all subsets of the unsynced writes, of which a first
// CREATE leaves at most this many.
constexpr size_t kAllSubsetsUpTo = 8;

// The first run creates the files. Stopped at any write, commit, rename or
// folder commit of that CREATE, by a crash or a power cut (any subset of the
// unsynced writes, the folder's changes up to any one of them), it leaves
// either no LENDO.DAT, and the next start creates both files, or both files
// whole. The program starts on every such folder without a halt.
using CreateCrashTest = ProgramFaultTest;

TEST_F(CreateCrashTest, FirstCreateStoppedAnywhereLeavesNoDataFileOrBothWhole) {
    uint64_t changes = 0;
    {
        ScratchDir d;
        FaultFileService count(quick);
        RunScope scope;
        use(d.path(), &count);
        ASSERT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
        count.reset_counts();
        ASSERT_EQ(data::CREATE(data::TAP()), 0);
        changes = count.calls(FaultFileService::kChanges);
        ASSERT_GE(count.calls(FaultFileService::kRename), 2u);
    }
    std::map<std::string, int> outcomes;  // what OPEN found -> states
    auto check_state = [&](const std::string& folder, bool start_program) {
        use(folder, &quick);
        const uint16_t open = data::OPEN(data::TAP());
        data::reset_data_layer();
        ASSERT_TRUE(open == 0 || open == platform::kDosFileNotFound) << "OPEN gives " << open;
        ++outcomes[open == 0 ? "both files whole" : "no data file"];
        if (open == 0) {
            const data::IntegrityReport r = data::check_folder(folder);
            EXPECT_TRUE(r.ok()) << r.summary();
            EXPECT_EQ(r.live_count, 0u);
        }
        if (start_program) {
            // The program starts, creates what is missing, and shows the
            // table (empty: straight into the add form; Esc, Esc, Esc out).
            const int start = run_program(folder, quick, [](platform::ScriptedConsole& s) {
                s.key(platform::bios::kEnter)
                    .key(platform::bios::kEsc)
                    .key(platform::bios::kEsc)
                    .key(platform::bios::kEsc);
            });
            EXPECT_EQ(dump_code(folder), 0) << "the start halted";
            EXPECT_NE(start, 255);
        } else if (open != 0) {
            use(folder, &quick);
            ASSERT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
            ASSERT_EQ(data::CREATE(data::TAP()), 0);
            data::reset_data_layer();
        }
        // Created now, with nothing left under the names it was made under,
        // and used.
        EXPECT_FALSE(file_exists(folder + "/LENDO.DAT.new"));
        EXPECT_FALSE(file_exists(folder + "/LENDO.K01.new"));
        use(folder, &quick);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        set_record(Loan{"FIRST", "T1", ""});
        EXPECT_EQ(data::ADD(data::TAP()), 0);
        data::reset_data_layer();
        const data::IntegrityReport r = data::check_folder(folder);
        EXPECT_TRUE(r.ok()) << r.summary();
        EXPECT_EQ(r.live_count, 1u);
    };
    int states = 0;
    for_each_stop(changes, kMaxCalls - 1, [&](uint64_t k, const std::string& stop) {
        SCOPED_TRACE(stop + " of the first CREATE");
        ScratchDir d;
        FaultFileService fs(quick);
        fs.set_power_loss(true);
        {
            RunScope scope;
            use(d.path(), &fs);
            EXPECT_EQ(data::OPEN(data::TAP()), platform::kDosFileNotFound);
            fs.crash_at(k, FaultFileService::kChanges);
            try {
                const uint16_t e = data::CREATE(data::TAP());
                // CREATE ends with OPEN, which reads back what never reached
                // the disk.
                EXPECT_TRUE(e == 0 || fs.crashed()) << e;
            } catch (const HaltSeen& h) {
                EXPECT_TRUE(fs.crashed()) << "halt " << h.code << " " << h.subject;
            }
        }
        // The folder as the disk holds it: only what the fault service
        // noted. A crash of the program is followed by a start of it.
        StateChoice choice;
        choice.every_subset_up_to = kAllSubsetsUpTo;
        choice.folder_prefixes = true;
        choice.before_each = [&] {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(d.path(), ec))
                std::filesystem::remove(e.path(), ec);
        };
        const Sweep swept = for_each_disk_state(fs, choice, [&](const DiskState& state) {
            SCOPED_TRACE(state.what);
            check_state(d.path(), state.kind == DiskState::kCrash);
            ++states;
            return !HasFailure();
        });
        EXPECT_NE(swept, Sweep::kTooMany) << fs.unsynced().size() << " unsynced writes";
        return !HasFailure();
    });
    std::string seen;
    for (const auto& [what, n] : outcomes) seen += " " + what + ": " + std::to_string(n) + ";";
    std::printf("[          ] %d states of a first CREATE stopped:%s\n", states, seen.c_str());
}

}  // namespace
}  // namespace vm::test::faults
