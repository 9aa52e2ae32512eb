// Crash sweeps: an operation stopped at each of its changes, and for each
// stop every state the disk may then hold.
//
// A test runs its operation once whole to count the changes it makes (the
// calls of FaultFileService::kChanges), then once per stop with the fault
// service's crash_at(k) armed. After a stop the service's power-loss notes
// say what was not yet committed; for_each_disk_state makes the folder each
// state that can follow in turn and lets the test look at it:
//   - a crash of the program alone: everything asked for is on the disk;
//   - a power cut: any subset of the unsynced writes (every subset while
//     they are few, else a seeded sample), with none, or each prefix, of
//     the unsynced folder changes (the file system keeps those in order);
//   - a torn write: one unsynced write kept only in part (its first half,
//     or its first sector), those before it kept and those after it lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "support/platform/fault_files.h"

namespace vm::test {

// Calls stop(k, what) for k = 1 to changes + 1 (the last one stops nothing:
// the operation runs whole), at most max_stops of them, `what` saying which
// stop it is. Ends early, returning false, when stop returns false.
bool for_each_stop(uint64_t changes, uint64_t max_stops,
                   const std::function<bool(uint64_t k, const std::string& what)>& stop);

struct DiskState {
    enum Kind { kCrash, kPowerCut, kTorn } kind;
    std::string what;  // which state, for the test's trace
};

// Which states for_each_disk_state makes.
struct StateChoice {
    bool crash = true;  // first the state after a crash of the program alone
    // Power cuts: every subset of the unsynced writes while there are at most
    // this many; beyond, the subset that keeps none and `sampled` subsets
    // drawn from `rng` (sampled 0: more is no sweep, kTooMany).
    size_t every_subset_up_to = 8;
    size_t sampled = 0;
    std::mt19937_64* rng = nullptr;
    // Instead of every subset: all kept, none kept, and each one alone.
    bool each_alone = false;
    bool folder_prefixes = false;  // each prefix of the unsynced folder changes, not only none
    bool torn = false;             // each unsynced write kept in part as well
    // Run before each state is made: puts back what the notes do not cover
    // and a look at an earlier state changed.
    std::function<void()> before_each;
};

enum class Sweep {
    kDone,     // every state looked at
    kStopped,  // the check returned false
    kTooMany,  // more unsynced writes than every_subset_up_to and no sample asked for
};

// Makes each chosen state of the disk after fs's stop in turn and calls
// check on it; check returns false to end the sweep.
Sweep for_each_disk_state(platform::FaultFileService& fs, const StateChoice& choice,
                          const std::function<bool(const DiskState&)>& check);

}  // namespace vm::test
