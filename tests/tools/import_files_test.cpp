// The file service of an import's adds, which keeps their writes in memory a
// bounded number of pages at a time: against a plain copy of what was
// written, every read sees every write (kept, or written out to make room),
// a file's length is as if every write had been made, and after flush the
// file holds exactly those bytes. A write that fails when its page is
// written out is the failure of the call that made room.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "import_files.h"
#include "support/platform/fault_files.h"
#include "support/platform/temp_dir.h"

namespace lendo::test {
namespace {

using vm::platform::FaultFileService;
using vm::platform::FileInfo;
using vm::platform::Handle;
using vm::platform::PosixFileService;

struct Model {
    std::vector<uint8_t> bytes;
    void write(uint64_t at, const std::vector<uint8_t>& b) {
        if (bytes.size() < at + b.size()) bytes.resize(at + b.size(), 0);
        std::copy(b.begin(), b.end(), bytes.begin() + static_cast<long>(at));
    }
};

class ImportFilesTest : public ::testing::Test {
protected:
    vm::test::TempDir dir;
    PosixFileService posix;
    Handle open_file(const std::string& name, const std::vector<uint8_t>& start) {
        vm::test::write_file(dir.file(name), start);
        Handle h = vm::platform::kNoHandle;
        EXPECT_EQ(posix.open(dir.file(name), false, h), 0);
        return h;
    }
};

TEST_F(ImportFilesTest, ReadsSeeEveryWriteAndTheFileEndsWithThemAll) {
    for (size_t pages : {1u, 3u, 64u}) {
        SCOPED_TRACE(pages);
        std::mt19937 rng(static_cast<uint32_t>(pages));
        Model a, b;
        a.bytes.assign(5000, 7);  // a file with bytes in it, and an empty one
        const Handle ha = open_file("A", a.bytes), hb = open_file("B", {});
        StagedWrites staged(posix, pages);
        for (int step = 0; step < 3000; ++step) {
            const bool on_a = rng() % 2 == 0;
            Model& m = on_a ? a : b;
            const Handle h = on_a ? ha : hb;
            const unsigned r = rng() % 100;
            if (r < 45) {
                // A write anywhere up to a little past the end, over page edges.
                const uint64_t at = rng() % (m.bytes.size() + 9000);
                std::vector<uint8_t> data(1 + rng() % 5000);
                for (auto& x : data) x = static_cast<uint8_t>(rng());
                size_t put = 0;
                ASSERT_EQ(staged.write_at(h, at, data.data(), data.size(), put), 0);
                ASSERT_EQ(put, data.size());
                m.write(at, data);
            } else if (r < 90) {
                const uint64_t at = rng() % (m.bytes.size() + 100);
                std::vector<uint8_t> got(1 + rng() % 9000, 0xEE);
                size_t n = 0;
                ASSERT_EQ(staged.read_at(h, at, got.data(), got.size(), n), 0);
                const size_t want = at >= m.bytes.size() ? 0 : std::min(got.size(), m.bytes.size() - at);
                ASSERT_EQ(n, want) << "a read at " << at;
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(n),
                                       m.bytes.begin() + static_cast<long>(at)))
                    << "a read at " << at << " of " << got.size();
            } else if (r < 97) {
                FileInfo info;
                ASSERT_EQ(staged.stat(h, info), 0);
                ASSERT_EQ(info.size, m.bytes.size());
            } else {
                ASSERT_EQ(staged.flush(), 0);
            }
        }
        ASSERT_EQ(staged.flush(), 0);
        posix.close(ha);
        posix.close(hb);
        EXPECT_EQ(vm::test::read_file(dir.file("A")), std::vector<unsigned char>(a.bytes.begin(), a.bytes.end()));
        EXPECT_EQ(vm::test::read_file(dir.file("B")), std::vector<unsigned char>(b.bytes.begin(), b.bytes.end()));
    }
}

TEST_F(ImportFilesTest, AWriteThatFailsWhenItsPageIsWrittenOutIsTheFailureOfTheCallThatMadeRoom) {
    const Handle h = open_file("A", {});
    FaultFileService faults(posix);
    faults.fail_at(1, FaultFileService::kWrite, ENOSPC);
    StagedWrites staged(faults, 2);
    const std::vector<uint8_t> page(StagedWrites::kPageSize, 1);
    size_t put = 0;
    EXPECT_EQ(staged.write_at(h, 0, page.data(), page.size(), put), 0);
    EXPECT_EQ(staged.write_at(h, StagedWrites::kPageSize, page.data(), page.size(), put), 0);
    EXPECT_EQ(faults.calls(FaultFileService::kWrite), 0u);  // both pages kept
    // A third page needs room: the first is written out, and that fails.
    EXPECT_EQ(staged.write_at(h, 2 * StagedWrites::kPageSize, page.data(), page.size(), put),
              vm::platform::kDosDiskFull);
    EXPECT_TRUE(faults.fired());
    // At the end every kept page goes out (the failed one again).
    EXPECT_EQ(staged.flush(), 0);
    posix.close(h);
    EXPECT_EQ(vm::test::read_file(dir.file("A")).size(), 2 * StagedWrites::kPageSize);
}

}  // namespace
}  // namespace lendo::test
