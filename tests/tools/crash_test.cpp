// Stops in the middle of adding, changing and deleting a loan, at every write
// and commit the operation makes and the checkpoint of the close after it,
// in every shape of tree the operation can change (splits and joins at
// depth 3 among them):
//   - a crash of the program: everything written before the stop is on the
//     disk;
//   - a power cut: the writes since each file's last commit may be missing,
//     in any subset (all subsets while there are few, a fixed sample of them
//     otherwise), and each of them written only in part (its first half, or
//     its first sector: a journal record or a key node cut between sectors).
// After every such state the program opens the files (writing in what the
// journal holds), reads every loan in key order both ways without a halt,
// finds the files sound without a repair, with the edit in flight whole or
// absent, adds three loans (at the front, in the middle and at the end; in
// files holding a run of one borrower, a fourth among the run's equal
// values) without a halt and reads them all again; and not one loan
// committed before the stop is lost or changed. A stop in the middle of that
// open's own replay is replayed again by the next.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include "platform/bios_keys.h"
#include "support/platform/crash_sweep.h"
#include "support/platform/fault_files.h"
#include "support/data/data_fixture.h"
#include "support/tools/loan_faults.h"

namespace vm::test::faults {
namespace {

using platform::FaultFileService;

// Bound on the calls of one operation, against a loop that never ends.
constexpr uint64_t kMaxCalls = 400;
// Power-cut states are all subsets of the unsynced writes up to this many
// writes; beyond it a seeded sample of this many subsets.
constexpr size_t kAllSubsetsUpTo = 8;
constexpr size_t kSampledSubsets = 48;

// Two of the loans the adds after a stop put in.
const Loan kFront{"!FRONT", "ONCE", "more"};
const Loan kEnd{"~END", "ONCE", "more"};
Loan middle_of(const Loans& loans) {
    const std::vector<uint32_t> order = key_order_of(loans);
    Loan l{"M", "ONCE", "more"};
    if (!order.empty()) l.borrow = loans.at(order[order.size() / 2]).borrow + "~";
    return l;
}

// In files that hold a run of loans of one borrower (the middle loan's
// borrower more than once), one more add: a loan of that borrower, whose
// place among the equal values is found by bisecting the run's leaves.
std::vector<Loan> twins_of(const Loans& loans) {
    const std::vector<uint32_t> order = key_order_of(loans);
    if (order.empty()) return {};
    const std::string mid = loans.at(order[order.size() / 2]).borrow;
    int same = 0;
    for (const auto& e : loans) same += e.second.borrow == mid ? 1 : 0;
    if (same < 2) return {};
    return {Loan{mid, "TWIN", "more"}};
}

// What the files of one stop showed.
struct Seen {
    int states = 0, damaged = 0;
    std::map<std::string, int> problems;  // problem text (numbers left out) -> states
};

class CrashTest : public LoanFaultTest, public ::testing::WithParamInterface<size_t> {
protected:
    int hidden_ = 0;  // most loans one direction's reading missed
    // Reads the folder in key order forwards and backwards; the record
    // numbers met, forwards. The key values of the records read rise
    // strictly each way (by value, then record number), so no loan is met
    // twice or out of its place. (The two ways may meet different loans: an
    // entry the stop left out of one direction's chain.)
    void page_both_ways(const std::string& folder, std::vector<uint32_t>& order) {
        use(folder, &quick);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        const uint32_t slots = data::TAP().df.header().slot_count;
        auto walk = [&](bool forward, std::vector<uint32_t>& recs, std::vector<std::string>& keys) {
            data::SET(data::TAP_LENDO_KEY());
            for (uint32_t steps = 0; steps <= slots; ++steps) {
                if ((forward ? data::NEXT(data::TAP()) : data::PREVIOUS(data::TAP())) != 0) break;
                recs.push_back(data::POINTER(data::TAP()));
                std::vector<uint8_t> v(30);
                data::build_key_value(data::loan_declaration().keys[0], reinterpret_cast<uint8_t*>(&data::RECORD()),
                                      v.data());
                keys.emplace_back(v.begin(), v.end());
            }
        };
        std::vector<uint32_t> back;
        std::vector<std::string> fkeys, bkeys;
        walk(true, order, fkeys);
        walk(false, back, bkeys);
        data::reset_data_layer();
        for (size_t i = 1; i < fkeys.size(); ++i)
            EXPECT_TRUE(fkeys[i - 1] < fkeys[i] || (fkeys[i - 1] == fkeys[i] && order[i - 1] < order[i]))
                << "key order falls at record " << order[i];
        for (size_t i = 1; i < bkeys.size(); ++i)
            EXPECT_TRUE(bkeys[i] < bkeys[i - 1] || (bkeys[i] == bkeys[i - 1] && back[i] < back[i - 1]))
                << "key order rises reading backwards at record " << back[i];
        hidden_ = std::max(hidden_, static_cast<int>(std::max(order.size(), back.size()) - order.size()));
    }

    void add_loan(const std::string& folder, const Loan& l) {
        use(folder, &quick);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        set_record(l);
        EXPECT_EQ(data::ADD(data::TAP()), 0);
        data::reset_data_layer();
    }

    // The checks after one stop, on the files as the folder now holds them.
    void check_state(const Case& c, uint32_t cut, const Loans& before, const std::string& folder, Seen& seen) {
        ++seen.states;
        std::string stage = "open";
        try {
            use(folder, &quick);
            ASSERT_EQ(data::OPEN(data::TAP()), 0) << "the files are refused";
            data::reset_data_layer();
            // Every committed loan is there; the cut one old or new.
            Loans now;
            std::vector<uint32_t> ignored;
            read_back(folder, now, ignored);
            expect_loans(c, cut, before, now);
            stage = "reading in key order";
            std::vector<uint32_t> order;
            page_both_ways(folder, order);
            // The open wrote in what the journal held: the files alone are
            // sound, without a repair.
            const data::IntegrityReport r = data::check_folder(folder);
            if (!r.ok()) {
                ++seen.damaged;
                for (const data::IntegrityProblem& p : r.problems)
                    ++seen.problems[p.file + ": " + without_numbers(p.text)];
                ADD_FAILURE() << "after the stop the files are not sound:\n" << r.summary();
            }
            // Three adds (four in a run of one borrower), then every loan
            // read again.
            std::vector<Loan> adds{kFront, middle_of(now), kEnd};
            for (const Loan& t : twins_of(now)) adds.push_back(t);
            for (const Loan& l : adds) {
                stage = "adding " + describe(l) + " to files where lendo check finds:\n" + r.summary();
                add_loan(folder, l);
            }
            stage = "reading in key order after the adds";
            std::vector<uint32_t> again;
            page_both_ways(folder, again);
            // Sound, or made sound by lendo rebuild; nothing committed lost.
            stage = "recovering";
            recover(folder);
            Loans after;
            std::vector<uint32_t> final_order;
            read_back(folder, after, final_order);
            for (const auto& [n, l] : before) {
                if (n == cut) continue;
                auto it = after.find(n);
                if (it == after.end()) ADD_FAILURE() << "committed loan " << n << " " << describe(l) << " is lost";
                else EXPECT_EQ(it->second, l) << "loan " << n;
            }
            for (const Loan& l : adds) {
                bool found = false;
                for (const auto& e : after) found = found || e.second == l;
                EXPECT_TRUE(found) << "the loan added after the stop is lost: " << describe(l);
            }
            EXPECT_EQ(final_order, key_order_of(after));
        } catch (const HaltSeen& h) {
            data::reset_data_layer();
            ADD_FAILURE() << "halt " << h.code << " " << h.subject << " " << stage;
        }
    }
};

TEST_P(CrashTest, StopAtEveryWriteAndCommitLosesNoCommittedLoan) {
    const Case& c = kFaultCases[GetParam()];
    SCOPED_TRACE(c.name);
    ScratchDir base;
    const Loans before = build(c, base.path());
    const FileImages base_files = FileImages::of(base.path());

    // The operation once without a stop: how many calls change the disk,
    // and the files it leaves.
    ScratchDir whole;
    base_files.put(whole.path());
    uint32_t cut = 0;
    uint64_t changes = 0;
    {
        FaultFileService counter(quick);
        RunScope scope;
        ASSERT_EQ(run_op(
                      c, whole.path(), counter, [&] { counter.reset_counts(); }, cut),
                  0);
        data::reset_data_layer();  // the close: its checkpoint is cut too
        changes = counter.calls(FaultFileService::kChanges);
        ASSERT_GT(counter.calls(FaultFileService::kCommit), 0u);
    }
    const FileImages done_files = FileImages::of(whole.path());
    expect_shape_change(c, base.path(), whole.path());

    Seen crash, power;
    std::mt19937_64 rng(GetParam() * 7919 + 1);
    StateChoice choice;
    choice.every_subset_up_to = kAllSubsetsUpTo;
    choice.sampled = kSampledSubsets;
    choice.rng = &rng;
    choice.torn = true;
    for_each_stop(changes, kMaxCalls - 1, [&](uint64_t k, const std::string& stop) {
        SCOPED_TRACE(stop);
        ScratchDir d;
        base_files.put(d.path());
        FaultFileService fs(quick);
        fs.set_power_loss(true);
        {
            RunScope scope;
            uint32_t n = 0;
            try {
                EXPECT_EQ(run_op(
                              c, d.path(), fs, [&] { fs.crash_at(k, FaultFileService::kChanges); }, n),
                          0);
                EXPECT_EQ(n, cut);
            } catch (const HaltSeen& h) {
                // After the stop the operation may read back what never
                // reached the disk and halt; before it, never.
                EXPECT_TRUE(fs.crashed()) << "halt " << h.code << " " << h.subject;
            }
            data::reset_data_layer();
            EXPECT_EQ(fs.fired(), k <= changes);
        }
        for_each_disk_state(fs, choice, [&](const DiskState& state) {
            SCOPED_TRACE(state.what);
            if (state.kind == DiskState::kCrash) {
                // Everything asked for is on the disk.
                if (k > changes) {
                    EXPECT_TRUE(FileImages::of(d.path()) == done_files);
                }
                if (k == 1) {
                    EXPECT_TRUE(FileImages::of(d.path()) == base_files);
                }
                check_state(c, cut, before, d.path(), crash);
                return true;
            }
            check_state(c, cut, before, d.path(), power);
            return !HasFailure();  // one state's report is enough
        });
        return !HasFailure();
    });
    std::string kinds;
    for (const auto& [k, n] : power.problems) kinds += "\n[          ]   " + std::to_string(n) + " x " + k;
    std::printf(
        "[          ] %s: %llu changes; crash states %d (%d damaged), power-cut states %d (%d damaged); "
        "at most %d loans missed by one way of reading%s\n",
        c.name, static_cast<unsigned long long>(changes), crash.states, crash.damaged, power.states, power.damaged,
        hidden_, kinds.c_str());
}

// The edit committed (its record flushed) and nothing of it yet in place:
// the open that follows replays it. That replay is stopped at every change it
// makes, as a crash and as a power cut; the open after it replays again, and
// the edit is there whole.
TEST_P(CrashTest, AStopInTheMiddleOfAReplayIsReplayedAgain) {
    const Case& c = kFaultCases[GetParam()];
    SCOPED_TRACE(c.name);
    ScratchDir base;
    const Loans before = build(c, base.path());
    // The committed state: the run stopped at the first write in place, the
    // journal's write and commit being the first two changes.
    ScratchDir committed;
    FileImages::of(base.path()).put(committed.path());
    uint32_t cut = 0;
    {
        FaultFileService fs(quick);
        RunScope scope;
        EXPECT_EQ(run_op(
                      c, committed.path(), fs, [&] { fs.crash_at(3, FaultFileService::kChanges); }, cut),
                  0);
        data::reset_data_layer();
        ASSERT_TRUE(fs.crashed());
    }
    const FileImages state = FileImages::of(committed.path());
    ASSERT_TRUE(state == FileImages::of(base.path())) << "something of the edit was written in place";
    const Loans done = loans_after(c, cut, before);
    // The replay once, whole: its changes.
    uint64_t changes = 0;
    {
        ScratchDir d;
        state.put(d.path());
        FaultFileService counter(quick);
        RunScope scope;
        use(d.path(), &counter);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        EXPECT_EQ(data::TAP().replayed(), 1u);
        data::reset_data_layer();
        changes = counter.calls(FaultFileService::kChanges);
    }
    ASSERT_GT(changes, 3u);
    StateChoice choice;
    choice.crash = false;
    choice.each_alone = true;
    for_each_stop(changes, changes, [&](uint64_t k, const std::string& stop) {
        SCOPED_TRACE("replay: " + stop);
        ScratchDir d;
        state.put(d.path());
        FaultFileService fs(quick);
        fs.set_power_loss(true);
        {
            RunScope scope;
            use(d.path(), &fs);
            fs.crash_at(k, FaultFileService::kChanges);
            try {
                data::OPEN(data::TAP());
            } catch (const HaltSeen& h) {
                EXPECT_TRUE(fs.crashed()) << "halt " << h.code << " " << h.subject;
            }
            data::reset_data_layer();
        }
        for_each_disk_state(fs, choice, [&](const DiskState& cut_state) {
            SCOPED_TRACE(cut_state.what);
            Loans after;
            std::vector<uint32_t> order;
            read_back(d.path(), after, order);
            EXPECT_TRUE(after == done) << "the edit is not there whole";
            EXPECT_EQ(order, key_order_of(after));
            const data::IntegrityReport r = data::check_folder(d.path());
            EXPECT_TRUE(r.ok()) << r.summary();
            return !HasFailure();
        });
        return !HasFailure();
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashTest, ::testing::Range<size_t>(0, std::size(kFaultCases)));

}  // namespace
}  // namespace vm::test::faults
