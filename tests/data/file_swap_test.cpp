// Replacing the loan files as a pair: the switch of a staged copy, and what
// the next start does with every state a kill or a power cut can leave on
// disk: the old loans, or all the new ones, never a mixture.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "data/file_swap.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/forwarding_files.h"
#include "support/platform/deadline.h"
#include "support/data/data_fixture.h"
#include "support/platform/crash_sweep.h"
#include "support/platform/fault_files.h"
#include "support/platform/foreign_lock.h"

namespace vm::test {
namespace {

using data::PendingSwitch;
using Bytes = std::vector<unsigned char>;

const std::vector<std::string> kOld = {"ADAMS", "BAKER", "CLARK"};
const std::vector<std::string> kNew = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS"};

// The marker as the switch writes it, typed here from the format: a head
// line, one line per file (staged name, name in the folder: the key file
// first), an end line.
constexpr const char* kMarker = "VOLMARIS SWITCH\nLENDO.K01 LENDO.K01\nLENDO.DAT LENDO.DAT\nEND\n";

class FileSwapTest : public DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        create();
        add_all(kOld);
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
        old_dat = bytes(dat());
        old_key = bytes(k01());
        // The new pair: the old one with two loans more, built in the
        // staging folder and taken out of it.
        std::string error;
        ASSERT_EQ(data::stage_files("", true, error), 0) << error;
        add_staged({"DAVIS", "EVANS"});
        new_dat = bytes(staged("LENDO.DAT"));
        new_key = bytes(staged("LENDO.K01"));
        data::discard_staging("");
        ASSERT_FALSE(std::filesystem::exists(staging())) << "a staging folder without a marker is discarded";
        ASSERT_EQ(bytes(dat()), old_dat);
    }

    std::string staging() const { return dir.file("LENDO.NEW"); }
    std::string staged(const std::string& name) const { return staging() + "/" + name; }

    // Adds loans to the staged copy through a keyed file of its own.
    void add_staged(const std::vector<std::string>& borrowers) {
        data::LoanRecord rec;
        data::KeyedFile f(data::loan_declaration(), reinterpret_cast<uint8_t*>(&rec));
        f.set_folder(staging());
        ASSERT_EQ(data::OPEN(f), 0);
        for (const std::string& b : borrowers) {
            data::set_field(rec.borrow, sizeof rec.borrow, b);
            data::set_field(rec.tape, sizeof rec.tape, "T");
            data::set_field(rec.comment, sizeof rec.comment, "");
            ASSERT_EQ(data::ADD(f), 0);
        }
        data::CLOSE(f);
    }

    // The borrowers of the folder's loan files in key order, and whether
    // the checker finds the pair sound.
    std::vector<std::string> borrowers() {
        std::vector<std::string> out;
        EXPECT_EQ(data::OPEN(data::TAP()), 0);
        data::SET(data::TAP_LENDO_KEY());
        while (data::NEXT(data::TAP()) == 0) out.push_back(record_borrower());
        data::CLOSE(data::TAP());
        EXPECT_TRUE(check().ok()) << check().summary();
        return out;
    }

    Bytes old_dat, old_key, new_dat, new_key;
};

// What a state on disk is made of.
struct Scene {
    std::string dat, k01, staging;
    Bytes old_dat, old_key, new_dat, new_key;
    std::string staged(const std::string& name) const { return staging + "/" + name; }
};

// Every state the switch passes through on disk, from the first step of
// staging to the last of the clean-up, with what the next start must make
// of it.
struct DiskState {
    const char* name;
    std::function<void(const Scene&)> make;
    PendingSwitch outcome;
    bool new_loans;
};

void put(const std::string& path, const Bytes& b) { write_file(path, b); }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes first_half(const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<long>(b.size() / 2)); }

const DiskState kStates[] = {
    {"staging folder made, nothing in it", [](const Scene& t) { std::filesystem::create_directory(t.staging); },
     PendingSwitch::kUndone, false},
    {"the copy of the data file half written",
     [](const Scene& t) {
         std::filesystem::create_directory(t.staging);
         put(t.staged("LENDO.DAT"), first_half(t.old_dat));
     },
     PendingSwitch::kUndone, false},
    {"both staged files whole, no marker",
     [](const Scene& t) {
         std::filesystem::create_directory(t.staging);
         put(t.staged("LENDO.DAT"), t.new_dat);
         put(t.staged("LENDO.K01"), t.new_key);
     },
     PendingSwitch::kUndone, false},
    {"the marker cut short",
     [](const Scene& t) {
         std::filesystem::create_directory(t.staging);
         put(t.staged("LENDO.DAT"), t.new_dat);
         put(t.staged("LENDO.K01"), t.new_key);
         put(t.staged("READY"), first_half(text(kMarker)));
     },
     PendingSwitch::kUndone, false},
    {"a marker of zeros (its length on disk before its bytes)",
     [](const Scene& t) {
         std::filesystem::create_directory(t.staging);
         put(t.staged("LENDO.DAT"), t.new_dat);
         put(t.staged("LENDO.K01"), t.new_key);
         put(t.staged("READY"), Bytes(std::strlen(kMarker), 0));
     },
     PendingSwitch::kUndone, false},
    {"a marker naming a file outside the folder",
     [](const Scene& t) {
         std::filesystem::create_directory(t.staging);
         put(t.staged("LENDO.DAT"), t.new_dat);
         put(t.staged("LENDO.K01"), t.new_key);
         put(t.staged("READY"), text("VOLMARIS SWITCH\nLENDO.K01 ../LENDO.K01\nLENDO.DAT LENDO.DAT\nEND\n"));
     },
     PendingSwitch::kUndone, false},
    {"marker whole, nothing moved yet",
     [](const Scene& t) {
         std::filesystem::create_directory(t.staging);
         put(t.staged("LENDO.DAT"), t.new_dat);
         put(t.staged("LENDO.K01"), t.new_key);
         put(t.staged("READY"), text(kMarker));
     },
     PendingSwitch::kFinished, true},
    {"the key file moved, the data file not yet",
     [](const Scene& t) {
         std::filesystem::create_directory(t.staging);
         put(t.staged("LENDO.DAT"), t.new_dat);
         put(t.k01, t.new_key);
         put(t.staged("READY"), text(kMarker));
     },
     PendingSwitch::kFinished, true},
    {"both moved, the marker still there",
     [](const Scene& t) {
         std::filesystem::create_directory(t.staging);
         put(t.dat, t.new_dat);
         put(t.k01, t.new_key);
         put(t.staged("READY"), text(kMarker));
     },
     PendingSwitch::kFinished, true},
    {"the marker removed, the empty staging folder left",
     [](const Scene& t) {
         std::filesystem::create_directory(t.staging);
         put(t.dat, t.new_dat);
         put(t.k01, t.new_key);
     },
     PendingSwitch::kUndone, true},
    {"nothing left of the switch",
     [](const Scene& t) {
         put(t.dat, t.new_dat);
         put(t.k01, t.new_key);
     },
     PendingSwitch::kNone, true},
};

TEST_F(FileSwapTest, TheNextStartLeavesTheOldLoansOrAllTheNewOnesFromEveryStateOnDisk) {
    for (const DiskState& s : kStates) {
        SCOPED_TRACE(s.name);
        put(dat(), old_dat);
        put(k01(), old_key);
        s.make(Scene{dat(), k01(), staging(), old_dat, old_key, new_dat, new_key});
        std::string error;
        EXPECT_EQ(data::finish_pending_switch("", error), s.outcome) << error;
        EXPECT_FALSE(std::filesystem::exists(staging()));
        EXPECT_EQ(borrowers(), s.new_loans ? kNew : kOld);
        // Done once more, it finds nothing to do.
        EXPECT_EQ(data::finish_pending_switch("", error), PendingSwitch::kNone);
        if (HasFailure()) return;
    }
}

TEST_F(FileSwapTest, SwitchPutsTheStagedPairInPlaceAndLeavesNothingBehind) {
    std::string error;
    ASSERT_EQ(data::stage_files("", true, error), 0) << error;
    EXPECT_EQ(bytes(staged("LENDO.DAT")), old_dat) << "the copy is byte for byte";
    EXPECT_EQ(bytes(staged("LENDO.K01")), old_key);
    add_staged({"DAVIS", "EVANS"});
    bool decided = false;
    ASSERT_EQ(data::switch_in("", error, &decided), 0) << error;
    EXPECT_TRUE(decided);
    EXPECT_FALSE(std::filesystem::exists(staging()));
    EXPECT_EQ(borrowers(), kNew);
}

// A copy staged for a folder without loan files is not put over a data
// file another program made there meanwhile: the switch is refused before
// it is decided, nothing is moved, and the files made meanwhile stay.
TEST_F(FileSwapTest, ACopyStagedWithoutLoanFilesIsNotPutOverFilesMadeMeanwhile) {
    std::remove(dat().c_str());
    std::remove(k01().c_str());
    std::string error;
    ASSERT_EQ(data::stage_files("", false, error), 0) << error;
    put(staged("LENDO.DAT"), new_dat);
    put(staged("LENDO.K01"), new_key);
    // Another program makes the loan files meanwhile.
    put(dat(), old_dat);
    put(k01(), old_key);
    bool decided = true;
    EXPECT_EQ(data::switch_in("", error, &decided, false), platform::kDosFileExists);
    EXPECT_FALSE(decided);
    EXPECT_NE(error.find("LENDO.DAT was made in " + dir.path() + " by another program while the copy was staged"),
              std::string::npos)
        << error;
    EXPECT_FALSE(std::filesystem::exists(staged("READY")));
    EXPECT_EQ(bytes(dat()), old_dat);
    EXPECT_EQ(bytes(k01()), old_key);
    data::discard_staging("");
    EXPECT_EQ(borrowers(), kOld);

    // Where there was none and there is none: the copy goes in.
    std::remove(dat().c_str());
    std::remove(k01().c_str());
    ASSERT_EQ(data::stage_files("", false, error), 0) << error;
    put(staged("LENDO.DAT"), new_dat);
    put(staged("LENDO.K01"), new_key);
    EXPECT_EQ(data::switch_in("", error, &decided, false), 0) << error;
    EXPECT_TRUE(decided);
    EXPECT_EQ(borrowers(), kNew);
}

// Notes the steps that make the switch durable, in order: commits of files
// (by name), folders committed, names moved and removed.
class StepLog : public platform::ForwardingFileService {
public:
    explicit StepLog(platform::FileService& files) : ForwardingFileService(files) {}
    std::vector<std::string> steps;

    // The place of the first step equal to s; steps.size() when none.
    size_t at(const std::string& s) const {
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i] == s) return i;
        return steps.size();
    }

    uint16_t open(const std::string& path, bool ro, platform::Handle& out) override {
        const uint16_t e = inner().open(path, ro, out);
        if (e == 0) names_[out] = base(path);
        return e;
    }
    uint16_t create(const std::string& path, platform::Handle& out) override {
        const uint16_t e = inner().create(path, out);
        if (e == 0) names_[out] = base(path);
        steps.push_back("create " + base(path));
        return e;
    }
    uint16_t commit(platform::Handle h) override {
        steps.push_back("commit " + names_[h]);
        return inner().commit(h);
    }
    uint16_t remove_folder(const std::string& p) override {
        steps.push_back("remove folder " + base(p));
        return inner().remove_folder(p);
    }
    uint16_t remove(const std::string& p) override {
        steps.push_back("remove " + base(p));
        return inner().remove(p);
    }
    uint16_t rename(const std::string& from, const std::string& to, bool replace) override {
        steps.push_back("move " + base(from));
        return inner().rename(from, to, replace);
    }
    uint16_t commit_folder(const std::string& p) override {
        steps.push_back("commit folder " + base(p));
        return inner().commit_folder(p);
    }

private:
    static std::string base(const std::string& p) { return p.substr(p.find_last_of('/') + 1); }
    std::map<platform::Handle, std::string> names_;
};

TEST_F(FileSwapTest, NothingIsMovedBeforeTheMarkerAndWhatItNamesAreOnDisk) {
    std::string error;
    ASSERT_EQ(data::stage_files("", true, error), 0) << error;
    add_staged({"DAVIS", "EVANS"});
    StepLog log(quick);
    platform::set_files(&log);
    const uint16_t e = data::switch_in("", error);
    platform::set_files(&quick);
    ASSERT_EQ(e, 0) << error;
    std::string seen;
    for (const std::string& s : log.steps) seen += "\n  " + s;
    // Each step must come after the one before it in this list.
    const std::string folder_name = dir.path().substr(dir.path().find_last_of('/') + 1);
    const std::vector<std::string> order = {
        "commit LENDO.DAT",
        "commit folder LENDO.NEW",
        "create READY",
        "commit READY",
        "move LENDO.K01",
        "move LENDO.DAT",
        "commit folder " + folder_name,
        "remove READY",
        "remove folder LENDO.NEW",
    };
    size_t last = 0;
    for (const std::string& step : order) {
        const size_t at = log.at(step);
        ASSERT_LT(at, log.steps.size()) << step << " is missing:" << seen;
        EXPECT_GE(at, last) << step << " comes too early:" << seen;
        last = at;
    }
    EXPECT_LT(log.at("commit LENDO.K01"), log.at("create READY")) << seen;
    // The marker is committed, and its folder entry, before the first move.
    EXPECT_LT(log.at("commit folder LENDO.NEW"), log.at("create READY")) << seen;
    size_t second = log.steps.size();
    for (size_t i = log.at("commit READY") + 1; i < log.steps.size(); ++i)
        if (log.steps[i] == "commit folder LENDO.NEW") {
            second = i;
            break;
        }
    EXPECT_LT(second, log.at("move LENDO.K01")) << seen;
    EXPECT_EQ(borrowers(), kNew);
}

// A power cut at any step of the switch: the disk keeps what was committed,
// any part of the writes that were not, and the folder steps up to any one
// of them. The next start finds the old loans or all the new ones.
TEST_F(FileSwapTest, APowerCutAtAnyStepLeavesTheOldLoansOrAllTheNewOnes) {
    using platform::FaultFileService;
    // The folder as the switch finds it: the old pair, the new one staged.
    auto scene = [&] {
        std::filesystem::remove_all(staging());
        put(dat(), old_dat);
        put(k01(), old_key);
        std::filesystem::create_directory(staging());
        put(staged("LENDO.DAT"), new_dat);
        put(staged("LENDO.K01"), new_key);
    };
    scene();
    std::string error;
    uint64_t steps = 0;
    {
        FaultFileService count(quick);
        platform::set_files(&count);
        ASSERT_EQ(data::switch_in("", error), 0) << error;
        platform::set_files(&quick);
        steps = count.calls(FaultFileService::kChanges);
        EXPECT_GE(count.calls(FaultFileService::kRename), 2u);
        EXPECT_EQ(count.calls(FaultFileService::kRemoveFolder), 1u);
    }
    int states = 0, old_seen = 0, new_seen = 0;
    for_each_stop(steps, steps + 1, [&](uint64_t k, const std::string& stop) {
        SCOPED_TRACE("power cut: " + stop);
        scene();
        FaultFileService power(quick);
        power.set_power_loss(true);
        power.crash_at(k, FaultFileService::kChanges);
        platform::set_files(&power);
        data::switch_in("", error);
        platform::set_files(&quick);
        // What the program left when the power went, to start each state from.
        const std::map<std::string, Bytes> left = {{dat(), bytes(dat())}, {k01(), bytes(k01())}};
        const bool staging_left = std::filesystem::exists(staging());
        std::map<std::string, Bytes> staged_left;
        if (staging_left)
            for (const auto& e : std::filesystem::directory_iterator(staging()))
                staged_left[e.path().string()] = bytes(e.path().string());
        StateChoice choice;
        choice.crash = false;
        choice.folder_prefixes = true;
        choice.before_each = [&] {
            std::filesystem::remove_all(staging());
            for (const auto& [path, b] : left) put(path, b);
            if (staging_left) std::filesystem::create_directory(staging());
            for (const auto& [path, b] : staged_left) put(path, b);
        };
        const Sweep swept = for_each_disk_state(power, choice, [&](const ::vm::test::DiskState& state) {
            SCOPED_TRACE(state.what);
            const PendingSwitch done = data::finish_pending_switch("", error);
            EXPECT_NE(done, PendingSwitch::kFailed) << error;
            EXPECT_FALSE(std::filesystem::exists(staging()));
            std::vector<std::string> now;
            try {
                now = borrowers();
            } catch (const Halted& h) {
                data::reset_data_layer();
                ADD_FAILURE() << "halt " << h.code << " " << h.subject << " reading the loans";
            }
            EXPECT_TRUE(now == kOld || now == kNew) << now.size() << " loans";
            old_seen += now == kOld;
            new_seen += now == kNew;
            ++states;
            return !HasFailure();
        });
        EXPECT_NE(swept, Sweep::kTooMany) << power.unsynced().size() << " unsynced writes";
        return !HasFailure();
    });
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
    std::printf("[          ] %d states after a power cut: %d with the old loans, %d with the new ones\n", states,
                old_seen, new_seen);
}

TEST_F(FileSwapTest, TheFilesKeepTheNamesTheyHaveInTheFolder) {
    // Files copied from DOS media with their names in small letters.
    ASSERT_EQ(std::rename(dat().c_str(), dir.file("lendo.dat").c_str()), 0);
    ASSERT_EQ(std::rename(k01().c_str(), dir.file("lendo.k01").c_str()), 0);
    ::chmod(dir.file("lendo.dat").c_str(), 0640);
    std::string error;
    ASSERT_EQ(data::stage_files("", true, error), 0) << error;
    add_staged({"DAVIS", "EVANS"});
    ASSERT_EQ(data::switch_in("", error), 0) << error;
    EXPECT_EQ(bytes(dir.file("lendo.dat")).size(), new_dat.size());
    EXPECT_FALSE(std::filesystem::exists(dat()));
    EXPECT_FALSE(std::filesystem::exists(k01()));
    struct stat st;
    ASSERT_EQ(::stat(dir.file("lendo.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the new data file has the old one's permissions";
    EXPECT_EQ(borrowers(), kNew);
}

TEST_F(FileSwapTest, AnotherProgramHoldingTheFilesKeepsTheRecoveryOff) {
    std::filesystem::create_directory(staging());
    put(staged("LENDO.DAT"), new_dat);
    put(staged("LENDO.K01"), new_key);
    std::string error;
    {
        ForeignLock writer(dat());  // the writer that staged the copy, still at work
        ASSERT_TRUE(writer.ok());
        const Deadline limit("the recovery of a switch to give way to the writer holding LENDO.DAT");
        EXPECT_EQ(data::finish_pending_switch("", error), PendingSwitch::kBusy);
    }
    EXPECT_TRUE(std::filesystem::exists(staged("LENDO.DAT")));
    {
        // A folder without loan files: the writer holds the staged data file.
        std::remove(dat().c_str());
        std::remove(k01().c_str());
        ForeignLock writer(staged("LENDO.DAT"));
        ASSERT_TRUE(writer.ok());
        const Deadline limit("the recovery of a switch to give way to the writer holding the staged LENDO.DAT");
        EXPECT_EQ(data::finish_pending_switch("", error), PendingSwitch::kBusy);
        EXPECT_TRUE(std::filesystem::exists(staged("LENDO.K01")));
    }
    EXPECT_EQ(data::finish_pending_switch("", error), PendingSwitch::kUndone);
    EXPECT_FALSE(std::filesystem::exists(staging()));
}

// A writer into a folder without loan files holds nothing of the folder's:
// it holds the folder's lock from making its staging folder until it holds
// the staged data file, and the recovery waits for that lock before it
// takes the staging folder for what an interrupted run left.
TEST_F(FileSwapTest, AStagingFolderItsWriterIsStillMakingIsLeftToIt) {
    std::remove(dat().c_str());
    std::remove(k01().c_str());
    std::filesystem::create_directory(staging());
    platform::PosixFileService posix;
    platform::Handle folder_lock = platform::kNoHandle;
    ASSERT_EQ(posix.lock_folder(dir.path(), true, 0, folder_lock), 0);
    std::unique_ptr<ForeignLock> writer;
    std::thread making([&] {
        // The staged files made and held a moment later, then the folder let go.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        put(staged("LENDO.DAT"), new_dat);
        put(staged("LENDO.K01"), new_key);
        writer = std::make_unique<ForeignLock>(staged("LENDO.DAT"));
        posix.close(folder_lock);
    });
    std::string error;
    PendingSwitch found = PendingSwitch::kNone;
    {
        const Deadline limit("the recovery of a switch to wait for the writer making its staging folder");
        found = data::finish_pending_switch("", error);
    }
    making.join();
    EXPECT_EQ(found, PendingSwitch::kBusy) << error;
    EXPECT_TRUE(std::filesystem::exists(staged("LENDO.DAT")));
    ASSERT_TRUE(writer && writer->ok());
    writer.reset();
    EXPECT_EQ(data::finish_pending_switch("", error), PendingSwitch::kUndone);
    EXPECT_FALSE(std::filesystem::exists(staging()));
}

// The writer that had the staging folder when the recovery first looked
// finishes with it and lets go before the recovery looks again: there is
// nothing left to do, and no failure.
TEST_F(FileSwapTest, AStagingFolderItsWriterRemovesMeanwhileLeavesNothingToDo) {
    class FinishingWriter : public platform::ForwardingFileService {
    public:
        FinishingWriter(platform::FileService& inner, std::string staging)
            : ForwardingFileService(inner), staging_(std::move(staging)) {}
        // The recovery opens the folder's data file to see who holds it:
        // by then the writer is done.
        uint16_t open(const std::string& path, bool read_only, platform::Handle& out) override {
            std::filesystem::remove_all(staging_);
            return ForwardingFileService::open(path, read_only, out);
        }

    private:
        std::string staging_;
    };
    put(dat(), new_dat);
    put(k01(), new_key);
    std::filesystem::create_directory(staging());  // the marker removed, the folder not yet
    FinishingWriter finishing(quick, staging());
    platform::set_files(&finishing);
    std::string error;
    EXPECT_EQ(data::finish_pending_switch("", error), PendingSwitch::kNone) << error;
    EXPECT_EQ(error, "");
    platform::set_files(&quick);
    EXPECT_EQ(borrowers(), kNew);
}

TEST_F(FileSwapTest, StagingRemovesWhatAStaleRunLeftButNeverADecidedSwitch) {
    std::string error;
    // A stale staging folder with a file in it.
    std::filesystem::create_directory(staging());
    put(staged("LENDO.DAT"), first_half(old_dat));
    ASSERT_EQ(data::stage_files("", true, error), 0) << error;
    EXPECT_EQ(bytes(staged("LENDO.DAT")), old_dat);
    data::discard_staging("");

    // A symbolic link of that name is removed itself, not what it leads to.
    TempDir elsewhere;
    put(elsewhere.file("keep"), text("sentinel"));
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), staging().c_str()), 0);
    ASSERT_EQ(data::stage_files("", false, error), 0) << error;
    EXPECT_EQ(bytes(elsewhere.file("keep")), text("sentinel"));
    EXPECT_EQ(std::filesystem::symlink_status(staging()).type(), std::filesystem::file_type::directory);
    data::discard_staging("");

    // A decided switch stays for the recovery to finish.
    std::filesystem::create_directory(staging());
    put(staged("LENDO.DAT"), new_dat);
    put(staged("LENDO.K01"), new_key);
    put(staged("READY"), text(kMarker));
    EXPECT_NE(data::stage_files("", true, error), 0);
    data::discard_staging("");
    EXPECT_TRUE(std::filesystem::exists(staged("READY")));
    EXPECT_EQ(data::finish_pending_switch("", error), PendingSwitch::kFinished);
    EXPECT_EQ(borrowers(), kNew);
}

TEST_F(FileSwapTest, ALoanFileThatIsALinkIsNotReplaced) {
    TempDir elsewhere;
    const std::string real = elsewhere.file("real.dat");
    ASSERT_EQ(std::rename(dat().c_str(), real.c_str()), 0);
    ASSERT_EQ(::symlink(real.c_str(), dat().c_str()), 0);
    std::string error;
    EXPECT_NE(data::stage_files("", true, error), 0);
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(staging()));
    EXPECT_EQ(bytes(real), old_dat);
}

}  // namespace
}  // namespace vm::test
