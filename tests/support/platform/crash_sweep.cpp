/*
 * Drives a test through a series of stops and, after a stop, through the disk states that may
 * follow it. The states come from the fault service's notes: its unsynced writes and folder
 * changes are read once, turned into keep masks, and each mask is written to the real folder
 * before the check looks at it. Making a state leaves those notes alone, so one list serves the
 * whole sweep. A check that returns false ends the sweep at once.
 */
#include "support/platform/crash_sweep.h"

#include <algorithm>
#include <vector>

namespace vm::test {

using platform::FaultFileService;

bool for_each_stop(uint64_t changes, uint64_t max_stops,
                   const std::function<bool(uint64_t k, const std::string& what)>& stop) {
    // With 3 changes k runs 1, 2, 3, 4; a max_stops of 2 cuts that to 1 and 2.
    for (uint64_t k = 1; k <= changes + 1 && k <= max_stops; ++k) {
        const std::string what = "stop at step " + std::to_string(k) + " of " + std::to_string(changes);
        if (!stop(k, what)) return false;
    }
    return true;
}

namespace {

std::string bits(const std::vector<bool>& keep) {
    std::string s;
    for (bool b : keep) s += b ? '1' : '0';
    return s;
}

// The subsets of n unsynced writes a power cut may keep, as chosen; empty
// when there are too many and no sample was asked for.
bool subsets_of(size_t n, const StateChoice& choice, std::vector<std::vector<bool>>& out) {
    if (choice.each_alone) {
        out.push_back(std::vector<bool>(n, true));
        out.push_back(std::vector<bool>(n, false));
        for (size_t i = 0; i < n; ++i) {
            std::vector<bool> keep(n, false);
            keep[i] = true;
            out.push_back(keep);
        }
        return true;
    }
    if (n <= choice.every_subset_up_to) {
        // Bit i of m decides write i: with n = 3, m = 5 keeps writes 0 and 2. No writes at all
        // still gives one empty mask, so the state is looked at once. The shift needs
        // every_subset_up_to below 64.
        for (uint64_t m = 0; m < (uint64_t{1} << n); ++m) {
            std::vector<bool> keep(n);
            for (size_t i = 0; i < n; ++i) keep[i] = (m >> i) & 1;
            out.push_back(keep);
        }
        return true;
    }
    if (choice.sampled == 0 || choice.rng == nullptr) return false;
    out.push_back(std::vector<bool>(n, false));
    for (size_t s = 0; s < choice.sampled; ++s) {
        std::vector<bool> keep(n);
        for (size_t i = 0; i < n; ++i) keep[i] = (*choice.rng)() & 1;
        out.push_back(keep);
    }
    return true;
}

}  // namespace

Sweep for_each_disk_state(FaultFileService& fs, const StateChoice& choice,
                          const std::function<bool(const DiskState&)>& check) {
    auto prepare = [&] {
        if (choice.before_each) choice.before_each();
    };
    if (choice.crash) {
        prepare();
        fs.materialise_all();
        if (!check({DiskState::kCrash, "crash of the program"})) return Sweep::kStopped;
    }
    const std::vector<FaultFileService::Unsynced> pending = fs.unsynced();
    const size_t folder_changes = choice.folder_prefixes ? fs.unsynced_folder_changes().size() : 0;
    std::vector<std::vector<bool>> subsets;
    if (!subsets_of(pending.size(), choice, subsets)) return Sweep::kTooMany;
    for (const std::vector<bool>& keep : subsets) {
        // f counts from 0, so without folder changes each mask still gets one pass; 3 writes and 2
        // folder changes make 8 * 3 = 24 states.
        for (size_t f = 0; f <= folder_changes; ++f) {
            prepare();
            fs.materialise(keep, f);
            std::string what = "power cut keeping unsynced writes " + bits(keep);
            if (choice.folder_prefixes) what += " and " + std::to_string(f) + " folder changes";
            if (!check({DiskState::kPowerCut, what})) return Sweep::kStopped;
        }
    }
    if (!choice.torn) return Sweep::kDone;
    for (size_t i = 0; i < pending.size(); ++i) {
        const size_t length = pending[i].length;
        for (size_t part : {length / 2, std::min<size_t>(512, length - 1)}) {
            // A write of 100 bytes is cut at 50 and at 99. One byte cannot be cut, and a
            // truncation has length 0, where length - 1 wraps round; both are skipped here.
            if (part == 0 || part >= length) continue;
            std::vector<bool> keep(pending.size(), false);
            for (size_t j = 0; j < i; ++j) keep[j] = true;
            prepare();
            fs.materialise_torn(keep, 0, i, part);
            const std::string what = "power cut with unsynced write " + std::to_string(i) + " of " + pending[i].file +
                                     " kept for " + std::to_string(part) + " of its " + std::to_string(length) +
                                     " bytes";
            if (!check({DiskState::kTorn, what})) return Sweep::kStopped;
        }
    }
    return Sweep::kDone;
}

}  // namespace vm::test
