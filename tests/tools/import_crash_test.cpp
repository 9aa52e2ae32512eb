// lendo import killed at every step: at each write, create and commit of a
// file, and at each folder step of the switch (folders made and removed,
// names moved and removed, folders committed), all of them calls of the
// file service. From the step of the kill on nothing more reaches the disk. The next start then finds the
// old loans or all the new ones, sound, and no staging folder left.
#include <cstdio>

#include "lendo_fixture.h"
#include "support/platform/crash_sweep.h"
#include "support/platform/fault_files.h"

namespace lendo::test {
namespace {

using vm::platform::FaultFileService;
using vm::test::for_each_stop;

std::string named(const char* prefix, int n) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%d", prefix, n);
    return b;
}

// The steps that change something: writes, creates and commits of files,
// and the folder steps of the switch.
constexpr unsigned kChanging = FaultFileService::kChanges;
constexpr unsigned kFolderSteps = FaultFileService::kMakeFolder | FaultFileService::kRemoveFolder |
                                  FaultFileService::kRemove | FaultFileService::kRename | FaultFileService::kFolder;
constexpr uint64_t kMaxSteps = 2000;

class ImportCrashTest : public LendoFixture {
protected:
    // Runs the import in folder with the power cut at changing step k (0:
    // never); returns whether the cut came before the import's end.
    bool import_with_cut(const std::string& folder, const std::string& csv, uint64_t k) {
        FaultFileService power(quick);
        if (k != 0) power.crash_at(k, kChanging);
        vm::platform::set_files(&power);
        const Result r = lendo({"import", csv, folder});
        vm::platform::set_files(nullptr);
        vm::data::reset_data_layer();
        last_steps = power.calls(kChanging);
        last_folder_steps = power.calls(kFolderSteps);
        const bool cut = power.fired();
        if (!cut) {
            EXPECT_EQ(r.code, 0) << r.err;
        }
        return cut;
    }

    uint64_t last_steps = 0, last_folder_steps = 0;
};

TEST_F(ImportCrashTest, AKillAtAnyStepLeavesTheOldLoansOrAllTheNewOnes) {
    struct Case {
        const char* name;
        std::vector<Loan> before;  // empty: no loan files at all
    };
    std::vector<Loan> many;
    for (int i = 0; i < 40; ++i) many.push_back({named("B", i * 7 % 40), named("T", i), ""});
    const Case cases[] = {
        {"into a folder without loan files", {}},
        {"into forty loans", many},
    };
    std::string csv = "borrower,tape,comment\n";
    for (int i = 0; i < 20; ++i) csv += named("N", i * 3 % 20) + "," + named("NEW", i) + ",x\n";
    const std::string csv_path = write("in.csv", csv);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The import whole, once: its loans and how many steps it takes.
        vm::test::TempDir whole;
        if (!c.before.empty()) add_loans(whole.path(), c.before);
        const std::vector<Loan> old_loans = loans_in(whole.path());
        ASSERT_FALSE(import_with_cut(whole.path(), csv_path, 0));
        const std::vector<Loan> new_loans = loans_in(whole.path());
        ASSERT_EQ(new_loans.size(), old_loans.size() + 20);
        const uint64_t end = last_steps;
        ASSERT_GT(last_folder_steps, 4u);

        int cuts = 0, old_seen = 0, new_seen = 0;
        // A kill at every step of the import, one after the other.
        for_each_stop(end, kMaxSteps - 1, [&](uint64_t n, const std::string& stop) {
            SCOPED_TRACE("killed: " + stop);
            vm::test::TempDir d;
            if (!c.before.empty()) add_loans(d.path(), c.before);
            const bool cut = import_with_cut(d.path(), csv_path, n);
            EXPECT_EQ(cut, n <= end);
            ++cuts;
            // lendo check only reports what it finds; the next start of a
            // command that uses the files (export here) finishes or undoes it.
            const bool staged = vm::test::file_exists(d.file("LENDO.NEW"));
            const Result looked = lendo({"check", d.path()});
            EXPECT_EQ(vm::test::file_exists(d.file("LENDO.NEW")), staged) << looked.out << looked.err;
            if (staged) {
                EXPECT_NE(looked.out.find("LENDO.NEW"), std::string::npos) << looked.out;
            }
            const Result next = lendo({"export", d.path()});
            const std::vector<Loan> now = loans_in(d.path());
            if (now == new_loans) {
                ++new_seen;
                EXPECT_EQ(next.code, 0) << next.out << next.err;
            } else if (now == old_loans) {
                ++old_seen;
                if (!c.before.empty()) {
                    EXPECT_EQ(next.code, 0) << next.out << next.err;
                }
            } else {
                ADD_FAILURE() << "neither the old loans nor all the new ones: " << now.size() << " loans\n"
                              << next.out << next.err;
            }
            EXPECT_FALSE(vm::test::file_exists(d.file("LENDO.NEW"))) << next.err;
            return !HasFailure();
        });
        if (HasFailure()) return;
        EXPECT_GT(old_seen, 0);
        EXPECT_GT(new_seen, 1);
        std::printf("[          ] %s: %d kills, %d left the old loans, %d the new ones\n", c.name, cuts, old_seen,
                    new_seen);
    }
}

}  // namespace
}  // namespace lendo::test
