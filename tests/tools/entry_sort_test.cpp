// Key entries put in key order in bounded memory: the same order as a sort
// of them all, whether they fit one run or spill over many; the spill file
// leaves no name in the folder; a failed spill is the sorter's failure.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "entry_sort.h"
#include "platform/file_service.h"
#include "support/platform/fault_files.h"
#include "support/platform/temp_dir.h"

namespace lendo::test {
namespace {

// The width of every value in bytes. The sorter is told it once, add gets a bare pointer without a
// length, and a visit copies this many bytes back, so each value must be filled to the full width.
constexpr size_t kKey = 30;

struct Entry {
    std::string value;
    uint32_t rec;
    // Equal values are ordered by record number, and the sorter is held to the same tie-break;
    // without it the expected list would have no single right order.
    bool operator<(const Entry& o) const { return value != o.value ? value < o.value : rec < o.rec; }
    bool operator==(const Entry&) const = default;
};

// Walks the sorter and copies out each entry visited. The visit returns 0 so that the walk goes
// on, and e takes the result of the walk itself, which tells a full list from one cut short by a
// failure.
std::vector<Entry> sorted_by(EntrySorter& s, uint16_t& e) {
    std::vector<Entry> out;
    e = s.each([&](uint32_t rec, const uint8_t* v) {
        out.push_back({std::string(reinterpret_cast<const char*>(v), kKey), rec});
        return uint16_t{0};
    });
    return out;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    return out;
}

// The same arguments give the same list, so a failing case can be repeated. The list may be
// shorter than n, which is why callers go by its size.
std::vector<Entry> random_entries(size_t n, unsigned seed, bool in_order) {
    std::mt19937 rng(seed);
    std::vector<Entry> out;
    for (size_t i = 0; i < n; ++i) {
        // Values that share long beginnings, and equal values under
        // several records, so that the order past the first bytes counts.
        std::string v = "SAME BEGINNING " + std::to_string(rng() % 40);
        // "SAME BEGINNING " is 15 characters long, so the longer values first differ at byte 16.
        // About one value in four becomes a single letter from A to C instead, which makes many
        // equal values.
        if (rng() % 4 == 0) v = std::string(1, static_cast<char>('A' + rng() % 3));
        v.resize(kKey, ' ');
        out.push_back({v, static_cast<uint32_t>(rng() % 1000000 + 1)});
    }
    if (in_order) std::sort(out.begin(), out.end());
    // Only neighbours are compared here, so an unsorted list may keep an entry twice. Both copies
    // are equal, and the sorted list to compare with is still the same.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (!in_order) std::shuffle(out.begin(), out.end(), rng);
    return out;
}

TEST(EntrySortTest, EntriesComeOutInKeyOrderInOneRunOrMerged) {
    struct Case {
        const char* name;
        size_t entries;
        size_t run_bytes;
        bool in_order;
    };
    // A run size of 10 bytes is less than one 30-byte value, so the sorter must cope with a limit
    // that no entry fits.
    const Case cases[] = {
        {"none", 0, 1000, false},
        {"one", 1, 1000, false},
        {"one run", 500, EntrySorter::kRunBytes, false},
        {"runs of 20", 5000, 1000, false},
        {"runs of 2", 301, 10, false},
        {"in order, spilled", 5000, 1000, true},
        {"in order, one run", 5000, EntrySorter::kRunBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm::test::TempDir dir;
        const std::vector<Entry> in = random_entries(c.entries, static_cast<unsigned>(c.entries), c.in_order);
        EntrySorter s(kKey, dir.path(), c.run_bytes);
        for (const Entry& x : in) ASSERT_EQ(s.add(x.rec, reinterpret_cast<const uint8_t*>(x.value.data())), 0);
        EXPECT_EQ(s.count(), in.size());
        std::vector<Entry> want = in;
        std::sort(want.begin(), want.end());
        uint16_t e = 1;
        EXPECT_EQ(sorted_by(s, e), want);
        EXPECT_EQ(e, 0);
        // The spill file has no name in the folder at any time.
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

TEST(EntrySortTest, TheVisitsResultStopsTheWalk) {
    vm::test::TempDir dir;
    EntrySorter s(kKey, dir.path(), 1000);
    for (const Entry& x : random_entries(400, 7, false))
        ASSERT_EQ(s.add(x.rec, reinterpret_cast<const uint8_t*>(x.value.data())), 0);
    int seen = 0;
    // The 100th visit returns 29: each must hand that number back unchanged and make no further
    // visit.
    EXPECT_EQ(s.each([&](uint32_t, const uint8_t*) { return ++seen == 100 ? uint16_t{29} : uint16_t{0}; }), 29);
    EXPECT_EQ(seen, 100);
}

TEST(EntrySortTest, ASpillThatCannotBeWrittenOrReadBackIsTheFailure) {
    vm::platform::PosixFileService posix;
    const std::vector<Entry> in = random_entries(3000, 3, false);
    struct Case {
        const char* name;
        unsigned ops;
        uint64_t at;
        uint16_t want;
    };
    // The number is which call of that kind fails. The read fails with ENOSPC too, so the same
    // code is expected of it.
    const Case cases[] = {
        {"the first spill", vm::platform::FaultFileService::kWrite, 1, vm::platform::kDosDiskFull},
        {"a later spill", vm::platform::FaultFileService::kWrite, 5, vm::platform::kDosDiskFull},
        {"reading a run back", vm::platform::FaultFileService::kRead, 3, vm::platform::kDosDiskFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm::test::TempDir dir;
        vm::platform::FaultFileService faults(posix);
        vm::platform::set_files(&faults);
        faults.fail_at(c.at, c.ops, ENOSPC);
        uint16_t e = 0;
        {
            EntrySorter s(kKey, dir.path(), 1000);
            for (const Entry& x : in)
                if ((e = s.add(x.rec, reinterpret_cast<const uint8_t*>(x.value.data()))) != 0) break;
            if (e == 0) sorted_by(s, e);
        }
        vm::platform::set_files(nullptr);
        EXPECT_EQ(e, c.want);
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

}  // namespace
}  // namespace lendo::test
