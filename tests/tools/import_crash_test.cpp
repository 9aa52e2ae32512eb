// lendo import killed at every step: at each write, create and commit of a
// file, and at each folder operation of the switch (folders made and
// removed, names moved and removed, folders committed). From the step of
// the kill on nothing more reaches the disk. The next start then finds the
// old loans or all the new ones, sound, and no staging folder left.
#include <cstdio>

#include "data/file_swap.h"
#include "lendo_fixture.h"
#include "support/platform/fault_files.h"

namespace lendo::test {
namespace {

using vm::platform::FaultFileService;

// The folder operations, stopped with the file service: once the power is
// gone (at a file call, or at the folder operation it is cut at) every
// change is dropped and reported as done; what is there can still be
// looked at.
class PowerFolders : public vm::data::FolderService {
public:
    explicit PowerFolders(FaultFileService& files) : files_(files) {}
    // The power goes at the n-th changing folder operation (0: never).
    void cut_at(uint64_t n) { cut_at_ = n; }
    uint64_t steps() const { return steps_; }
    bool cut() const { return cut_; }

    uint16_t make_folder(const std::string& p) override { return gone() ? 0 : posix_.make_folder(p); }
    uint16_t remove_folder(const std::string& p) override { return gone() ? 0 : posix_.remove_folder(p); }
    uint16_t remove_name(const std::string& p) override { return gone() ? 0 : posix_.remove_name(p); }
    uint16_t rename(const std::string& a, const std::string& b) override { return gone() ? 0 : posix_.rename(a, b); }
    uint16_t commit_folder(const std::string& p) override { return gone() ? 0 : posix_.commit_folder(p); }
    uint16_t list(const std::string& p, std::vector<std::string>& names) override { return posix_.list(p, names); }
    Kind kind(const std::string& p) override { return posix_.kind(p); }

private:
    // Counts a changing step; true when the power is gone for it.
    bool gone() {
        if (cut_ || files_.crashed()) return true;
        ++steps_;
        if (cut_at_ != 0 && steps_ == cut_at_) {
            cut_ = true;
            files_.crash_at(1);  // and the file service's next call with it
            return true;
        }
        return false;
    }

    FaultFileService& files_;
    vm::data::PosixFolderService posix_;
    uint64_t cut_at_ = 0, steps_ = 0;
    bool cut_ = false;
};

std::string named(const char* prefix, int n) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%d", prefix, n);
    return b;
}

// The file calls that change something.
constexpr unsigned kChanging = FaultFileService::kWrite | FaultFileService::kCreate | FaultFileService::kCommit;
constexpr uint64_t kMaxSteps = 2000;

class ImportCrashTest : public LendoFixture {
protected:
    // Runs the import in folder with the power cut at file call k (kind
    // kChanging) or folder step j; returns whether the cut came before the
    // import's end.
    bool import_with_cut(const std::string& folder, const std::string& csv, uint64_t k, uint64_t j) {
        FaultFileService power(quick);
        PowerFolders folders(power);
        if (k != 0) power.crash_at(k, kChanging);
        folders.cut_at(j);
        vm::platform::set_files(&power);
        vm::data::set_folders(&folders);
        const Result r = lendo({"import", csv, folder});
        vm::data::set_folders(nullptr);
        vm::platform::set_files(nullptr);
        vm::data::reset_data_layer();
        last_calls = power.calls(kChanging);
        last_steps = folders.steps();
        const bool cut = power.fired() || folders.cut();
        if (!cut) {
            EXPECT_EQ(r.code, 0) << r.err;
        }
        return cut;
    }

    uint64_t last_calls = 0, last_steps = 0;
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
        ASSERT_FALSE(import_with_cut(whole.path(), csv_path, 0, 0));
        const std::vector<Loan> new_loans = loans_in(whole.path());
        ASSERT_EQ(new_loans.size(), old_loans.size() + 20);
        const uint64_t calls = last_calls, steps = last_steps;
        ASSERT_GT(steps, 4u);

        int cuts = 0, old_seen = 0, new_seen = 0;
        // First at every changing file call, then at every folder step.
        for (int phase = 0; phase < 2; ++phase) {
            const uint64_t end = phase == 0 ? calls : steps;
            for (uint64_t n = 1; n <= end + 1 && n < kMaxSteps; ++n) {
                SCOPED_TRACE(named(phase == 0 ? "killed at file call " : "killed at folder step ", static_cast<int>(n)));
                vm::test::TempDir d;
                if (!c.before.empty()) add_loans(d.path(), c.before);
                const bool cut = import_with_cut(d.path(), csv_path, phase == 0 ? n : 0, phase == 1 ? n : 0);
                EXPECT_EQ(cut, n <= end);
                ++cuts;
                // The next start: lendo finishes or undoes what it finds.
                const Result next = lendo({"check", d.path()});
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
                if (HasFailure()) return;
            }
        }
        EXPECT_GT(old_seen, 0);
        EXPECT_GT(new_seen, 1);
        std::printf("[          ] %s: %d kills, %d left the old loans, %d the new ones\n", c.name, cuts, old_seen,
                    new_seen);
    }
}

}  // namespace
}  // namespace lendo::test
